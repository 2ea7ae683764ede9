// Controls the image editor's tabs share: a labelled slider, a canvas that draws a render, and the size of the
// stage a picture is fitted to.
import { useEffect, useLayoutEffect, useRef, useState, type DependencyList, type RefObject } from 'react';
import type { Size } from './edit';
import { context2d } from './render';

export function Slider(props: { label: string; value: number; min: number; max: number; step?: number; reset?: number; disabled?: boolean; format?: (v: number) => string; onChange(v: number): void }) {
  const { label, value, min, max, step = 1, reset, disabled, format = String, onChange } = props;
  return (
    <label className="pw-ie__slider">
      <span className="pw-ie__slider-head">
        <span>{label}</span>
        <output>{format(value)}</output>
      </span>
      <input
        type="range"
        aria-label={label}
        min={min}
        max={max}
        step={step}
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(Number(e.target.value))}
        onDoubleClick={() => reset !== undefined && onChange(reset)}
      />
    </label>
  );
}

export /** Draws a render into a visible canvas on the next animation frame; a newer render cancels the older. */
function RenderedCanvas({ render, testId, className, label, style, onSize }: { render: () => HTMLCanvasElement | OffscreenCanvas | null; testId: string; className: string; label?: string; style?: React.CSSProperties; onSize?(s: Size): void }) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      const c = ref.current;
      const out = render();
      if (!c || !out) return;
      c.width = out.width;
      c.height = out.height;
      const ctx = context2d(c);
      ctx.clearRect(0, 0, c.width, c.height);
      ctx.drawImage(out as CanvasImageSource, 0, 0);
      c.dataset.drawn = String(Number(c.dataset.drawn ?? 0) + 1);
      onSize?.({ w: out.width, h: out.height });
      out.width = 0;
      out.height = 0;
    });
    return () => cancelAnimationFrame(frame);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [render]);
  return <canvas ref={ref} data-testid={testId} aria-label={label} className={className} style={style} />;
}

/** The element's size as it changes, 800 x 600 until it has one; measured again when `deps` change. */
export function useBoxSize(ref: RefObject<HTMLElement | null>, deps: DependencyList = []): Size {
  const [size, setSize] = useState<Size>({ w: 800, h: 600 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const update = () => setSize({ w: el.clientWidth || 800, h: el.clientHeight || 600 });
    update();
    const ro = new ResizeObserver(update);
    ro.observe(el);
    return () => ro.disconnect();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return size;
}
