// "Your signature": drawn on a pad or typed in one of three script styles, then trimmed to its ink
// and placed as the stamp image. Nothing of it is kept beyond the page.
import { useEffect, useRef, useState } from 'react';

export interface SignatureImage {
  /** A PNG data address. */
  src: string;
  /** Points: 160 wide, the height in proportion. */
  size: { width: number; height: number };
}

export const INKS = [
  { name: 'Black', hex: '#111111' },
  { name: 'Blue', hex: '#1D4ED8' },
] as const;

// Each style has a face of its own among the page's assets (from Debian's font packages, put under
// /e/ by scripts/edit-fonts.mjs): the system's "cursive" is one face, or none, for all three.
export const TYPE_STYLES = [
  { name: 'Flowing', family: 'pw-sig-flowing', file: 'sig-flowing.otf', font: '"pw-sig-flowing", "Snell Roundhand", "Segoe Script", cursive' },
  { name: 'Handwritten', family: 'pw-sig-handwritten', file: 'sig-handwritten.otf', font: '"pw-sig-handwritten", "Bradley Hand", "Brush Script MT", cursive' },
  { name: 'Formal', family: 'pw-sig-formal', file: 'sig-formal.otf', font: '"pw-sig-formal", "Apple Chancery", "Lucida Handwriting", cursive' },
] as const;

let facesLoading: Promise<unknown> | null = null;
/** The three faces, added to the page once; settles when they have loaded (or failed to). */
export function signatureFaces(): Promise<unknown> {
  if (!facesLoading) {
    if (typeof FontFace === 'undefined') return Promise.resolve();
    facesLoading = Promise.allSettled(
      TYPE_STYLES.map((s) => {
        const face = new FontFace(s.family, `url(/e/${s.file})`);
        document.fonts.add(face);
        return face.load();
      }),
    );
  }
  return facesLoading;
}

const TYPE_PX = 96;
const PLACED_WIDTH = 160;

/** The pen's width for a pressure; devices without pressure count as 0.5. */
export const penWidth = (pressure: number | undefined) => 1.6 + 1.8 * (pressure && pressure > 0 ? pressure : 0.5);

/** The box of the pixels more opaque than 8, grown by 8 px on every side and kept in the picture; null when blank. */
export function inkBox(data: ArrayLike<number>, width: number, height: number): { x: number; y: number; width: number; height: number } | null {
  let x0 = width;
  let y0 = height;
  let x1 = -1;
  let y1 = -1;
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++)
      if (data[(y * width + x) * 4 + 3] > 8) {
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
      }
  if (x1 < 0) return null;
  const left = Math.max(0, x0 - 8);
  const top = Math.max(0, y0 - 8);
  return { x: left, y: top, width: Math.min(width, x1 + 9) - left, height: Math.min(height, y1 + 9) - top };
}

function trimmed(canvas: HTMLCanvasElement): SignatureImage | null {
  const c = canvas.getContext('2d')!;
  const box = inkBox(c.getImageData(0, 0, canvas.width, canvas.height).data, canvas.width, canvas.height);
  if (!box) return null;
  const out = document.createElement('canvas');
  out.width = box.width;
  out.height = box.height;
  out.getContext('2d')!.drawImage(canvas, box.x, box.y, box.width, box.height, 0, 0, box.width, box.height);
  return { src: out.toDataURL('image/png'), size: { width: PLACED_WIDTH, height: (PLACED_WIDTH * box.height) / box.width } };
}

/** A typed name drawn at 96 px on a canvas as wide as the text plus 96 px and 1.8 × 96 px tall. */
export function typedCanvas(name: string, font: string, ink: string): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  const c = canvas.getContext('2d')!;
  c.font = `${TYPE_PX}px ${font}`;
  canvas.width = Math.ceil(c.measureText(name).width + TYPE_PX);
  canvas.height = Math.ceil(1.8 * TYPE_PX);
  c.font = `${TYPE_PX}px ${font}`;
  c.fillStyle = ink;
  c.textBaseline = 'middle';
  c.fillText(name, TYPE_PX / 2, canvas.height / 2);
  return canvas;
}

