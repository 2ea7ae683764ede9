// Where the edited picture, its frame and its watermark land on the canvas, and how large it may be drawn.
import { clamp, framePadding, type ImageFrame, type Size, type WatermarkPosition } from './edit';

/** Cover factor so a straightened picture leaves no empty corners. */
export function coverFactor(w: number, h: number, degrees: number): number {
  const a = Math.abs((degrees * Math.PI) / 180);
  const c = Math.cos(a);
  const s = Math.sin(a);
  return Math.max((w * c + h * s) / w, (w * s + h * c) / h);
}

export const MAX_RENDER_PIXELS = 16_777_216;

export function renderScale(crop: Size, padding: number, maxEdge?: number): number {
  let scale = maxEdge ? Math.min(1, maxEdge / Math.max(crop.w, crop.h)) : 1;
  const area = (crop.w + 2 * padding) * (crop.h + 2 * padding) * scale * scale;
  if (area > MAX_RENDER_PIXELS) scale *= Math.sqrt(MAX_RENDER_PIXELS / area);
  return scale;
}

export interface FrameLayout {
  padding: number;
  radius: number;
  width: number;
  height: number;
  shadow: { color: string; blur: number; offsetY: number } | null;
}

/** Where a picture of w x h sits in its frame and how the frame looks around it. */
export function frameLayout(w: number, h: number, frame: ImageFrame): FrameLayout {
  const M = Math.max(w, h);
  const p = framePadding(frame, w, h);
  const radius = Math.min(Math.max(0, frame.radius) * M, w / 2, h / 2);
  const s = clamp(frame.shadow, 0, 1);
  const shadow = s > 0 && p > 0 ? { color: `rgba(0, 0, 0, ${+(0.18 + 0.32 * s).toFixed(4)})`, blur: 0.05 * M * s, offsetY: 0.015 * M * s } : null;
  return { padding: p, radius, width: w + 2 * p, height: h + 2 * p, shadow };
}

export interface WatermarkPlacement {
  x: number;
  y: number;
  align: 'left' | 'center' | 'right';
  baseline: 'top' | 'middle' | 'bottom';
}

/** The anchor of a placed (not tiled) watermark on a canvas W x H, 3 % of the longer side in from the edges. */
export function watermarkPlacement(position: Exclude<WatermarkPosition, 'tile'>, W: number, H: number): WatermarkPlacement {
  const margin = 0.03 * Math.max(W, H);
  const v = position[0];
  const h = position[1];
  return {
    x: h === 'l' ? margin : h === 'r' ? W - margin : W / 2,
    y: v === 't' ? margin : v === 'b' ? H - margin : H / 2,
    align: h === 'l' ? 'left' : h === 'r' ? 'right' : 'center',
    baseline: v === 't' ? 'top' : v === 'b' ? 'bottom' : 'middle',
  };
}

/**
 * Text origins of a tiled watermark, relative to the canvas centre in the frame turned by -30 degrees:
 * rows 4 x size apart, columns text width + 3 x size apart, every other row shifted by half a column,
 * over a square of twice the canvas diagonal so that no corner stays bare.
 */
export function watermarkTiles(W: number, H: number, size: number, textWidth: number): [number, number][] {
  const half = Math.hypot(W, H);
  const row = 4 * size;
  const col = Math.max(1, textWidth + 3 * size);
  const out: [number, number][] = [];
  const rows = Math.ceil(half / row);
  const cols = Math.ceil(half / col) + 1;
  for (let r = -rows; r <= rows; r++) {
    const shift = r % 2 === 0 ? 0 : col / 2;
    for (let c = -cols; c <= cols; c++) out.push([c * col + shift - textWidth / 2, r * row]);
  }
  return out;
}
