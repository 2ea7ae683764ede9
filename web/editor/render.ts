// Turns an image edit into pixels: geometry, light and colour, marks; PNG in and out.
import { drawGradient, drawWallpaper } from './backdrops';
import { assetUrl, mkdir, readFile, removeQuietly, tempDir, writeFile, removeBackgroundPreview } from '../bindings';
import { blobOptions } from '../previews/sources';
import {
  adjustIsDefault,
  compactLayers,
  editedSize,
  framePadding,
  resizeResult,
  rotatedSize,
  shownCrop,
  watermarkIsBlank,
  type ImageEdit,
  type ImageFrame,
  type ImageLayers,
  type Mark,
  type Rect,
  type Size,
  type Watermark,
} from './edit';
import { coverFactor, frameLayout, MAX_RENDER_PIXELS, renderScale, watermarkPlacement, watermarkTiles } from './canvasLayout';
import { drawsMarksOver, flattensOnto, rendersInPage, sameFormatAsInput } from './editOutput';
import { applyAdjust, isLightColor } from './light';
import { arrowShape, obscureCell } from './marks';

export type Canvas = HTMLCanvasElement | OffscreenCanvas;
export type Ctx = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

export interface EditSource {
  image: CanvasImageSource;
  width: number;
  height: number;
}

export function makeCanvas(w: number, h: number): Canvas {
  const W = Math.max(1, Math.round(w));
  const H = Math.max(1, Math.round(h));
  if (typeof document !== 'undefined') {
    const c = document.createElement('canvas');
    c.width = W;
    c.height = H;
    return c;
  }
  return new OffscreenCanvas(W, H);
}

export function context2d(c: Canvas): Ctx {
  const ctx = c.getContext('2d') as Ctx | null;
  if (!ctx) throw 'Canvas rendering is not available in this browser.';
  return ctx;
}

const release = (c: Canvas) => {
  c.width = 0;
  c.height = 0;
};

const SANS = 'system-ui, -apple-system, "Segoe UI", Roboto, sans-serif';

/** Decodes a picture's bytes; `type` is needed for an SVG, which is never sniffed. */
export async function decodeImage(bytes: Uint8Array, type = ''): Promise<ImageBitmap> {
  const blob = new Blob([bytes as BlobPart], type ? { type } : {});
  try {
    return await createImageBitmap(blob);
  } catch {
    // createImageBitmap takes no SVG blob; an image element draws one.
    if (type === SVG_TYPE && typeof Image !== 'undefined') return decodeThroughElement(blob).catch(() => Promise.reject('This image could not be read.'));
    throw 'This image could not be read.';
  }
}

const SVG_TYPE = 'image/svg+xml';

async function decodeThroughElement(blob: Blob): Promise<ImageBitmap> {
  const url = URL.createObjectURL(blob);
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    return await createImageBitmap(img);
  } finally {
    URL.revokeObjectURL(url);
  }
}

/** The blob type a file's bytes need to decode, by its name. */
export const pictureTypeOf = (name: string) => blobOptions(name).type ?? '';

export async function encodeImage(c: Canvas, type: 'image/png' | 'image/jpeg', quality?: number): Promise<Uint8Array> {
  try {
    const blob =
      'convertToBlob' in c
        ? await c.convertToBlob({ type, quality })
        : await new Promise<Blob | null>((res) => (c as HTMLCanvasElement).toBlob(res, type, quality));
    if (!blob || blob.type !== type) throw new Error('not encoded');
    return new Uint8Array(await blob.arrayBuffer());
  } catch {
    throw 'The edited image could not be encoded.';
  }
}

export const encodePng = (c: Canvas) => encodeImage(c, 'image/png');

