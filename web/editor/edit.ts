// Image edit records and the transforms that keep them: the crop, turns and flips, the resize, the layers,
// and the record a staged file carries; no canvas here, so it all runs under Vitest.

export type ArrowHead = 'bold' | 'line' | 'double';

interface MarkBase {
  id: string;
}
export interface SegmentMark extends MarkBase {
  kind: 'arrow' | 'line';
  color: string;
  width: number;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  head?: ArrowHead;
}
export interface BoxMark extends MarkBase {
  kind: 'rect' | 'oval';
  color: string;
  width: number;
  x: number;
  y: number;
  w: number;
  h: number;
  rotation?: number;
}
export interface TextMark extends MarkBase {
  kind: 'text';
  color: string;
  size: number;
  x: number;
  y: number;
  text: string;
  rotation?: number;
}
export interface StepMark extends MarkBase {
  kind: 'step';
  color: string;
  size: number;
  x: number;
  y: number;
  n: number;
  rotation?: number;
}
export interface StrokeMark extends MarkBase {
  kind: 'pen' | 'highlight';
  color: string;
  width: number;
  points: [number, number][];
}
export interface ObscureMark extends MarkBase {
  kind: 'blur' | 'pixelate';
  x: number;
  y: number;
  w: number;
  h: number;
  strength: number;
  rotation?: number;
}
export interface ImageMark extends MarkBase {
  kind: 'image';
  src: string;
  x: number;
  y: number;
  w: number;
  h: number;
  rotation?: number;
}
export type Mark = SegmentMark | BoxMark | TextMark | StepMark | StrokeMark | ObscureMark | ImageMark;
export type MarkKind = Mark['kind'];

export interface Adjust {
  brightness?: number;
  contrast?: number;
  saturation?: number;
  warmth?: number;
  mono?: boolean;
  gains?: [number, number, number];
  levels?: [number, number];
}

export interface ImageFrame {
  /** Fraction of the picture's longer side, 0 to 0.25. */
  padding: number;
  /** "wp:{wallpaper}", "img:{object URL}", a gradient preset name, "none" or a CSS colour. */
  background: string;
  /** Corner radius as a fraction of the longer side, 0 to 0.1. */
  radius: number;
  shadow: number;
}

export type WatermarkPosition = 'tl' | 'tc' | 'tr' | 'ml' | 'mc' | 'mr' | 'bl' | 'bc' | 'br' | 'tile';

export interface Watermark {
  text: string;
  position: WatermarkPosition;
  opacity: number;
  /** Fraction of the longer side of the framed picture. */
  size: number;
  color: string;
}

export const DEFAULT_FRAME: ImageFrame = { padding: 0.08, background: 'wp:tide', radius: 0.025, shadow: 0.5 };
export const DEFAULT_WATERMARK: Watermark = { text: '', position: 'br', opacity: 0.6, size: 0.035, color: '#ffffff' };
export const WATERMARK_MAX_LENGTH = 120;

export interface ImageLayers {
  straighten?: number;
  circle?: boolean;
  adjust?: Adjust;
  marks?: Mark[];
  fill?: string;
  frame?: ImageFrame;
  watermark?: Watermark;
}

export type ResizeChoice = { percent: number } | { width: number; height: number; keepShape: boolean };

export interface ImageEdit {
  cropX?: number;
  cropY?: number;
  cropW?: number;
  cropH?: number;
  rotate?: 0 | 90 | 180 | 270;
  flipH?: boolean;
  flipV?: boolean;
  removeBg?: boolean;
  resize?: ResizeChoice;
  layers?: ImageLayers;
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}
export interface Size {
  w: number;
  h: number;
}

export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
export const clamp01 = (v: number) => clamp(v, 0, 1);

export function randomId(): string {
  let id = '';
  for (let i = 0; i < 8; i++) id += Math.floor(Math.random() * 36).toString(36);
  return id;
}

// ---- geometry: stored pixels <-> what the user sees after rotation and flips

export function rotatedSize(w: number, h: number, rotate = 0): Size {
  return rotate === 90 || rotate === 270 ? { w: h, h: w } : { w, h };
}

type Geometry = Pick<ImageEdit, 'rotate' | 'flipH' | 'flipV'>;

