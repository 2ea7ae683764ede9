// "Pick a colour": a colour area with hue and alpha sliders, the value in one of four notations, and
// the eyedropper. The colour is taken as its six-digit hex value; alpha is shown but not used.
import { useEffect, useRef, useState } from 'react';
import { hexRgb, hsvToRgb, notationFields, rgbHex, rgbToHsv, type Notation } from './colours';

export function ColourPicker({ colour, onChange, onClose, onEyedropper }: { colour: string; onChange(hex: string): void; onClose(): void; onEyedropper(): void }) {
  const [hsv, setHsv] = useState(() => rgbToHsv(...hexRgb(colour)));
  const [alpha, setAlpha] = useState(1);
  const [notation, setNotation] = useState<Notation>('HEX');
  const ref = useRef<HTMLDivElement>(null);
  const hex = rgbHex(...hsvToRgb(hsv[0], hsv[1], hsv[2]));

  useEffect(() => {
    const away = (e: PointerEvent) => !ref.current?.parentElement?.contains(e.target as Node) && onClose();
    const esc = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        onClose();
      }
    };
    document.addEventListener('pointerdown', away);
    window.addEventListener('keydown', esc, true);
    return () => {
      document.removeEventListener('pointerdown', away);
      window.removeEventListener('keydown', esc, true);
    };
  }, [onClose]);

  const set = (next: [number, number, number]) => {
    setHsv(next);
    onChange(rgbHex(...hsvToRgb(next[0], next[1], next[2])));
  };

  const onArea = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.type === 'pointermove' && e.buttons !== 1) return;
    const box = e.currentTarget.getBoundingClientRect();
    const s = Math.min(1, Math.max(0, (e.clientX - box.left) / box.width));
    const v = 1 - Math.min(1, Math.max(0, (e.clientY - box.top) / box.height));
    set([hsv[0], s, v]);
  };

  return (
    <div className="pw-annot__picker" role="dialog" aria-label="Pick a colour" ref={ref}>
      <div
        className="pw-annot__picker-area"
        role="slider"
        aria-label="Colour area"
        aria-valuenow={Math.round(hsv[1] * 100)}
        style={{ background: `linear-gradient(to top, #000, transparent), linear-gradient(to right, #fff, hsl(${hsv[0]}, 100%, 50%))` }}
        onPointerDown={(e) => {
          e.currentTarget.setPointerCapture?.(e.pointerId);
          onArea(e);
        }}
        onPointerMove={onArea}
      >
        <span style={{ left: `${hsv[1] * 100}%`, top: `${(1 - hsv[2]) * 100}%` }} />
      </div>
      <input type="range" aria-label="Hue" min={0} max={359} value={Math.round(hsv[0])} onChange={(e) => set([Number(e.target.value), hsv[1], hsv[2]])} className="pw-annot__hue" />
      <input type="range" aria-label="Alpha" min={0} max={100} value={Math.round(alpha * 100)} onChange={(e) => setAlpha(Number(e.target.value) / 100)} />
      <div className="pw-annot__picker-values">
        <select aria-label="Notation" value={notation} onChange={(e) => setNotation(e.target.value as Notation)}>
          {(['HEX', 'RGB', 'CSS', 'HSL'] as const).map((n) => (
            <option key={n}>{n}</option>
          ))}
        </select>
        {notationFields(hex, alpha, notation).map(([label, value]) => (
          <label key={label}>
            <input readOnly aria-label={label} value={value} />
            <span>{label}</span>
          </label>
        ))}
      </div>
      <button type="button" onClick={onEyedropper}>
        Pick a colour from the page
      </button>
    </div>
  );
}