/** Geometry and adjustment: the picture turned, mirrored, straightened and cropped. */
export function renderBase(src: EditSource, edit: ImageEdit, maxEdge?: number): Canvas {
  const crop = shownCrop(edit, src.width, src.height);
  const shown = rotatedSize(src.width, src.height, edit.rotate);
  const scale = renderScale({ w: crop.w, h: crop.h }, framePadding(compactLayers(edit.layers)?.frame, crop.w, crop.h), maxEdge);
  const canvas = makeCanvas(crop.w * scale, crop.h * scale);
  const ctx = context2d(canvas);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  const straighten = edit.layers?.straighten ?? 0;
  ctx.scale(canvas.width / crop.w, canvas.height / crop.h);
  ctx.translate(-crop.x, -crop.y);
  ctx.translate(shown.w / 2, shown.h / 2);
  if (straighten) {
    ctx.rotate((straighten * Math.PI) / 180);
    const k = coverFactor(shown.w, shown.h, straighten);
    ctx.scale(k, k);
  }
  ctx.scale(edit.flipH ? -1 : 1, edit.flipV ? -1 : 1);
  ctx.rotate(((edit.rotate ?? 0) * Math.PI) / 180);
  ctx.drawImage(src.image, -src.width / 2, -src.height / 2, src.width, src.height);
  const adjust = edit.layers?.adjust;
  if (adjust && !adjustIsDefault(adjust)) {
    const data = ctx.getImageData(0, 0, canvas.width, canvas.height);
    applyAdjust(data.data, adjust);
    ctx.putImageData(data, 0, 0);
  }
  return canvas;
}

// ---- marks

export function markBox(m: Mark, w: number, h: number, measure?: (text: string, px: number) => number): Rect {
  const M = Math.max(w, h);
  switch (m.kind) {
    case 'arrow':
    case 'line':
      return { x: Math.min(m.x1, m.x2) * w, y: Math.min(m.y1, m.y2) * h, w: Math.abs(m.x2 - m.x1) * w, h: Math.abs(m.y2 - m.y1) * h };
    case 'pen':
    case 'highlight': {
      const xs = m.points.map((p) => p[0] * w);
      const ys = m.points.map((p) => p[1] * h);
      const x = Math.min(...xs);
      const y = Math.min(...ys);
      return { x, y, w: Math.max(...xs) - x, h: Math.max(...ys) - y };
    }
    case 'text': {
      const px = Math.max(4, m.size * M);
      const lines = (m.text || ' ').split('\n');
      const width = Math.max(...lines.map((l) => (measure ? measure(l, px) : l.length * px * 0.6)), px * 0.5);
      return { x: m.x * w, y: m.y * h, w: width, h: lines.length * px * 1.2 };
    }
    case 'step': {
      const r = Math.max(4, m.size * M);
      return { x: m.x * w - r, y: m.y * h - r, w: 2 * r, h: 2 * r };
    }
    default:
      return { x: m.x * w, y: m.y * h, w: m.w * w, h: m.h * h };
  }
}

export function measurer(ctx: Ctx) {
  return (text: string, px: number) => {
    ctx.save();
    ctx.font = `600 ${px}px ${SANS}`;
    const w = ctx.measureText(text).width;
    ctx.restore();
    return w;
  };
}

function withRotation(ctx: Ctx, m: Mark, box: Rect, draw: () => void) {
  const rot = 'rotation' in m ? m.rotation ?? 0 : 0;
  ctx.save();
  if (rot) {
    const cx = box.x + box.w / 2;
    const cy = box.y + box.h / 2;
    ctx.translate(cx, cy);
    ctx.rotate((rot * Math.PI) / 180);
    ctx.translate(-cx, -cy);
  }
  draw();
  ctx.restore();
}