function Pad({ ink, canvasRef, onInk }: { ink: string; canvasRef: React.RefObject<HTMLCanvasElement | null>; onInk(has: boolean): void }) {
  const last = useRef<{ x: number; y: number; mx: number; my: number } | null>(null);
  const ratio = Math.max(2, 2 * (window.devicePixelRatio || 1));
  const point = (e: React.PointerEvent<HTMLCanvasElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    return { x: (e.clientX - box.left) * ratio, y: (e.clientY - box.top) * ratio };
  };
  return (
    <canvas
      ref={canvasRef}
      className="pw-sign__pad"
      width={480 * ratio}
      height={160 * ratio}
      role="img"
      aria-label="Signature pad. Sign here with your mouse, trackpad or finger."
      onPointerDown={(e) => {
        e.currentTarget.setPointerCapture?.(e.pointerId);
        const p = point(e);
        last.current = { ...p, mx: p.x, my: p.y };
        const c = e.currentTarget.getContext('2d')!;
        c.fillStyle = ink;
        c.beginPath();
        c.arc(p.x, p.y, (penWidth(e.pressure) * ratio) / 2, 0, Math.PI * 2);
        c.fill();
        onInk(true);
      }}
      onPointerMove={(e) => {
        const l = last.current;
        if (!l) return;
        const p = point(e);
        // Each segment runs from the last midpoint to the new one, bending through the last point.
        const mx = (l.x + p.x) / 2;
        const my = (l.y + p.y) / 2;
        const c = e.currentTarget.getContext('2d')!;
        c.strokeStyle = ink;
        c.lineCap = 'round';
        c.lineJoin = 'round';
        c.lineWidth = penWidth(e.pressure) * ratio;
        c.beginPath();
        c.moveTo(l.mx, l.my);
        c.quadraticCurveTo(l.x, l.y, mx, my);
        c.stroke();
        last.current = { ...p, mx, my };
      }}
      onPointerUp={() => (last.current = null)}
      onPointerCancel={() => (last.current = null)}
    />
  );
}

export function SignatureDialog({ onPlace, onUpload, onClose }: { onPlace(image: SignatureImage): void; onUpload(): void; onClose(): void }) {
  const [tab, setTab] = useState<'draw' | 'type'>('draw');
  const [ink, setInk] = useState<string>(INKS[0].hex);
  const [name, setName] = useState('');
  const [style, setStyle] = useState(0);
  const [hasInk, setHasInk] = useState(false);
  const pad = useRef<HTMLCanvasElement | null>(null);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const esc = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        e.preventDefault();
        onClose();
      }
    };
    window.addEventListener('keydown', esc, true);
    return () => window.removeEventListener('keydown', esc, true);
  }, [onClose]);

  useEffect(() => void signatureFaces(), []);

  const place = async () => {
    // A canvas draws in a face only once it has loaded.
    if (tab === 'type') await signatureFaces();
    const image = tab === 'draw' ? (pad.current ? trimmed(pad.current) : null) : name.trim() ? trimmed(typedCanvas(name.trim(), TYPE_STYLES[style].font, ink)) : null;
    if (image) onPlace(image);
  };
  const ready = tab === 'draw' ? hasInk : name.trim() !== '';

  return (
    <div className="pw-sign__backdrop" onPointerDown={(e) => !box.current?.contains(e.target as Node) && onClose()}>
      <div className="pw-sign" role="dialog" aria-label="Your signature" ref={box}>
        <h3>Your signature</h3>
        <div role="tablist" aria-label="Signature" className="pw-sign__tabs">
          <button type="button" role="tab" aria-selected={tab === 'draw'} onClick={() => setTab('draw')}>
            Draw
          </button>
          <button type="button" role="tab" aria-selected={tab === 'type'} onClick={() => setTab('type')}>
            Type
          </button>
          <button type="button" onClick={onUpload}>
            Upload
          </button>
        </div>
        {tab === 'draw' ? (
          <div className="pw-sign__draw">
            <Pad ink={ink} canvasRef={pad} onInk={setHasInk} />
            <div className="pw-sign__under">
              <span>Sign with your mouse, trackpad or finger.</span>
              <button
                type="button"
                onClick={() => {
                  const c = pad.current;
                  c?.getContext('2d')!.clearRect(0, 0, c.width, c.height);
                  setHasInk(false);
                }}
              >
                Clear
              </button>
            </div>
          </div>
        ) : (
          <div className="pw-sign__type">
            <input aria-label="Your name" placeholder="Type your name" value={name} autoFocus onChange={(e) => setName(e.target.value)} />
            <div role="radiogroup" aria-label="Style" className="pw-sign__styles">
              {TYPE_STYLES.map((s, i) => (
                <button key={s.name} type="button" role="radio" aria-checked={style === i} aria-label={s.name} onClick={() => setStyle(i)} style={{ fontFamily: s.font, color: ink }}>
                  {name.trim() || s.name}
                </button>
              ))}
            </div>
          </div>
        )}
        <div role="radiogroup" aria-label="Ink" className="pw-sign__inks">
          {INKS.map((i) => (
            <button key={i.hex} type="button" role="radio" aria-checked={ink === i.hex} aria-label={`${i.name} ink`} onClick={() => setInk(i.hex)} style={{ background: i.hex }} />
          ))}
        </div>
        <p className="pw-sign__note">Your signature stays on this device and is forgotten when you close the page.</p>
        <div className="pw-sign__buttons">
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="pw-sign__place" disabled={!ready} onClick={() => void place()}>
            Place signature
          </button>
        </div>
      </div>
    </div>
  );
}
