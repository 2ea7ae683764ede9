// Shapes the annotator draws itself: the solid arrow's polygon and the tick, cross and dot marks.
// Points are page points with y growing downwards, as the viewer's annotations use them.

export interface Point {
  x: number;
  y: number;
}

/** Shorter drags make no arrow. */
export const MIN_ARROW_DRAG = 12;

/** The seven points of a filled arrow from tail to tip, or null for a drag under 12 units. */
export function solidArrow(tail: Point, tip: Point, strokeWidth: number): Point[] | null {
  const dx = tip.x - tail.x;
  const dy = tip.y - tail.y;
  const length = Math.hypot(dx, dy);
  if (length < MIN_ARROW_DRAG) return null;
  const d = { x: dx / length, y: dy / length };
  const n = { x: -d.y, y: d.x };
  const w = 4 * Math.max(strokeWidth, 2);
  const head = Math.min(3.6 * w, 0.55 * length);
  const headHalf = Math.max(1.6 * w, 0.45 * head);
  const tailHalf = 0.18 * w;
  const neckHalf = 0.5 * w;
  const neck = { x: tip.x - d.x * head, y: tip.y - d.y * head };
  const at = (p: Point, k: number) => ({ x: p.x + n.x * k, y: p.y + n.y * k });
  return [at(tail, tailHalf), at(neck, neckHalf), at(neck, headHalf), { ...tip }, at(neck, -headHalf), at(neck, -neckHalf), at(tail, -tailHalf)];
}

export const markSize = (strokeWidth: number) => 12 + 2 * Math.max(strokeWidth, 1);
export const markInkWidth = (strokeWidth: number) => Math.max(strokeWidth, 2);

/** The strokes of a tick or a cross centred on `c` (s is half the mark's size). */
export function markStrokes(mark: 'tick' | 'cross', c: Point, strokeWidth: number): Point[][] {
  const s = markSize(strokeWidth) / 2;
  const p = (x: number, y: number) => ({ x: c.x + x, y: c.y + y });
  if (mark === 'tick') return [[p(-s, 0.1 * s), p(-0.2 * s, 0.8 * s), p(s, -0.7 * s)]];
  return [
    [p(-s, s), p(s, -s)],
    [p(-s, -s), p(s, s)],
  ];
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The box around points, grown by `pad` on every side. */
export function boundsOf(points: Point[], pad = 0): Box {
  const xs = points.map((p) => p.x);
  const ys = points.map((p) => p.y);
  const x = Math.min(...xs) - pad;
  const y = Math.min(...ys) - pad;
  return { x, y, width: Math.max(...xs) + pad - x, height: Math.max(...ys) + pad - y };
}

/** The square a dot fills, centred on `c`. */
export function dotBox(c: Point, strokeWidth: number): Box {
  const size = markSize(strokeWidth);
  return { x: c.x - size / 2, y: c.y - size / 2, width: size, height: size };
}