function applyObscure(ctx: Ctx, m: Extract<Mark, { kind: 'blur' | 'pixelate' }>, W: number, H: number) {
  const b = markBox(m, W, H);
  const x = Math.max(0, Math.round(b.x));
  const y = Math.max(0, Math.round(b.y));
  const w = Math.min(W, Math.round(b.x + b.w)) - x;
  const h = Math.min(H, Math.round(b.y + b.h)) - y;
  const cell = obscureCell(m.kind, w, h, m.strength);
  if (cell === null) return;
  const small = makeCanvas(Math.max(1, Math.round(w / cell)), Math.max(1, Math.round(h / cell)));
  const sctx = context2d(small);
  sctx.imageSmoothingEnabled = true;
  sctx.drawImage(ctx.canvas as CanvasImageSource, x, y, w, h, 0, 0, small.width, small.height);
  withRotation(ctx, m, b, () => {
    ctx.beginPath();
    ctx.rect(b.x, b.y, b.w, b.h);
    ctx.clip();
    if (m.kind === 'pixelate') {
      ctx.imageSmoothingEnabled = false;
      ctx.drawImage(small as CanvasImageSource, x, y, w, h);
    } else {
      const big = makeCanvas(small.width * 4, small.height * 4);
      const bctx = context2d(big);
      bctx.imageSmoothingEnabled = true;
      bctx.drawImage(small as CanvasImageSource, 0, 0, big.width, big.height);
      ctx.imageSmoothingEnabled = true;
      ctx.drawImage(big as CanvasImageSource, x, y, w, h);
      release(big);
    }
  });
  release(small);
}

export function drawMark(ctx: Ctx, m: Mark, W: number, H: number, images?: Map<string, CanvasImageSource>) {
  const M = Math.max(W, H);
  ctx.save();
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  if (m.kind === 'arrow' || m.kind === 'line') {
    const stroke = Math.max(1, m.width * M);
    ctx.strokeStyle = m.color;
    ctx.fillStyle = m.color;
    ctx.lineWidth = stroke;
    const [x1, y1, x2, y2] = [m.x1 * W, m.y1 * H, m.x2 * W, m.y2 * H];
    const shape = m.kind === 'line' ? { shaft: [x1, y1, x2, y2], heads: [], lines: [] } : arrowShape(x1, y1, x2, y2, stroke, m.head);
    const seg = (s: number[]) => {
      ctx.beginPath();
      ctx.moveTo(s[0], s[1]);
      ctx.lineTo(s[2], s[3]);
      ctx.stroke();
    };
    seg(shape.shaft);
    shape.lines.forEach(seg);
    ctx.lineWidth = Math.max(1, stroke * 0.5);
    for (const tri of shape.heads) {
      ctx.beginPath();
      ctx.moveTo(tri[0][0], tri[0][1]);
      ctx.lineTo(tri[1][0], tri[1][1]);
      ctx.lineTo(tri[2][0], tri[2][1]);
      ctx.closePath();
      ctx.fill();
      ctx.stroke();
    }
  } else if (m.kind === 'rect' || m.kind === 'oval') {
    const b = markBox(m, W, H);
    withRotation(ctx, m, b, () => {
      ctx.strokeStyle = m.color;
      ctx.lineWidth = Math.max(1, m.width * M);
      ctx.beginPath();
      if (m.kind === 'rect') ctx.rect(b.x, b.y, b.w, b.h);
      else ctx.ellipse(b.x + b.w / 2, b.y + b.h / 2, b.w / 2, b.h / 2, 0, 0, Math.PI * 2);
      ctx.stroke();
    });
  } else if (m.kind === 'pen' || m.kind === 'highlight') {
    const stroke = Math.max(1, m.width * M);
    const pts = m.points.map(([x, y]) => [x * W, y * H]);
    ctx.strokeStyle = m.color;
    ctx.fillStyle = m.color;
    ctx.lineWidth = stroke;
    if (m.kind === 'highlight') {
      ctx.globalAlpha = 0.4;
      ctx.globalCompositeOperation = 'multiply';
      ctx.lineCap = 'butt';
    }
    if (pts.length === 1) {
      ctx.beginPath();
      ctx.arc(pts[0][0], pts[0][1], stroke / 2, 0, Math.PI * 2);
      ctx.fill();
    } else if (pts.length > 1) {
      ctx.beginPath();
      ctx.moveTo(pts[0][0], pts[0][1]);
      for (let i = 1; i < pts.length - 1; i++) {
        ctx.quadraticCurveTo(pts[i][0], pts[i][1], (pts[i][0] + pts[i + 1][0]) / 2, (pts[i][1] + pts[i + 1][1]) / 2);
      }
      const last = pts[pts.length - 1];
      ctx.lineTo(last[0], last[1]);
      ctx.stroke();
    }
  } else if (m.kind === 'text') {
    const px = Math.max(4, m.size * M);
    const b = markBox(m, W, H, measurer(ctx));
    withRotation(ctx, m, b, () => {
      ctx.font = `600 ${px}px ${SANS}`;
      ctx.textBaseline = 'top';
      ctx.lineWidth = Math.max(1, 0.08 * px);
      ctx.strokeStyle = isLightColor(m.color) ? 'rgba(0,0,0,0.55)' : 'rgba(255,255,255,0.85)';
      ctx.fillStyle = m.color;
      m.text.split('\n').forEach((line, i) => {
        ctx.strokeText(line, b.x, b.y + i * px * 1.2);
        ctx.fillText(line, b.x, b.y + i * px * 1.2);
      });
    });
  } else if (m.kind === 'step') {
    const r = Math.max(4, m.size * M);
    const b = markBox(m, W, H);
    withRotation(ctx, m, b, () => {
      const cx = m.x * W;
      const cy = m.y * H;
      ctx.beginPath();
      ctx.arc(cx, cy, r, 0, Math.PI * 2);
      ctx.fillStyle = m.color;
      ctx.fill();
      ctx.lineWidth = Math.max(1, 0.12 * r);
      ctx.strokeStyle = '#ffffff';
      ctx.stroke();
      ctx.font = `700 ${1.1 * r}px ${SANS}`;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillStyle = isLightColor(m.color) ? '#1d1d1f' : '#ffffff';
      ctx.fillText(String(m.n), cx, cy + 0.05 * r);
    });
  } else if (m.kind === 'image') {
    const img = images?.get(m.src);
    if (img) {
      const b = markBox(m, W, H);
      withRotation(ctx, m, b, () => ctx.drawImage(img, b.x, b.y, b.w, b.h));
    }
  }
  ctx.restore();
}

