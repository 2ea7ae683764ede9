// The photo in the document's frame: the finished-photo preview with its size labels, and the edit
// frame with its guides, which the photo is dragged, zoomed and straightened in.
import { useEffect, useRef } from 'react';
import { formatNumber } from '../common/numbers';
import { clamp } from '../editor/edit';
import { headTarget, type DocumentSpec } from './document';
import { lengthText } from './documents';
import type { View } from './framing';
import { basicZoom, drawView } from './view';

type Ctx = CanvasRenderingContext2D;

/** Sizes a canvas to `w` × `h` CSS pixels at the screen's density and returns its context scaled to CSS pixels. */
function prepare(canvas: HTMLCanvasElement, w: number, h: number): Ctx | null {
  const dpr = Math.max(1, Math.min(3, window.devicePixelRatio || 1));
  const [pw, ph] = [Math.round(w * dpr), Math.round(h * dpr)];
  if (canvas.width !== pw) canvas.width = pw;
  if (canvas.height !== ph) canvas.height = ph;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.setTransform(pw / w, 0, 0, ph / h, 0, 0);
  return ctx;
}

export interface Drawn {
  picture: CanvasImageSource | null;
  view: View;
  background: string;
}

export function FinishedPhoto({ doc, width, drawn, headPx, testId }: { doc: DocumentSpec; width: number; drawn: Drawn; headPx: number | null; testId?: string }) {
  const ref = useRef<HTMLCanvasElement>(null);
  const height = Math.round((width * doc.heightMm) / doc.widthMm);
  const perMm = width / doc.widthMm;
  useEffect(() => {
    const c = ref.current;
    if (!c || !drawn.picture) return;
    const ctx = prepare(c, width, height);
    if (!ctx) return;
    drawView(ctx, drawn.picture, drawn.view, doc, width, height, drawn.background);
    c.dataset.drawn = '1';
  }, [drawn, doc, width, height]);
  const [wl, hl] = [lengthText(doc.widthMm), lengthText(doc.heightMm)];
  const crown = headTarget(doc).crown;
  const headMm = headPx !== null ? headPx * drawn.view.zoom : null;
  return (
    <figure className="pw-passport__finished" style={{ width: width + 44 }} data-testid={testId}>
      <div className="pw-passport__finished-row">
        <div className="pw-passport__finished-photo" style={{ width, height }}>
          <canvas ref={ref} role="img" aria-label={`The finished ${wl} by ${hl} photo`} style={{ width, height }} />
          {headMm !== null && (
            <div className="pw-passport__bracket" style={{ top: crown * perMm, height: headMm * perMm }}>
              <span>{`${formatNumber(headMm, { min: 1 })} mm`}</span>
            </div>
          )}
        </div>
        <span className="pw-passport__dim pw-passport__dim--h">{hl}</span>
      </div>
      <span className="pw-passport__dim pw-passport__dim--w">{wl}</span>
    </figure>
  );
}

export interface FrameProps {
  doc: DocumentSpec;
  width: number;
  drawn: Drawn;
  photoW: number;
  photoH: number;
  onView: (v: View) => void;
}

/** The zoom limits: half to five times the basic zoom. */
export function zoomRange(doc: DocumentSpec, w: number, h: number): [number, number] {
  const b = basicZoom(doc, w, h);
  return [0.5 * b, 5 * b];
}

/** The view after the photo was dragged by (dx, dy) frame millimetres. */
export function dragged(view: View, dx: number, dy: number): View {
  const a = (-view.rot * Math.PI) / 180;
  return { ...view, x: view.x - (dx * Math.cos(a) - dy * Math.sin(a)) / view.zoom, y: view.y - (dx * Math.sin(a) + dy * Math.cos(a)) / view.zoom };
}

export function EditFrame({ doc, width, drawn, photoW, photoH, onView }: FrameProps) {
  const ref = useRef<HTMLCanvasElement>(null);
  const height = Math.round((width * doc.heightMm) / doc.widthMm);
  const perMm = width / doc.widthMm;
  const latest = useRef({ view: drawn.view, onView, perMm, range: zoomRange(doc, photoW, photoH) });
  latest.current = { view: drawn.view, onView, perMm, range: zoomRange(doc, photoW, photoH) };

  useEffect(() => {
    const c = ref.current;
    if (!c || !drawn.picture) return;
    const ctx = prepare(c, width, height);
    if (!ctx) return;
    drawView(ctx, drawn.picture, drawn.view, doc, width, height, drawn.background);
    // Guides: the crown line, the chin band, the centre line and the face's oval.
    const t = headTarget(doc);
    ctx.save();
    ctx.strokeStyle = 'rgba(22, 163, 230, 0.9)';
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    ctx.moveTo(0, t.crown * perMm);
    ctx.lineTo(width, t.crown * perMm);
    ctx.stroke();
    ctx.setLineDash([5, 4]);
    ctx.strokeRect(0.75, t.bandTop * perMm, width - 1.5, (t.bandBottom - t.bandTop) * perMm);
    ctx.beginPath();
    ctx.moveTo(width / 2, 0);
    ctx.lineTo(width / 2, height);
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.beginPath();
    ctx.ellipse(width / 2, ((t.crown + t.chin) / 2) * perMm, 0.37 * t.head * perMm, (t.head / 2) * perMm, 0, 0, 2 * Math.PI);
    ctx.stroke();
    ctx.restore();
    c.dataset.drawn = String(Number(c.dataset.drawn ?? 0) + 1);
  }, [drawn, doc, width, height, perMm]);

  // Scrolling zooms, by 1.04 a notch; the listener is not passive so the page does not scroll too.
  useEffect(() => {
    const c = ref.current;
    if (!c) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const { view, onView, range } = latest.current;
      const notches = Math.max(1, Math.round(Math.abs(e.deltaY) / 100));
      const factor = Math.pow(1.04, e.deltaY < 0 ? notches : -notches);
      if (e.deltaY !== 0) onView({ ...view, zoom: clamp(view.zoom * factor, range[0], range[1]) });
    };
    c.addEventListener('wheel', onWheel, { passive: false });
    return () => c.removeEventListener('wheel', onWheel);
  }, []);

  const drag = useRef<{ id: number; x: number; y: number } | null>(null);
  return (
    <canvas
      ref={ref}
      className="pw-passport__frame"
      role="img"
      aria-label="Photo. Drag to move, scroll to zoom."
      data-testid="passport-frame"
      style={{ width, height }}
      onPointerDown={(e) => {
        drag.current = { id: e.pointerId, x: e.clientX, y: e.clientY };
        e.currentTarget.setPointerCapture?.(e.pointerId);
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (!d || d.id !== e.pointerId) return;
        const { view, onView, perMm: k } = latest.current;
        onView(dragged(view, (e.clientX - d.x) / k, (e.clientY - d.y) / k));
        drag.current = { id: e.pointerId, x: e.clientX, y: e.clientY };
      }}
      onPointerUp={() => (drag.current = null)}
      onPointerCancel={() => (drag.current = null)}
    />
  );
}
