// What an edit in the edit box turns into, where a moved line snaps, and which lines a dragged box
// selects. Pure.
import type { Face } from './fonts';
import { rectHeight, type Rect, type Rgba, type TextLine } from './lines';
import type { AddOp, ReplaceOp, TextOp } from './ops';

/** An open edit: an existing line, or new text at an anchor (baseline origin, points). */
export interface EditDraft {
  page: number;
  line: TextLine | null;
  anchorX: number;
  anchorY: number;
  text: string;
  face: Face;
  fontSize: number;
  color: Rgba;
  /** Where the edit started from, to tell whether anything changed. */
  initial: { text: string; face: Face; fontSize: number; color: Rgba };
  /** The drag so far, in screen pixels (y down). */
  dragX: number;
  dragY: number;
}

export const FONT_SIZE_MIN = 4;
export const FONT_SIZE_MAX = 96;
export const clampFontSize = (size: number) => Math.min(FONT_SIZE_MAX, Math.max(FONT_SIZE_MIN, Math.round(size * 2) / 2));

const sameColour = (a: Rgba, b: Rgba) => a.r === b.r && a.g === b.g && a.b === b.b;

/** The operations an edit commits: none when nothing changed; else one per typed line, 1.2 × the size apart. */
export function editOps(d: EditDraft, scale: number): TextOp[] {
  const dx = d.dragX / scale;
  const dy = -d.dragY / scale;
  const moved = dx !== 0 || dy !== 0;
  const unchanged =
    d.text === d.initial.text && d.face.file === d.initial.face.file && d.fontSize === d.initial.fontSize && sameColour(d.color, d.initial.color) && !moved;
  if (unchanged) return [];
  if (!d.line && !d.text.trim()) return [];
  const [first, ...rest] = d.text.split('\n');
  const ops: TextOp[] = [];
  const style = { face: d.face, fontSize: d.fontSize, color: d.color };
  if (d.line) {
    const replace: ReplaceOp = { kind: 'replace', page: d.page, sig: { text: d.line.text, rect: { ...d.line.rect } }, text: first.trim() ? first : '', ...style, dx, dy };
    ops.push(replace);
  } else if (first.trim()) {
    ops.push({ kind: 'add', page: d.page, x: d.anchorX + dx, y: d.anchorY + dy, text: first, ...style });
  }
  rest.forEach((text, i) => {
    if (!text.trim()) return;
    const add: AddOp = { kind: 'add', page: d.page, x: d.anchorX + dx, y: d.anchorY + dy - 1.2 * d.fontSize * (i + 1), text, ...style };
    ops.push(add);
  });
  return ops;
}

/** The style for new text at a point: the line nearest by height, else 12 pt near-black. */
export function nearestLine(lines: TextLine[], y: number): TextLine | null {
  let best: TextLine | null = null;
  let bestDistance = Infinity;
  for (const l of lines) {
    const d = Math.abs(l.originY - y);
    if (d < bestDistance) {
      best = l;
      bestDistance = d;
    }
  }
  return best;
}

/** The page's most used text colours (by characters), at most six, as "#RRGGBB". */
export function pageTextColours(lines: TextLine[], toHex: (c: Rgba) => string): string[] {
  const counts = new Map<string, number>();
  for (const l of lines) {
    const hex = toHex(l.style.color);
    counts.set(hex, (counts.get(hex) ?? 0) + l.text.length);
  }
  return [...counts.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, 6)
    .map(([hex]) => hex);
}

/** A line's box on screen (pixels from the page's top left). */
export interface ScreenBox {
  left: number;
  top: number;
  width: number;
  height: number;
  /** The baseline's distance from the box's top. */
  baseline: number;
}

export function screenBox(rect: Rect, originY: number, pageHeight: number, scale: number): ScreenBox {
  return {
    left: rect.left * scale,
    top: (pageHeight - rect.top) * scale,
    width: (rect.right - rect.left) * scale,
    height: rectHeight(rect) * scale,
    baseline: (rect.top - originY) * scale,
  };
}

export const SNAP_DISTANCE = 5;

export interface Snap {
  /** The offset to add to the drag so the moved box sits on a guide. */
  dx: number;
  dy: number;
  /** Guides it snapped to: vertical lines at x, horizontal lines at y (screen pixels). */
  xs: number[];
  ys: number[];
  /** Every candidate, for dashed guides. */
  candidatesX: number[];
  candidatesY: number[];
}

/**
 * Snapping of a moved box to the other lines' left and right edges, tops and baselines, within 5 px.
 * `moving` is the box at its dragged place.
 */
export function snapBox(moving: ScreenBox, others: ScreenBox[]): Snap {
  const candidatesX = others.flatMap((o) => [o.left, o.left + o.width]);
  const candidatesY = others.flatMap((o) => [o.top, o.top + o.baseline]);
  const pick = (edges: number[], candidates: number[]) => {
    let best: { delta: number; at: number } | null = null;
    for (const edge of edges)
      for (const c of candidates) {
        const delta = c - edge;
        if (Math.abs(delta) <= SNAP_DISTANCE && (!best || Math.abs(delta) < Math.abs(best.delta))) best = { delta, at: c };
      }
    return best;
  };
  const x = pick([moving.left, moving.left + moving.width], candidatesX);
  const y = pick([moving.top, moving.top + moving.baseline], candidatesY);
  return { dx: x?.delta ?? 0, dy: y?.delta ?? 0, xs: x ? [x.at] : [], ys: y ? [y.at] : [], candidatesX, candidatesY };
}

/** A drag on empty space shorter than this (either way, screen pixels) is a click, not a box. */
export const BOX_SELECT_MIN = 4;

export interface Band {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The box between the press and the pointer; null until the drag has first reached the minimum. */
export function bandBetween(x0: number, y0: number, x1: number, y1: number, started = false): Band | null {
  if (!started && Math.max(Math.abs(x1 - x0), Math.abs(y1 - y0)) < BOX_SELECT_MIN) return null;
  return { left: Math.min(x0, x1), top: Math.min(y0, y1), width: Math.abs(x1 - x0), height: Math.abs(y1 - y0) };
}

/** The indexes of the boxes the band touches: overlapping it or meeting its edge. */
export function boxesTouched(band: Band, boxes: ScreenBox[]): number[] {
  const out: number[] = [];
  boxes.forEach((b, i) => {
    if (b.left <= band.left + band.width && b.left + b.width >= band.left && b.top <= band.top + band.height && b.top + b.height >= band.top) out.push(i);
  });
  return out;
}