/** The marks drawn over the picture, in list order: all but blur and pixelate, which rework its pixels first. */
function drawCoveringMarks(ctx: Ctx, marks: Mark[], W: number, H: number, images?: Map<string, CanvasImageSource>) {
  for (const m of marks) if (m.kind !== 'blur' && m.kind !== 'pixelate') drawMark(ctx, m, W, H, images);
}

export interface LayerOptions {
  skipMarks?: boolean;
  skipFrame?: boolean;
  /** A mark left out while its text is typed over it. */
  hideMarkId?: string;
  flatten?: string;
  /** Loaded pictures by URL: picture marks and an own-picture backdrop ("img:{url}"). */
  images?: Map<string, CanvasImageSource>;
}

/** Draws the layers onto a copy of the base render. */
export function renderLayers(base: Canvas, edit: ImageEdit, opts: LayerOptions = {}): Canvas {
  const W = base.width;
  const H = base.height;
  const out = makeCanvas(W, H);
  const ctx = context2d(out);
  ctx.drawImage(base as CanvasImageSource, 0, 0);
  const layers = compactLayers(edit.layers) ?? {};
  const marks = opts.skipMarks ? [] : (layers.marks ?? []).filter((m) => m.id !== opts.hideMarkId);
  for (const m of marks) if (m.kind === 'blur' || m.kind === 'pixelate') applyObscure(ctx, m, W, H);
  if (layers.fill) paintBehind(ctx, layers.fill, W, H);
  drawCoveringMarks(ctx, marks, W, H, opts.images);
  if (layers.circle) {
    ctx.save();
    ctx.globalCompositeOperation = 'destination-in';
    ctx.beginPath();
    ctx.ellipse(W / 2, H / 2, W / 2, H / 2, 0, 0, Math.PI * 2);
    ctx.fill();
    ctx.restore();
  }
  let result = out;
  if (layers.frame && !opts.skipFrame) {
    result = renderFrame(out, layers.frame, opts.images);
    release(out);
  }
  if (layers.watermark) drawWatermark(context2d(result), layers.watermark, result.width, result.height);
  if (opts.flatten) paintBehind(context2d(result), opts.flatten, result.width, result.height);
  return result;
}

