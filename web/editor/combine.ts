// Laying pictures out side by side, stacked or in a grid, and drawing them into one canvas.
import { context2d, makeCanvas, type Canvas } from './render';

export type CombineLayout = 'row' | 'column' | 'grid';

export interface CombineSettings {
  layout: CombineLayout;
  /** Pixels around and between the pictures, 0 to 80. */
  gap: number;
  /** Scale the bigger pictures down to the smallest one. */
  match: boolean;
  /** A CSS colour, or null for a transparent background. */
  background: string | null;
}

export const DEFAULT_COMBINE: CombineSettings = { layout: 'row', gap: 0, match: true, background: '#ffffff' };
export const MAX_COMBINE = 20;
export const MAX_GAP = 80;
export const PREVIEW_EDGE = 1600;

export interface PictureSize {
  width: number;
  height: number;
}

export interface PlacedRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface CombinedLayout {
  width: number;
  height: number;
  rects: PlacedRect[];
}

export function combineLayout(sizes: PictureSize[], layout: CombineLayout, gap: number, match: boolean): CombinedLayout {
  const n = sizes.length;
  if (n === 0) return { width: 1, height: 1, rects: [] };
  const g = Math.max(0, Math.round(gap));
  const widths = sizes.map((s) => s.width);
  const heights = sizes.map((s) => s.height);

  if (layout === 'grid') {
    const cols = Math.ceil(Math.sqrt(n));
    const rows = Math.ceil(n / cols);
    const pick = match ? Math.min : Math.max;
    const cellW = pick(...widths);
    const cellH = pick(...heights);
    const rects = sizes.map((s, i) => {
      const k = Math.min(cellW / s.width, cellH / s.height, 1);
      const w = Math.round(s.width * k);
      const h = Math.round(s.height * k);
      const col = i % cols;
      const row = Math.floor(i / cols);
      return {
        x: g + col * (cellW + g) + Math.round((cellW - w) / 2),
        y: g + row * (cellH + g) + Math.round((cellH - h) / 2),
        w,
        h,
      };
    });
    return { width: g + cols * (cellW + g), height: g + rows * (cellH + g), rects };
  }

  // "column" is "row" turned by a quarter: lay out the transposed sizes and turn the result back.
  const across = layout === 'row';
  const along = across ? heights : widths;
  const target = Math.min(...along);
  const scaled = sizes.map((s) => {
    const [a, b] = across ? [s.width, s.height] : [s.height, s.width];
    return match ? { run: Math.round((a * target) / b), side: target } : { run: a, side: b };
  });
  let at = g;
  const placed = scaled.map(({ run, side }) => {
    const r = { at, run, side };
    at += run + g;
    return r;
  });
  const side = Math.max(...scaled.map((s) => s.side)) + 2 * g;
  const rects = placed.map((p) => (across ? { x: p.at, y: g, w: p.run, h: p.side } : { x: g, y: p.at, w: p.side, h: p.run }));
  return across ? { width: at, height: side, rects } : { width: side, height: at, rects };
}

export interface CombinePicture {
  image: CanvasImageSource;
  width: number;
  height: number;
}

/** Draws the pictures as laid out, scaled so the longer side stays within `maxEdge` when given. */
export function drawCombined(pictures: CombinePicture[], settings: CombineSettings, maxEdge?: number): Canvas {
  const { width, height, rects } = combineLayout(pictures, settings.layout, settings.gap, settings.match);
  const s = maxEdge ? Math.min(1, maxEdge / Math.max(width, height)) : 1;
  const canvas = makeCanvas(width * s, height * s);
  const ctx = context2d(canvas);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  if (settings.background) {
    ctx.fillStyle = settings.background;
    ctx.fillRect(0, 0, canvas.width, canvas.height);
  }
  pictures.forEach((p, i) => {
    const r = rects[i];
    ctx.drawImage(p.image, r.x * s, r.y * s, r.w * s, r.h * s);
  });
  return canvas;
}