/** A point of the stored picture as it lands after the clockwise rotation and then the flips. */
export function storedToShown(px: number, py: number, w: number, h: number, g: Geometry): [number, number] {
  const r = g.rotate ?? 0;
  let x = px;
  let y = py;
  if (r === 90) [x, y] = [h - py, px];
  else if (r === 180) [x, y] = [w - px, h - py];
  else if (r === 270) [x, y] = [py, w - px];
  const s = rotatedSize(w, h, r);
  if (g.flipH) x = s.w - x;
  if (g.flipV) y = s.h - y;
  return [x, y];
}

export function shownToStored(sx: number, sy: number, w: number, h: number, g: Geometry): [number, number] {
  const r = g.rotate ?? 0;
  const s = rotatedSize(w, h, r);
  let x = g.flipH ? s.w - sx : sx;
  let y = g.flipV ? s.h - sy : sy;
  if (r === 90) [x, y] = [y, h - x];
  else if (r === 180) [x, y] = [w - x, h - y];
  else if (r === 270) [x, y] = [w - y, x];
  return [x, y];
}

function mapRect(r: Rect, f: (x: number, y: number) => [number, number]): Rect {
  const [ax, ay] = f(r.x, r.y);
  const [bx, by] = f(r.x + r.w, r.y + r.h);
  return { x: Math.min(ax, bx), y: Math.min(ay, by), w: Math.abs(bx - ax), h: Math.abs(by - ay) };
}

/** The crop as the user sees it, in shown pixels; the whole frame when there is none. */
export function shownCrop(edit: ImageEdit, w: number, h: number): Rect {
  if (edit.cropW === undefined || edit.cropH === undefined) {
    const s = rotatedSize(w, h, edit.rotate);
    return { x: 0, y: 0, w: s.w, h: s.h };
  }
  const r = { x: edit.cropX ?? 0, y: edit.cropY ?? 0, w: edit.cropW, h: edit.cropH };
  return mapRect(r, (x, y) => storedToShown(x, y, w, h, edit));
}

/** Sets the crop from a rectangle drawn on the shown picture; a crop of the whole frame is no crop. */
export function withShownCrop(edit: ImageEdit, shown: Rect | null, w: number, h: number): ImageEdit {
  const next: ImageEdit = { ...edit };
  delete next.cropX;
  delete next.cropY;
  delete next.cropW;
  delete next.cropH;
  if (!shown) return next;
  const r = mapRect(shown, (x, y) => shownToStored(x, y, w, h, edit));
  const x = clamp(Math.round(r.x), 0, w - 1);
  const y = clamp(Math.round(r.y), 0, h - 1);
  const cw = clamp(Math.round(r.x + r.w) - x, 1, w - x);
  const ch = clamp(Math.round(r.y + r.h) - y, 1, h - y);
  if (x === 0 && y === 0 && cw === w && ch === h) return next;
  return { ...next, cropX: x, cropY: y, cropW: cw, cropH: ch };
}

/** Quarter turn of the shown picture; the stored crop keeps the same part of the picture. */
export function rotateBy(edit: ImageEdit, quarterTurns: 1 | -1): ImageEdit {
  const r = (((edit.rotate ?? 0) + quarterTurns * 90 + 360) % 360) as 0 | 90 | 180 | 270;
  const next: ImageEdit = { ...edit, rotate: r };
  // Turning a mirrored picture equals turning first and mirroring along the other axis.
  delete next.flipH;
  delete next.flipV;
  if (edit.flipV) next.flipH = true;
  if (edit.flipH) next.flipV = true;
  if (!next.rotate) delete next.rotate;
  return next;
}

export function flip(edit: ImageEdit, axis: 'h' | 'v'): ImageEdit {
  const next: ImageEdit = { ...edit };
  const key = axis === 'h' ? 'flipH' : 'flipV';
  if (edit[key]) delete next[key];
  else next[key] = true;
  return next;
}