const BACKDROP_PLACEHOLDER = '#f5f5f7';

/** Paints a frame background over (0, 0, w, h). */
export function paintBackdrop(ctx: Ctx, background: string, w: number, h: number, images?: Map<string, CanvasImageSource>) {
  if (background === 'none') return;
  if (background.startsWith('wp:')) {
    if (drawWallpaper(ctx, background.slice(3), w, h)) return;
  } else if (background.startsWith('img:')) {
    const img = images?.get(background.slice(4)) as (CanvasImageSource & { width: number; height: number }) | undefined;
    ctx.save();
    if (img && img.width > 0 && img.height > 0) {
      const k = Math.max(w / img.width, h / img.height);
      ctx.imageSmoothingEnabled = true;
      ctx.imageSmoothingQuality = 'high';
      ctx.drawImage(img, (w - img.width * k) / 2, (h - img.height * k) / 2, img.width * k, img.height * k);
    } else {
      ctx.fillStyle = BACKDROP_PLACEHOLDER;
      ctx.fillRect(0, 0, w, h);
    }
    ctx.restore();
    return;
  } else if (drawGradient(ctx, background, w, h)) {
    return;
  }
  ctx.save();
  ctx.fillStyle = background;
  ctx.fillRect(0, 0, w, h);
  ctx.restore();
}

