// The image editor's preview: the edited picture fitted to its stage, with the watermark on a canvas of its own over it.
import { useLayoutEffect, useRef, useState } from 'react';
import { useContentSize } from '../common/contentSize';
import type { Size, Watermark } from './edit';
import { RenderedCanvas } from './ImageEditorControls';
import { context2d, drawWatermark } from './render';

/** The watermark alone on a see-through canvas laid over the preview: a key typed into its text redraws only this. */
function WatermarkLayer({ watermark, size, style }: { watermark: Watermark | undefined; size: Size; style: React.CSSProperties }) {
  const ref = useRef<HTMLCanvasElement>(null);
  const key = JSON.stringify(watermark ?? null);
  useLayoutEffect(() => {
    const c = ref.current;
    if (!c) return;
    if (c.width !== size.w || c.height !== size.h) {
      c.width = size.w;
      c.height = size.h;
    }
    const ctx = context2d(c);
    ctx.clearRect(0, 0, c.width, c.height);
    if (watermark) drawWatermark(ctx, watermark, c.width, c.height);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, size.w, size.h]);
  return <canvas ref={ref} data-testid="image-editor-watermark" aria-hidden className="pw-ie__watermark" style={style} />;
}

/** The preview in the markup tab's stage, below its tool rows: fitted to the stage, not to the whole viewport. */
export function MarkupPreview({ render, watermark }: { render: () => HTMLCanvasElement | OffscreenCanvas | null; watermark: Watermark | undefined }) {
  const ref = useRef<HTMLDivElement>(null);
  const box = useContentSize(ref);
  return (
    <div ref={ref} className="pw-markup__stage">
      {box && <Preview render={render} watermark={watermark} maxScale={2} viewport={box} label="Edited picture" />}
    </div>
  );
}

/** The edited picture fitted to the viewport, at most `maxScale` times its size; the watermark lies over it. */
export function Preview({ render, watermark, maxScale, viewport, label }: { render: () => HTMLCanvasElement | OffscreenCanvas | null; watermark: Watermark | undefined; maxScale: number; viewport: Size; label: string }) {
  const [dims, setDims] = useState<Size | null>(null);
  const k = dims ? Math.min((viewport.w - 32) / dims.w, (viewport.h - 32) / dims.h, maxScale) : 1;
  const shown: React.CSSProperties = dims ? { width: dims.w * k, height: dims.h * k } : { visibility: 'hidden' };
  return (
    <div className="pw-ie__preview-wrap" style={shown}>
      <RenderedCanvas render={render} testId="image-editor-preview" label={label} className="pw-ie__preview pw-checker" onSize={setDims} style={shown} />
      {/* At the size it shows: drawn with its shadow at the preview's full size, each key took longer than a key's gap. */}
      {dims && <WatermarkLayer watermark={watermark} size={{ w: Math.round(dims.w * k * devicePixelRatio), h: Math.round(dims.h * k * devicePixelRatio) }} style={shown} />}
    </div>
  );
}