/** The resize result, or null when the size stays. */
export function resizeResult(base: Size, choice: ResizeChoice | undefined): Size | null {
  if (!choice) return null;
  let w: number;
  let h: number;
  if ('percent' in choice) {
    if (choice.percent === 100) return null;
    w = (base.w * choice.percent) / 100;
    h = (base.h * choice.percent) / 100;
  } else if (choice.keepShape) {
    const k = Math.min(choice.width / base.w, choice.height / base.h);
    w = base.w * k;
    h = base.h * k;
  } else {
    w = choice.width;
    h = choice.height;
  }
  const out = { w: clamp(Math.round(w), 1, 8 * base.w), h: clamp(Math.round(h), 1, 8 * base.h) };
  return out.w === base.w && out.h === base.h ? null : out;
}

/** Frame padding in pixels around a picture of the given size. */
export const framePadding = (frame: ImageFrame | undefined, w: number, h: number) => (frame ? Math.round(frame.padding * Math.max(w, h)) : 0);

/** Edited size before resize: the cropped size plus the frame's padding on each side. */
export function editedSize(edit: ImageEdit, w: number, h: number): Size {
  const c = shownCrop(edit, w, h);
  const cw = Math.round(c.w);
  const ch = Math.round(c.h);
  const p = framePadding(edit.layers?.frame, cw, ch);
  return { w: cw + 2 * p, h: ch + 2 * p };
}

export const sameFrame = (a: ImageFrame, b: ImageFrame) => a.padding === b.padding && a.background === b.background && a.radius === b.radius && a.shadow === b.shadow;

export const watermarkIsBlank = (w: Watermark | undefined) => !w || w.text.trim() === '';

// ---- layers

export function adjustIsDefault(a: Adjust | undefined): boolean {
  if (!a) return true;
  const g = a.gains ?? [1, 1, 1];
  const l = a.levels ?? [0, 1];
  return (
    !a.brightness && !a.contrast && !a.saturation && !a.warmth && !a.mono &&
    g[0] === 1 && g[1] === 1 && g[2] === 1 && l[0] === 0 && l[1] === 1
  );
}

/** Keeps only members that differ from the default; undefined when nothing is left. */
export function compactLayers(l: ImageLayers | undefined): ImageLayers | undefined {
  if (!l) return undefined;
  const out: ImageLayers = {};
  if (l.straighten) out.straighten = l.straighten;
  if (l.circle) out.circle = true;
  if (!adjustIsDefault(l.adjust)) out.adjust = l.adjust;
  if (l.marks && l.marks.length) out.marks = l.marks;
  if (l.fill) out.fill = l.fill;
  if (l.frame) out.frame = l.frame;
  if (!watermarkIsBlank(l.watermark)) out.watermark = l.watermark;
  return Object.keys(out).length ? out : undefined;
}

export function withMarks(edit: ImageEdit, marks: Mark[]): ImageEdit {
  const layers = compactLayers({ ...edit.layers, marks });
  const next: ImageEdit = { ...edit };
  if (layers) next.layers = layers;
  else delete next.layers;
  return next;
}

export const hasLayers = (edit: ImageEdit) => compactLayers(edit.layers) !== undefined;

// ---- the edit a staged file carries

/** The fields of a staged file that hold its image edit. */
export interface ImageEditFields {
  cropX?: number; cropY?: number; cropW?: number; cropH?: number; rotate?: number; flipH?: boolean; flipV?: boolean; removeBg?: boolean;
  imageLayers?: ImageLayers | null; imageResize?: ResizeChoice | null;
}

/** The edit kept on a converter entry, under that entry's keys, as an edit record. */
export function imageEditOfEntry(e: ImageEditFields): ImageEdit {
  const edit: ImageEdit = {};
  if (e.cropW !== undefined && e.cropH !== undefined) Object.assign(edit, { cropX: e.cropX ?? 0, cropY: e.cropY ?? 0, cropW: e.cropW, cropH: e.cropH });
  if (e.rotate === 90 || e.rotate === 180 || e.rotate === 270) edit.rotate = e.rotate;
  if (e.flipH) edit.flipH = true;
  if (e.flipV) edit.flipV = true;
  if (e.removeBg) edit.removeBg = true;
  if (e.imageResize) edit.resize = e.imageResize;
  const layers = compactLayers(e.imageLayers ?? undefined);
  if (layers) edit.layers = layers;
  return edit;
}