function roundedRect(ctx: Ctx, x: number, y: number, w: number, h: number, r: number) {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

/** The picture on its backdrop, with rounded corners and a shadow. */
export function renderFrame(picture: Canvas, frame: ImageFrame, images?: Map<string, CanvasImageSource>): Canvas {
  const w = picture.width;
  const h = picture.height;
  const layout = frameLayout(w, h, frame);
  const out = makeCanvas(layout.width, layout.height);
  const ctx = context2d(out);
  paintBackdrop(ctx, frame.background, out.width, out.height, images);
  let shaped: Canvas = picture;
  if (layout.radius > 0) {
    shaped = makeCanvas(w, h);
    const sctx = context2d(shaped);
    roundedRect(sctx, 0, 0, w, h, layout.radius);
    sctx.fillStyle = '#000';
    sctx.fill();
    sctx.globalCompositeOperation = 'source-in';
    sctx.drawImage(picture as CanvasImageSource, 0, 0);
  }
  ctx.save();
  if (layout.shadow) {
    ctx.shadowColor = layout.shadow.color;
    ctx.shadowBlur = layout.shadow.blur;
    ctx.shadowOffsetX = 0;
    ctx.shadowOffsetY = layout.shadow.offsetY;
  }
  ctx.drawImage(shaped as CanvasImageSource, layout.padding, layout.padding);
  ctx.restore();
  if (shaped !== picture) release(shaped);
  return out;
}

/** The watermark text, placed or tiled, over a W x H canvas. */
export function drawWatermark(ctx: Ctx, wm: Watermark, W: number, H: number) {
  if (watermarkIsBlank(wm)) return;
  const text = wm.text.trim();
  const M = Math.max(W, H);
  const size = Math.max(6, wm.size * M);
  ctx.save();
  ctx.globalAlpha = Math.min(1, Math.max(0.05, wm.opacity));
  ctx.font = `600 ${size}px ${SANS}`;
  ctx.fillStyle = wm.color;
  ctx.shadowColor = isLightColor(wm.color) ? 'rgba(0,0,0,0.35)' : 'rgba(255,255,255,0.35)';
  ctx.shadowBlur = 0.25 * size;
  if (wm.position === 'tile') {
    const textWidth = ctx.measureText(text).width;
    ctx.translate(W / 2, H / 2);
    ctx.rotate((-30 * Math.PI) / 180);
    ctx.textAlign = 'left';
    ctx.textBaseline = 'middle';
    for (const [x, y] of watermarkTiles(W, H, size, textWidth)) ctx.fillText(text, x, y);
  } else {
    const place = watermarkPlacement(wm.position, W, H);
    ctx.textAlign = place.align;
    ctx.textBaseline = place.baseline;
    ctx.fillText(text, place.x, place.y);
  }
  ctx.restore();
}

function paintBehind(ctx: Ctx, color: string, W: number, H: number) {
  ctx.save();
  ctx.globalCompositeOperation = 'destination-over';
  ctx.fillStyle = color;
  ctx.fillRect(0, 0, W, H);
  ctx.restore();
}

export function renderEdit(src: EditSource, edit: ImageEdit, opts: LayerOptions & { maxEdge?: number } = {}): Canvas {
  const base = renderBase(src, edit, opts.maxEdge);
  const out = renderLayers(base, edit, opts);
  release(base);
  return out;
}

// ---- files

const baseName = (p: string) => p.split('/').pop() ?? p;
const folderOf = (p: string) => p.slice(0, Math.max(1, p.lastIndexOf('/')));
const stemOf = (p: string) => baseName(p).replace(/\.[^.]*$/, '') || 'image';

/** Decodes a picture from a URL (object URLs of chosen backdrops and placed pictures). */
export async function decodeUrl(url: string): Promise<ImageBitmap> {
  try {
    return await createImageBitmap(await (await fetch(url)).blob());
  } catch {
    throw 'This image could not be read.';
  }
}

/** The pictures an edit's layers draw: placed pictures and an own-picture backdrop; ones that fail are left out. */
export async function loadLayerImages(edit: ImageEdit): Promise<Map<string, CanvasImageSource>> {
  const layers = compactLayers(edit.layers);
  const urls = new Set<string>();
  for (const m of layers?.marks ?? []) if (m.kind === 'image') urls.add(m.src);
  if (layers?.frame?.background.startsWith('img:')) urls.add(layers.frame.background.slice(4));
  const images = new Map<string, CanvasImageSource>();
  await Promise.all([...urls].map((u) => decodeUrl(u).then((img) => void images.set(u, img), () => {})));
  return images;
}

async function loadSource(inputPath: string, edit: ImageEdit): Promise<EditSource> {
  const picture = await decodeImage(await readFile(inputPath), pictureTypeOf(inputPath));
  if (!edit.removeBg) return { image: picture, width: picture.width, height: picture.height };
  const cutPath = await removeBackgroundPreview(inputPath);
  const cut = await decodeImage(await readFile(cutPath), 'image/png');
  return { image: cut, width: picture.width, height: picture.height };
}

export interface PreparedRequest {
  fields: Record<string, unknown>;
  cleanup: () => Promise<void>;
}

const noCleanup = async () => {};

/**
 * A picture's size as it shows (turned as its orientation says), from its header: an image element sizes itself
 * without decoding the pixels, and reads the file through the asset protocol rather than the bridge. Null when
 * the file is not reachable so.
 */
function pictureSize(inputPath: string): Promise<Size | null> {
  if (typeof Image === 'undefined' || pictureTypeOf(inputPath) === SVG_TYPE) return Promise.resolve(null);
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth > 0 && img.naturalHeight > 0 ? { w: img.naturalWidth, h: img.naturalHeight } : null);
    img.onerror = () => resolve(null);
    img.src = assetUrl(inputPath);
  });
}

async function decodedSize(inputPath: string): Promise<Size> {
  const picture = await decodeImage(await readFile(inputPath), pictureTypeOf(inputPath));
  const size = { w: picture.width, h: picture.height };
  picture.close();
  return size;
}

/** The request fields of the edits the back end makes itself. */
const backEndFields = (inputPath: string, edit: ImageEdit, outputDir?: string | null): Record<string, unknown> => ({
  inputPath,
  outputDir: outputDir ?? null,
  cropX: edit.cropX ?? null,
  cropY: edit.cropY ?? null,
  cropW: edit.cropW ?? null,
  cropH: edit.cropH ?? null,
  rotate: edit.rotate ?? null,
  flipH: edit.flipH ?? null,
  flipV: edit.flipV ?? null,
  removeBg: edit.removeBg ?? null,
});

