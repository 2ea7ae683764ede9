// Marks on a picture: an arrow's shape, hit testing, moves, the handles that turn and resize a selected
// mark, and marks that follow the crop; in fractions of the picture, or its pixels where said.
import { clamp, clamp01, type ArrowHead, type Mark, type MarkKind, type Rect, type SegmentMark, type Size } from './edit';

// ---- blur and pixelate

/** Cell size of a blur or pixelate box; null when the box is too small to touch. */
export function obscureCell(kind: 'blur' | 'pixelate', w: number, h: number, strength: number): number | null {
  if (w < 2 || h < 2) return null;
  const s = clamp(strength, 1, 100) / 100;
  const l = Math.max(w, h);
  return kind === 'pixelate' ? Math.max(3, l * (0.02 + 0.12 * s)) : Math.max(2, l * (0.008 + 0.09 * s));
}

// ---- arrows

export interface ArrowShape {
  shaft: [number, number, number, number];
  heads: [number, number][][];
  /** Two open strokes for the "line" head. */
  lines: [number, number, number, number][];
}

/** Pixel geometry of an arrow with stroke width `stroke`. */
export function arrowShape(x1: number, y1: number, x2: number, y2: number, stroke: number, head: ArrowHead = 'bold'): ArrowShape {
  const len = Math.hypot(x2 - x1, y2 - y1);
  if (len < 1) return { shaft: [x1, y1, x2, y2], heads: [], lines: [] };
  const ang = Math.atan2(y2 - y1, x2 - x1);
  const back = (tx: number, ty: number, a: number, l: number, spread: number): [number, number][] => [
    [tx, ty],
    [tx - l * Math.cos(a - spread), ty - l * Math.sin(a - spread)],
    [tx - l * Math.cos(a + spread), ty - l * Math.sin(a + spread)],
  ];
  if (head === 'line') {
    const l = Math.min(len * 0.5, Math.max(stroke * 3.5, 10));
    const [, p, q] = back(x2, y2, ang, l, 0.5);
    return { shaft: [x1, y1, x2, y2], heads: [], lines: [[x2, y2, p[0], p[1]], [x2, y2, q[0], q[1]]] };
  }
  const h = Math.min(len * (head === 'double' ? 0.4 : 0.6), Math.max(stroke * 4.5, 12));
  const ux = Math.cos(ang);
  const uy = Math.sin(ang);
  const heads = [back(x2, y2, ang, h, 0.45)];
  let sx = x1;
  let sy = y1;
  if (head === 'double') {
    heads.push(back(x1, y1, ang + Math.PI, h, 0.45));
    sx += ux * 0.8 * h;
    sy += uy * 0.8 * h;
  }
  return { shaft: [sx, sy, x2 - ux * 0.8 * h, y2 - uy * 0.8 * h], heads, lines: [] };
}

// ---- turns, snaps and step numbers

/** Rotation normalised to (-180, 180] with one decimal. */
export function normaliseRotation(deg: number): number {
  let d = ((deg % 360) + 360) % 360;
  if (d > 180) d -= 360;
  return Math.round(d * 10) / 10;
}

/** Shift-drag of a segment end: the angle snaps to 45 degrees, the length stays. */
export function snapSegment(x1: number, y1: number, x2: number, y2: number): [number, number] {
  const len = Math.hypot(x2 - x1, y2 - y1);
  const step = Math.PI / 4;
  const a = Math.round(Math.atan2(y2 - y1, x2 - x1) / step) * step;
  return [x1 + len * Math.cos(a), y1 + len * Math.sin(a)];
}

export function nextStepNumber(marks: Mark[]): number {
  return marks.reduce((n, m) => (m.kind === 'step' ? Math.max(n, m.n) : n), 0) + 1;
}

// ---- hit testing (in picture pixels)

