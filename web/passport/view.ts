// Drawing a photo into the document's frame through a view, and the pictures the tool works on.
import { context2d, makeCanvas, type Canvas } from '../editor/render';
import type { DocumentSpec } from './document';
import type { View } from './framing';
import { applyLight, type Light } from './light';
import type { Pixels } from './measure';

type Ctx = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

export const basicZoom = (doc: DocumentSpec, w: number, h: number) => Math.max(doc.widthMm / w, doc.heightMm / h);

/** The photo's centre column, a little above its middle, at the basic zoom, unturned. */
export function basicView(doc: DocumentSpec, w: number, h: number): View {
  const zoom = basicZoom(doc, w, h);
  return { x: w / 2, y: Math.min(h / 2, 0.42 * h + (doc.heightMm / zoom) * 0.1), zoom, rot: 0 };
}

/** Fills `outW` × `outH` with `background` and draws `picture` through the view. */
export function drawView(ctx: Ctx, picture: CanvasImageSource, view: View, doc: DocumentSpec, outW: number, outH: number, background: string): void {
  ctx.save();
  ctx.fillStyle = background;
  ctx.fillRect(0, 0, outW, outH);
  const scale = view.zoom * (outW / doc.widthMm);
  ctx.translate(outW / 2, outH / 2);
  ctx.rotate((view.rot * Math.PI) / 180);
  ctx.scale(scale, scale);
  ctx.translate(-view.x, -view.y);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(picture, 0, 0);
  ctx.restore();
}

export function renderView(picture: CanvasImageSource, view: View, doc: DocumentSpec, outW: number, outH: number, background: string): Canvas {
  const c = makeCanvas(outW, outH);
  drawView(context2d(c), picture, view, doc, outW, outH, background);
  return c;
}

export function pixelsOf(c: Canvas): Pixels {
  const ctx = (c.getContext as (id: '2d', o: object) => Ctx | null).call(c, '2d', { willReadFrequently: true });
  if (!ctx) throw new Error('Canvas rendering is not available in this browser.');
  return ctx.getImageData(0, 0, c.width, c.height);
}

/** A copy of a picture at `w` × `h`. */
export function copyAt(source: CanvasImageSource, w: number, h: number): Canvas {
  const c = makeCanvas(w, h);
  const ctx = context2d(c);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(source, 0, 0, w, h);
  return c;
}

/** Below this opacity a pixel is the wall: the background reaches through it. */
const SEE_THROUGH = 64;

/**
 * The pixels the background reaches from the photo's top and side edges through see-through
 * pixels (1 where it does): the wall between the neck and a shoulder is among them, a hole in the
 * clothes is not.
 */
function reachedByBackground(cutout: Pixels): Uint8Array {
  const { width: W, height: H, data } = cutout;
  const reached = new Uint8Array(W * H);
  const stack: number[] = [];
  const visit = (i: number) => {
    if (!reached[i] && data[i * 4 + 3] < SEE_THROUGH) {
      reached[i] = 1;
      stack.push(i);
    }
  };
  for (let x = 0; x < W; x++) visit(x);
  for (let y = 0; y < H; y++) visit(y * W), visit(y * W + W - 1);
  while (stack.length) {
    const i = stack.pop()!;
    const x = i % W;
    if (x > 0) visit(i - 1);
    if (x < W - 1) visit(i + 1);
    if (i >= W) visit(i - W);
    if (i < W * (H - 1)) visit(i + W);
  }
  return reached;
}

/**
 * The cut-out made whole below the chin (every pixel between a row's first and last solid pixel
 * becomes opaque, so clothes keep no holes, unless the background reaches it, as beside the neck),
 * coloured with the photo's own pixels, keeping its opacity. Its edges keep the cut-out's colours:
 * there the photo's pixels hold some of the old wall, which showed as a grey line along the
 * shoulders on the new background. Both at the photo's size.
 */
export function closeCutout(photo: Pixels, cutout: Pixels, chin: number): Pixels {
  const { width: W, height: H } = photo;
  const out = new Uint8ClampedArray(photo.data);
  for (let i = 0; i < W * H; i++) {
    const a = cutout.data[i * 4 + 3];
    out[i * 4 + 3] = a;
    if (a > 0 && a < 255) for (let c = 0; c < 3; c++) out[i * 4 + c] = cutout.data[i * 4 + c];
  }
  const reached = reachedByBackground(cutout);
  for (let y = Math.max(0, Math.floor(chin)); y < H; y++) {
    let first = -1;
    let last = -1;
    for (let x = 0; x < W; x++)
      if (out[(y * W + x) * 4 + 3] >= 160) {
        if (first < 0) first = x;
        last = x;
      }
    for (let x = first; first >= 0 && x <= last; x++) if (!reached[y * W + x]) out[(y * W + x) * 4 + 3] = 255;
  }
  return { width: W, height: H, data: out };
}

export function canvasOf(p: Pixels): Canvas {
  const c = makeCanvas(p.width, p.height);
  context2d(c).putImageData(new ImageData(p.data as Uint8ClampedArray<ArrayBuffer>, p.width, p.height), 0, 0);
  return c;
}

/** A copy of a picture with the light applied. */
export function lit(source: Canvas, light: Light): Canvas {
  const p = pixelsOf(source);
  const data = new Uint8ClampedArray(p.data);
  applyLight(data, light);
  return canvasOf({ width: p.width, height: p.height, data });
}