async function workFolder(): Promise<{ folder: string; cleanup: () => Promise<void> }> {
  const root = `${(await tempDir()).replace(/\/+$/, '')}/plexiwander`;
  const folder = `${root}/edit-${Date.now()}-${Math.random().toString(36).slice(2, 8).padEnd(6, '0')}`;
  return { folder, cleanup: () => removeQuietly(folder) };
}

// The marks are found on a copy drawn at most this long a side, then drawn at full size over that box alone.
const PROBE_EDGE = 2048;

function drawOverlay(ctx: Ctx, layers: ImageLayers, W: number, H: number, images: Map<string, CanvasImageSource>) {
  drawCoveringMarks(ctx, layers.marks ?? [], W, H, images);
  if (layers.watermark) drawWatermark(ctx, layers.watermark, W, H);
}

/** The box of a W x H picture that the marks and the watermark draw on, padded past what a small copy shows; null when they draw nothing. */
function overlayBox(layers: ImageLayers, W: number, H: number, images: Map<string, CanvasImageSource>): Rect | null {
  const k = Math.min(1, PROBE_EDGE / Math.max(W, H));
  const probe = makeCanvas(Math.ceil(W * k), Math.ceil(H * k));
  const ctx = context2d(probe);
  ctx.scale(k, k);
  drawOverlay(ctx, layers, W, H, images);
  const { data, width, height } = ctx.getImageData(0, 0, probe.width, probe.height);
  release(probe);
  let [x0, y0, x1, y1] = [width, height, -1, -1];
  for (let y = 0; y < height; y++) {
    const row = y * width * 4;
    for (let x = 0; x < width; x++) {
      if (data[row + x * 4 + 3] === 0) continue;
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      y1 = y;
    }
  }
  if (x1 < 0) return null;
  // A probe pixel stands for 1/k picture pixels; soft edges fade out a little further than it shows.
  const pad = 2 * Math.ceil(1 / k) + 4;
  const left = Math.max(0, Math.floor(x0 / k) - pad);
  const top = Math.max(0, Math.floor(y0 / k) - pad);
  const right = Math.min(W, Math.ceil((x1 + 1) / k) + pad);
  const bottom = Math.min(H, Math.ceil((y1 + 1) / k) + pad);
  return { x: left, y: top, w: right - left, h: bottom - top };
}

/**
 * The edit as the back end's own crop, turn and resize plus a transparent PNG of the marks over the box they cover,
 * so the picture itself is never decoded or encoded here. Null when the marks' box is too large a canvas, or
 * nothing shows the picture's size.
 */
async function prepareMarksOver(inputPath: string, edit: ImageEdit, outputDir: string | null | undefined, known: Size | null): Promise<PreparedRequest | null> {
  const picture = known ?? (await pictureSize(inputPath));
  if (!picture) return null;
  const layers = compactLayers(edit.layers) ?? {};
  const crop = shownCrop(edit, picture.w, picture.h);
  const W = Math.round(crop.w);
  const H = Math.round(crop.h);
  const images = await loadLayerImages(edit);
  const box = overlayBox(layers, W, H, images);
  if (box && box.w * box.h > MAX_RENDER_PIXELS) return null;
  // The back end keeps every pixel: no canvas holds the whole picture, so the page's render cap does not apply.
  const size = resizeResult({ w: W, h: H }, edit.resize);
  const fields = backEndFields(inputPath, edit, outputDir);
  if (size) Object.assign(fields, { width: size.w, height: size.h });
  if (!box) return { fields, cleanup: noCleanup };
  const canvas = makeCanvas(box.w, box.h);
  const ctx = context2d(canvas);
  ctx.translate(-box.x, -box.y);
  drawOverlay(ctx, layers, W, H, images);
  const png = await encodePng(canvas);
  release(canvas);
  const { folder, cleanup } = await workFolder();
  try {
    await mkdir(folder);
    const file = `${folder}/marks.png`;
    await writeFile(file, png);
    return { fields: { ...fields, overlayPath: file, overlayLeft: box.x, overlayTop: box.y }, cleanup };
  } catch (err) {
    await cleanup();
    throw err;
  }
}