function distToSegment(px: number, py: number, ax: number, ay: number, bx: number, by: number): number {
  const dx = bx - ax;
  const dy = by - ay;
  const l2 = dx * dx + dy * dy;
  const t = l2 === 0 ? 0 : clamp01(((px - ax) * dx + (py - ay) * dy) / l2);
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

/** Text and step boxes need the drawn text size; the caller measures it. */
export type BoxOf = (m: Mark) => Rect;

/**
 * The topmost mark under (px, py) in picture pixels of a picture `size`, or null.
 * `tol` is the tolerance in picture pixels; `insideObscure` lets blur boxes be grabbed anywhere.
 */
export function hitMark(marks: Mark[], px: number, py: number, size: Size, tol: number, box: BoxOf, insideObscure: boolean): Mark | null {
  const M = Math.max(size.w, size.h);
  for (let i = marks.length - 1; i >= 0; i--) {
    const m = marks[i];
    let x = px;
    let y = py;
    if ('rotation' in m && m.rotation) {
      const b = box(m);
      const cx = b.x + b.w / 2;
      const cy = b.y + b.h / 2;
      const a = (-m.rotation * Math.PI) / 180;
      [x, y] = [cx + (px - cx) * Math.cos(a) - (py - cy) * Math.sin(a), cy + (px - cx) * Math.sin(a) + (py - cy) * Math.cos(a)];
    }
    if (m.kind === 'arrow' || m.kind === 'line') {
      const half = Math.max(1, m.width * M) / 2;
      if (distToSegment(x, y, m.x1 * size.w, m.y1 * size.h, m.x2 * size.w, m.y2 * size.h) <= tol + half) return m;
    } else if (m.kind === 'pen' || m.kind === 'highlight') {
      const half = Math.max(1, m.width * M) / 2;
      const pts = m.points.map(([a, b]) => [a * size.w, b * size.h]);
      if (pts.length === 1 && Math.hypot(x - pts[0][0], y - pts[0][1]) <= tol + half) return m;
      for (let k = 1; k < pts.length; k++) {
        if (distToSegment(x, y, pts[k - 1][0], pts[k - 1][1], pts[k][0], pts[k][1]) <= tol + half) return m;
      }
    } else {
      const b = box(m);
      const inside = x >= b.x && y >= b.y && x <= b.x + b.w && y <= b.y + b.h;
      const outlineOnly = m.kind === 'rect' || m.kind === 'oval' || ((m.kind === 'blur' || m.kind === 'pixelate') && !insideObscure);
      if (!outlineOnly) {
        if (inside) return m;
        continue;
      }
      const half = 'width' in m ? Math.max(1, m.width * M) / 2 : 0;
      const t = tol + half;
      if (m.kind === 'oval') {
        const rx = b.w / 2;
        const ry = b.h / 2;
        const cx = b.x + rx;
        const cy = b.y + ry;
        const r = Math.hypot((x - cx) / Math.max(rx, 1e-9), (y - cy) / Math.max(ry, 1e-9));
        if (Math.abs(r - 1) * Math.min(rx, ry) <= t) return m;
      } else {
        const nearX = x >= b.x - t && x <= b.x + b.w + t;
        const nearY = y >= b.y - t && y <= b.y + b.h + t;
        const onEdge = Math.min(Math.abs(x - b.x), Math.abs(x - b.x - b.w)) <= t || Math.min(Math.abs(y - b.y), Math.abs(y - b.y - b.h)) <= t;
        const edgeX = Math.min(Math.abs(x - b.x), Math.abs(x - b.x - b.w)) <= t && nearY;
        const edgeY = Math.min(Math.abs(y - b.y), Math.abs(y - b.y - b.h)) <= t && nearX;
        if (onEdge && (edgeX || edgeY)) return m;
      }
    }
  }
  return null;
}

/** Shifts a mark by a fraction of the picture. */
export function moveMark(m: Mark, dx: number, dy: number): Mark {
  if (m.kind === 'arrow' || m.kind === 'line') return { ...m, x1: m.x1 + dx, y1: m.y1 + dy, x2: m.x2 + dx, y2: m.y2 + dy };
  if (m.kind === 'pen' || m.kind === 'highlight') return { ...m, points: m.points.map(([x, y]) => [x + dx, y + dy] as [number, number]) };
  if (!('x' in m)) return m;
  return { ...m, x: m.x + dx, y: m.y + dy } as Mark;
}

/** Box of a drag from (ax, ay) to (bx, by); with `square` the shorter side grows to the longer. */
export function dragBox(ax: number, ay: number, bx: number, by: number, square: boolean): Rect {
  let w = bx - ax;
  let h = by - ay;
  if (square) {
    const s = Math.max(Math.abs(w), Math.abs(h));
    w = Math.sign(w || 1) * s;
    h = Math.sign(h || 1) * s;
  }
  return { x: Math.min(ax, ax + w), y: Math.min(ay, ay + h), w: Math.abs(w), h: Math.abs(h) };
}

// ---- marks that follow the crop

/**
 * Marks are fractions of the cropped picture: when the crop changes they move and scale so they stay
 * on the same part of the picture. Crops are in the same units (shown-frame pixels).
 */
export function remapMarks(marks: Mark[], from: Rect, to: Rect): Mark[] {
  if (from.x === to.x && from.y === to.y && from.w === to.w && from.h === to.h) return marks;
  const mx = (v: number) => (v * from.w + from.x - to.x) / to.w;
  const my = (v: number) => (v * from.h + from.y - to.y) / to.h;
  const kw = from.w / to.w;
  const kh = from.h / to.h;
  const k = Math.max(from.w, from.h) / Math.max(to.w, to.h);
  return marks.map((m) => mapMark(m, mx, my, kw, kh, k));
}

/** A mark with its points mapped by `x` and `y`, its boxes sized by `kw` and `kh`, and its strokes and texts by `k`. */
function mapMark(m: Mark, x: (v: number) => number, y: (v: number) => number, kw: number, kh: number, k: number): Mark {
  switch (m.kind) {
    case 'arrow':
    case 'line':
      return { ...m, x1: x(m.x1), y1: y(m.y1), x2: x(m.x2), y2: y(m.y2), width: m.width * k };
    case 'pen':
    case 'highlight':
      return { ...m, points: m.points.map(([px, py]) => [x(px), y(py)] as [number, number]), width: m.width * k };
    case 'text':
    case 'step':
      return { ...m, x: x(m.x), y: y(m.y), size: m.size * k };
    case 'rect':
    case 'oval':
      return { ...m, x: x(m.x), y: y(m.y), w: m.w * kw, h: m.h * kh, width: m.width * k };
    default:
      return { ...m, x: x(m.x), y: y(m.y), w: m.w * kw, h: m.h * kh };
  }
}

// ---- handles: turning and resizing a selected mark (picture pixels)

type Pt = [number, number];

const turn = ([x, y]: Pt, [cx, cy]: Pt, deg: number): Pt => {
  const a = (deg * Math.PI) / 180;
  return [cx + (x - cx) * Math.cos(a) - (y - cy) * Math.sin(a), cy + (x - cx) * Math.sin(a) + (y - cy) * Math.cos(a)];
};

export const isSegment = (m: Mark): m is SegmentMark => m.kind === 'arrow' || m.kind === 'line';
const rotationOf = (m: Mark) => ('rotation' in m ? m.rotation ?? 0 : 0);

/** Grab points of a selected mark: segment ends, else the box corners (tl, tr, br, bl), turned with the mark. */
export function handlePoints(m: Mark, box: Rect, size: Size): Pt[] {
  if (isSegment(m)) return [[m.x1 * size.w, m.y1 * size.h], [m.x2 * size.w, m.y2 * size.h]];
  const c: Pt = [box.x + box.w / 2, box.y + box.h / 2];
  const corners: Pt[] = [[box.x, box.y], [box.x + box.w, box.y], [box.x + box.w, box.y + box.h], [box.x, box.y + box.h]];
  return corners.map((p) => turn(p, c, rotationOf(m)));
}

/** The turn handle sits `offset` above the top centre of the box, turned with the mark. */
export function turnHandlePoint(m: Mark, box: Rect, offset: number): Pt {
  const c: Pt = [box.x + box.w / 2, box.y + box.h / 2];
  return turn([c[0], box.y - offset], c, rotationOf(m));
}

/** The angle a turn drag lands on: Shift rounds to 15 degrees, else it snaps to a right angle within 4. */
export function snapTurn(deg: number, shift: boolean): number {
  if (shift) return Math.round(deg / 15) * 15;
  const right = Math.round(deg / 90) * 90;
  return Math.abs(deg - right) <= 4 ? right : deg;
}

/** Turns a mark about its box centre; segments and strokes carry no rotation, so their points move. */
export function turnMark(m: Mark, box: Rect, size: Size, deg: number, from: Mark = m): Mark {
  const c: Pt = [box.x + box.w / 2, box.y + box.h / 2];
  const delta = deg - rotationOf(from);
  const f = (x: number, y: number): Pt => {
    const [px, py] = turn([x * size.w, y * size.h], c, delta);
    return [px / size.w, py / size.h];
  };
  if (isSegment(from)) {
    const [x1, y1] = f(from.x1, from.y1);
    const [x2, y2] = f(from.x2, from.y2);
    return { ...from, x1, y1, x2, y2 };
  }
  if (from.kind === 'pen' || from.kind === 'highlight') return { ...from, points: from.points.map(([x, y]) => f(x, y)) };
  const rotation = normaliseRotation(deg);
  const next = { ...from, rotation } as Mark & { rotation?: number };
  if (!rotation) delete next.rotation;
  return next as Mark;
}

const SCALES_UNIFORMLY = new Set<MarkKind>(['text', 'step', 'pen', 'highlight', 'image']);

/**
 * Drags handle `index` of a mark to `p` (picture pixels). Segment ends move; texts, steps, strokes,
 * pictures and turned marks scale about the opposite corner; other boxes move the grabbed corner.
 */
export function dragHandle(from: Mark, index: number, p: Pt, box: Rect, size: Size): Mark {
  if (isSegment(from)) {
    return index === 0 ? { ...from, x1: p[0] / size.w, y1: p[1] / size.h } : { ...from, x2: p[0] / size.w, y2: p[1] / size.h };
  }
  const corners = handlePoints(from, box, size);
  const anchor = corners[(index + 2) % 4];
  const grabbed = corners[index];
  if (SCALES_UNIFORMLY.has(from.kind) || rotationOf(from)) {
    const d0 = Math.hypot(grabbed[0] - anchor[0], grabbed[1] - anchor[1]);
    const k = Math.max(0.05, d0 === 0 ? 1 : Math.hypot(p[0] - anchor[0], p[1] - anchor[1]) / d0);
    return scaleMark(from, anchor, k, size);
  }
  const b = dragBox(anchor[0], anchor[1], p[0], p[1], false);
  const w = Math.max(b.w, 1);
  const h = Math.max(b.h, 1);
  return { ...from, x: b.x / size.w, y: b.y / size.h, w: w / size.w, h: h / size.h } as Mark;
}

/** Scales a mark about a point in picture pixels, strokes and text sizes included. */
export function scaleMark(m: Mark, [ax, ay]: Pt, k: number, size: Size): Mark {
  const sx = (x: number) => (ax + (x * size.w - ax) * k) / size.w;
  const sy = (y: number) => (ay + (y * size.h - ay) * k) / size.h;
  return mapMark(m, sx, sy, k, k, k);
}
