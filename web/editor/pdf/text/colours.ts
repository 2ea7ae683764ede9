// Colours measured from rendered pixels (RGBA, row by row): the paper and ink of a scanned line, the
// background behind a line.
import type { Rgba } from './lines';

export interface Pixels {
  data: Uint8ClampedArray | Uint8Array;
  width: number;
  height: number;
}

/** A box in pixels: [x0, x1) × [y0, y1), y from the top. */
export interface PixelBox {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

const bucket = (d: ArrayLike<number>, i: number) => ((d[i] >> 4) << 8) | ((d[i + 1] >> 4) << 4) | (d[i + 2] >> 4);
const luminance = (c: { r: number; g: number; b: number }) => 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;

function clampBox(px: Pixels, b: PixelBox): PixelBox {
  return {
    x0: Math.max(0, Math.floor(b.x0)),
    y0: Math.max(0, Math.floor(b.y0)),
    x1: Math.min(px.width, Math.ceil(b.x1)),
    y1: Math.min(px.height, Math.ceil(b.y1)),
  };
}

/** The mean of the opaque pixels that share the most common colour (4 bits a channel), or null. */
function dominant(px: Pixels, indices: Iterable<number>): Rgba | null {
  const sums = new Map<number, [number, number, number, number]>();
  let best: [number, number, number, number] | undefined;
  for (const i of indices) {
    if (px.data[i + 3] !== 255) continue;
    const key = bucket(px.data, i);
    let s = sums.get(key);
    if (!s) sums.set(key, (s = [0, 0, 0, 0]));
    s[0] += px.data[i];
    s[1] += px.data[i + 1];
    s[2] += px.data[i + 2];
    s[3] += 1;
    if (!best || s[3] > best[3]) best = s;
  }
  if (!best) return null;
  return { r: Math.round(best[0] / best[3]), g: Math.round(best[1] / best[3]), b: Math.round(best[2] / best[3]), a: 255 };
}

function* pixelsIn(px: Pixels, b: PixelBox, skip?: PixelBox) {
  for (let y = b.y0; y < b.y1; y++) {
    for (let x = b.x0; x < b.x1; x++) {
      if (skip && x >= skip.x0 && x < skip.x1 && y >= skip.y0 && y < skip.y1) continue;
      yield (y * px.width + x) * 4;
    }
  }
}

/** The most common colour of an area, for the edit box's background; null when nothing is opaque. */
export function commonColour(px: Pixels, box: PixelBox): Rgba | null {
  return dominant(px, pixelsIn(px, clampBox(px, box)));
}

const DEFAULT_INK: Rgba = { r: 30, g: 30, b: 30, a: 255 };

/** Paper: the ring around the line; ink: the inner pixels clearly darker than the paper. */
export function scanColours(px: Pixels, line: PixelBox): { paper: Rgba; ink: Rgba } | null {
  const inner = clampBox(px, line);
  const grow = Math.max(3, 0.3 * (line.y1 - line.y0));
  const outer = clampBox(px, { x0: line.x0 - grow, y0: line.y0 - grow, x1: line.x1 + grow, y1: line.y1 + grow });
  const paper = dominant(px, pixelsIn(px, outer, inner));
  if (!paper) return null;
  const limit = luminance(paper) - 90;
  const sum = [0, 0, 0, 0];
  for (const i of pixelsIn(px, inner)) {
    if (px.data[i + 3] !== 255) continue;
    if (luminance({ r: px.data[i], g: px.data[i + 1], b: px.data[i + 2] }) < limit) {
      sum[0] += px.data[i];
      sum[1] += px.data[i + 1];
      sum[2] += px.data[i + 2];
      sum[3] += 1;
    }
  }
  const ink = sum[3] ? { r: Math.round(sum[0] / sum[3]), g: Math.round(sum[1] / sum[3]), b: Math.round(sum[2] / sum[3]), a: 255 } : DEFAULT_INK;
  return { paper, ink };
}

/**
 * How far the ink of a scanned line reaches past its box: columns beside the box (rows of the box)
 * and rows above and below it (columns of the box as grown) that hold ink, with gaps between letters
 * bridged; never more than one line height across or 0.35 of it up and down.
 */
export function inkExtent(px: Pixels, line: PixelBox, paper: Rgba): PixelBox {
  const box = clampBox(px, line);
  const h = Math.max(1, box.y1 - box.y0);
  const limit = luminance(paper) - 90;
  const inked = (x: number, y: number) => {
    const i = (y * px.width + x) * 4;
    return px.data[i + 3] === 255 && luminance({ r: px.data[i], g: px.data[i + 1], b: px.data[i + 2] }) < limit;
  };
  const column = (x: number) => {
    for (let y = box.y0; y < box.y1; y++) if (inked(x, y)) return true;
    return false;
  };
  const gap = Math.max(2, Math.round(0.3 * h));
  const reach = (from: number, step: number, end: number, holds: (i: number) => boolean) => {
    let last = from - step;
    for (let i = from, blank = 0; step > 0 ? i < end : i >= end; i += step) {
      if (holds(i)) {
        last = i;
        blank = 0;
      } else if (++blank > gap) break;
    }
    return last;
  };
  const x1 = reach(box.x1, 1, Math.min(px.width, box.x1 + h), column) + 1;
  const x0 = reach(box.x0 - 1, -1, Math.max(0, box.x0 - h), column);
  const row = (y: number) => {
    for (let x = x0; x < x1; x++) if (inked(x, y)) return true;
    return false;
  };
  // Up and down the ink has no gaps to bridge: the first blank row ends it.
  const vertical = (from: number, step: number, end: number) => {
    let last = from - step;
    for (let y = from; step > 0 ? y < end : y >= end; y += step) {
      if (!row(y)) break;
      last = y;
    }
    return last;
  };
  const rise = Math.round(0.35 * h);
  const y0 = vertical(box.y0 - 1, -1, Math.max(0, box.y0 - rise));
  const y1 = vertical(box.y1, 1, Math.min(px.height, box.y1 + rise)) + 1;
  return { x0: Math.min(x0, box.x0), y0: Math.min(y0, box.y0), x1: Math.max(x1, box.x1), y1: Math.max(y1, box.y1) };
}

export function toHex(c: { r: number; g: number; b: number }): string {
  return '#' + [c.r, c.g, c.b].map((v) => Math.max(0, Math.min(255, Math.round(v))).toString(16).padStart(2, '0')).join('').toUpperCase();
}

export function fromHex(hex: string): Rgba {
  const m = /^#?([0-9a-f]{6})$/i.exec(hex.trim());
  const v = m ? parseInt(m[1], 16) : 0x111111;
  return { r: (v >> 16) & 255, g: (v >> 8) & 255, b: v & 255, a: 255 };
}

export function sameColour(a: Rgba, b: Rgba): boolean {
  return a.r === b.r && a.g === b.g && a.b === b.b;
}