/**
 * How an edit reaches a conversion: as request fields, with the marks alone drawn here when that is all the edit
 * adds, or as a PNG of the whole edited picture drawn here. `size` is the picture's own (as it shows), when the
 * caller has it.
 */
export async function prepareImageEditRequest(
  inputPath: string,
  edit: ImageEdit,
  outputFormat: string,
  outputDir?: string | null,
  size?: Size | null,
): Promise<PreparedRequest> {
  if (!rendersInPage(edit, outputFormat)) {
    const fields = backEndFields(inputPath, edit, outputDir);
    if (edit.resize) {
      const picture = size ?? (await pictureSize(inputPath)) ?? (await decodedSize(inputPath));
      const resized = resizeResult(editedSize(edit, picture.w, picture.h), edit.resize);
      if (resized) Object.assign(fields, { width: resized.w, height: resized.h });
    }
    return { fields, cleanup: noCleanup };
  }
  if (drawsMarksOver(edit, inputPath, outputFormat)) {
    const prepared = await prepareMarksOver(inputPath, edit, outputDir, size ?? null);
    if (prepared) return prepared;
  }
  const src = await loadSource(inputPath, edit);
  const flatten = flattensOnto(outputFormat) ? compactLayers(edit.layers)?.fill ?? '#ffffff' : undefined;
  const canvas = renderEdit(src, edit, { flatten, images: await loadLayerImages(edit) });
  const png = await encodePng(canvas);
  const resized = resizeResult({ w: canvas.width, h: canvas.height }, edit.resize);
  release(canvas);
  const { folder, cleanup } = await workFolder();
  try {
    await mkdir(folder);
    const file = `${folder}/${stemOf(inputPath)}.png`;
    await writeFile(file, png);
    const fields: Record<string, unknown> = {
      inputPath: file,
      outputDir: outputDir ?? folderOf(inputPath),
      cropX: null,
      cropY: null,
      cropW: null,
      cropH: null,
      rotate: null,
      flipH: null,
      flipV: null,
      removeBg: null,
      // The drawing stands for the photo: a JPEG keeps its camera and location data.
      metadataFrom: inputPath,
    };
    if (resized) Object.assign(fields, { width: resized.w, height: resized.h });
    if (sameFormatAsInput(inputPath, outputFormat)) fields.autoOverwrite = false;
    return { fields, cleanup };
  } catch (err) {
    await cleanup();
    throw err;
  }
}

/** PNG bytes of the fully edited picture at its final size. */
export function renderEditedPng(inputPath: string, edit: ImageEdit): Promise<Uint8Array> {
  return renderEditedBytes(inputPath, edit, 'png');
}

/** The fully edited picture at its final size; JPEG has no see-through parts, so it lies on the fill or white. */
export async function renderEditedBytes(inputPath: string, edit: ImageEdit, format: 'png' | 'jpeg', quality = 0.92): Promise<Uint8Array> {
  const src = await loadSource(inputPath, edit);
  const flatten = format === 'jpeg' ? compactLayers(edit.layers)?.fill ?? '#ffffff' : undefined;
  const canvas = renderEdit(src, edit, { flatten, images: await loadLayerImages(edit) });
  const type = format === 'jpeg' ? 'image/jpeg' : 'image/png';
  const size = resizeResult({ w: canvas.width, h: canvas.height }, edit.resize);
  if (!size) {
    const bytes = await encodeImage(canvas, type, format === 'jpeg' ? quality : undefined);
    release(canvas);
    return bytes;
  }
  let scaled: Canvas;
  try {
    scaled = makeCanvas(size.w, size.h);
    const ctx = context2d(scaled);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(canvas as CanvasImageSource, 0, 0, size.w, size.h);
  } catch {
    throw 'The picture could not be drawn.';
  } finally {
    release(canvas);
  }
  const bytes = await encodeImage(scaled, type, format === 'jpeg' ? quality : undefined);
  release(scaled);
  return bytes;
}
