// The sizes photos are worked on at: analysis at most 2,400 pixels on the longer side, the light
// estimate on a copy of at most 320.

export const ANALYSIS_EDGE = 2400;
export const LIGHT_EDGE = 320;

/** The size that fits `w` × `h` within `maxEdge` on its longer side, keeping its shape; never larger. */
export function fittedSize(w: number, h: number, maxEdge: number): [number, number] {
  const k = Math.min(1, maxEdge / Math.max(w, h));
  return [Math.max(1, Math.round(w * k)), Math.max(1, Math.round(h * k))];
}

type Source = CanvasImageSource & { width: number; height: number };

/** A copy of a picture scaled down (with high-quality smoothing) to fit within `maxEdge`. */
export function fitWithin(source: Source, maxEdge: number): HTMLCanvasElement | OffscreenCanvas {
  const [w, h] = fittedSize(source.width, source.height, maxEdge);
  const canvas = typeof document !== 'undefined' ? Object.assign(document.createElement('canvas'), { width: w, height: h }) : new OffscreenCanvas(w, h);
  const ctx = canvas.getContext('2d') as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
  if (!ctx) throw new Error('Canvas rendering is not available in this browser.');
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(source, 0, 0, w, h);
  return canvas;
}
