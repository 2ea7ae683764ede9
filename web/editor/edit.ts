// Image edit records and the geometry around them; no canvas here, so it all runs under Vitest.
import { hasTrait, sameFormat } from '../common/formats';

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

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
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

export const sameFrame = (a: ImageFrame, b: ImageFrame) => a.padding === b.padding && a.background === b.background && a.radius === b.radius && a.shadow === b.shadow;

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

/** True when the edit must be drawn in the page instead of being sent as request fields. */
export function rendersInPage(edit: ImageEdit, outputFormat: string): boolean {
  if (hasLayers(edit)) return true;
  const geometry = edit.cropW !== undefined || !!edit.rotate || !!edit.flipH || !!edit.flipV;
  return geometry && tracedOrRead(outputFormat);
}

// Outputs the picture is traced or read into, not drawn into.
const tracedOrRead = (outputFormat: string) => {
  const output = outputFormat.toLowerCase();
  return output === 'svg' || hasTrait(output, 'ocrOutput');
};

export const flattensOnto = (outputFormat: string) => hasTrait(outputFormat.toLowerCase(), 'opaque');

const jpegFamily = (ext: string) => (sameFormat(ext, 'jpg') ? 'jpg' : ext);
const extensionOf = (path: string) => (path.split('/').pop() ?? '').split('.').slice(1).pop()?.toLowerCase() ?? '';

// Marks that read the pixels under them, or blend with them other than by covering them.
const PIXEL_MARKS = new Set<MarkKind>(['blur', 'pixelate', 'highlight']);

/**
 * Whether the back end can draw an edit from its marks alone, laid over the picture it crops and turns itself:
 * marks that only cover what is under them, and a watermark, with nothing that changes the picture's own pixels.
 * A fill or a flattened output changes only see-through pixels, which a JPEG without its background removed has none of.
 */
export function drawsMarksOver(edit: ImageEdit, inputPath: string, outputFormat: string): boolean {
  const layers = compactLayers(edit.layers);
  if (!layers || layers.straighten || layers.circle || layers.adjust || layers.frame) return false;
  if (layers.marks?.some((m) => PIXEL_MARKS.has(m.kind))) return false;
  const ext = extensionOf(inputPath);
  if (!hasTrait(ext, 'marksLaidOver') || tracedOrRead(outputFormat)) return false;
  const opaque = jpegFamily(ext) === 'jpg' && !edit.removeBg;
  return opaque || (!layers.fill && !flattensOnto(outputFormat));
}

export function sameFormatAsInput(inputPath: string, outputFormat: string): boolean {
  const ext = extensionOf(inputPath);
  return ext !== '' && jpegFamily(ext) === jpegFamily(outputFormat.toLowerCase());
}

// ---- light and colour

/** Per-channel lookup tables for brightness, contrast, warmth, gains and levels. */
export function adjustTables(a: Adjust): [Uint8Array, Uint8Array, Uint8Array] {
  const b = (a.brightness ?? 0) / 100;
  const c = (a.contrast ?? 0) / 100;
  const w = (a.warmth ?? 0) / 50;
  const gains = a.gains ?? [1, 1, 1];
  const [black, white] = a.levels ?? [0, 1];
  const tint = [1 + 0.12 * w, 1, 1 - 0.12 * w];
  const gamma = Math.pow(0.55, b);
  return [0, 1, 2].map((ch) => {
    const t = new Uint8Array(256);
    for (let v = 0; v < 256; v++) {
      let x = clamp01((v / 255) * gains[ch] * tint[ch]);
      x = white > black ? clamp01((x - black) / (white - black)) : x;
      x = Math.pow(x, gamma);
      x = x + 0.9 * c * (x - 0.5) * x * (1 - x) * 2;
      t[v] = Math.round(clamp01(x) * 255);
    }
    return t;
  }) as [Uint8Array, Uint8Array, Uint8Array];
}

/** Applies the adjustment in place to RGBA pixels. */
export function applyAdjust(px: Uint8ClampedArray | Uint8Array, a: Adjust): void {
  const [tr, tg, tb] = adjustTables(a);
  const s = a.mono ? 0 : 1 + (a.saturation ?? 0) / 100;
  for (let i = 0; i < px.length; i += 4) {
    let r = tr[px[i]];
    let g = tg[px[i + 1]];
    let b = tb[px[i + 2]];
    if (s !== 1) {
      const l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
      r = l + (r - l) * s;
      g = l + (g - l) * s;
      b = l + (b - l) * s;
    }
    px[i] = clamp(Math.round(r), 0, 255);
    px[i + 1] = clamp(Math.round(g), 0, 255);
    px[i + 2] = clamp(Math.round(b), 0, 255);
  }
}

/** Cell size of a blur or pixelate box; null when the box is too small to touch. */
export function obscureCell(kind: 'blur' | 'pixelate', w: number, h: number, strength: number): number | null {
  if (w < 2 || h < 2) return null;
  const s = clamp(strength, 1, 100) / 100;
  const l = Math.max(w, h);
  return kind === 'pixelate' ? Math.max(3, l * (0.02 + 0.12 * s)) : Math.max(2, l * (0.008 + 0.09 * s));
}

export function isLightColor(color: string): boolean {
  const m = /^#([0-9a-f]{6})$/i.exec(color.trim());
  if (!m) return false;
  const n = parseInt(m[1], 16);
  return 0.2126 * (n >> 16) + 0.7152 * ((n >> 8) & 255) + 0.0722 * (n & 255) > 160;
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

// ---- markup sizes and preferences

export const SIZE_BASE = { stroke: 0.008, highlight: 0.03, text: 0.04, step: 0.026 } as const;

function baseOf(kind: MarkKind): number {
  if (kind === 'highlight') return SIZE_BASE.highlight;
  if (kind === 'text') return SIZE_BASE.text;
  if (kind === 'step') return SIZE_BASE.step;
  return SIZE_BASE.stroke;
}

export const markSizeFor = (kind: MarkKind, percent: number) => (baseOf(kind) * percent) / 100;

export function sizePercentOf(mark: Mark): number | null {
  if ('size' in mark) return (mark.size / baseOf(mark.kind)) * 100;
  if ('width' in mark) return (mark.width / baseOf(mark.kind)) * 100;
  return null;
}

export interface MarkupPrefs {
  color: string;
  highlightColor: string;
  size: number;
  strength: number;
  arrowHead: ArrowHead;
}

export const DEFAULT_PREFS: MarkupPrefs = { color: '#E44234', highlightColor: '#FFCD45', size: 175, strength: 60, arrowHead: 'bold' };

const HEX = /^#[0-9a-fA-F]{6}$/;

export function readPrefs(raw: unknown): MarkupPrefs {
  const p: MarkupPrefs = { ...DEFAULT_PREFS };
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return p;
  const r = raw as Record<string, unknown>;
  if (typeof r.color === 'string' && HEX.test(r.color)) p.color = r.color;
  if (typeof r.highlightColor === 'string' && HEX.test(r.highlightColor)) p.highlightColor = r.highlightColor;
  if (typeof r.size === 'number' && Number.isFinite(r.size)) p.size = clamp(r.size, 25, 400);
  if (typeof r.strength === 'number' && Number.isFinite(r.strength)) p.strength = clamp(r.strength, 1, 100);
  if (r.arrowHead === 'bold' || r.arrowHead === 'line' || r.arrowHead === 'double') p.arrowHead = r.arrowHead;
  return p;
}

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

// ---- undo history

export const HISTORY_LIMIT = 200;
export const COALESCE_MS = 700;

export class History<T> {
  private entries: T[];
  private index = 0;
  private lastKey: string | null = null;
  private lastAt = -Infinity;
  constructor(initial: T, private readonly now: () => number = () => Date.now()) {
    this.entries = [initial];
  }

  get current(): T {
    return this.entries[this.index];
  }

  /**
   * A change with the same coalescing key as the one before, less than 700 ms after it, replaces it
   * (a slider drag is one step); with `join` the same key replaces it however long ago (a new text and
   * the words typed into it). The first state is never replaced. The oldest states drop off past 200.
   */
  commit(next: T, key?: string, join = false): void {
    const at = this.now();
    const coalesce = key !== undefined && key === this.lastKey && (join || at - this.lastAt < COALESCE_MS) && this.index > 0;
    this.entries = this.entries.slice(0, this.index + 1);
    if (coalesce) {
      this.entries[this.index] = next;
    } else {
      this.entries.push(next);
      this.index++;
      if (this.entries.length > HISTORY_LIMIT) {
        this.entries.splice(0, this.entries.length - HISTORY_LIMIT);
        this.index = this.entries.length - 1;
      }
    }
    this.lastKey = key ?? null;
    this.lastAt = at;
  }
  undo(): boolean {
    return this.move(-1);
  }
  redo(): boolean {
    return this.move(1);
  }
  private move(step: number): boolean {
    const to = this.index + step;
    if (to < 0 || to >= this.entries.length) return false;
    this.index = to;
    this.lastKey = null;
    return true;
  }
  get canUndo() {
    return this.index > 0;
  }
  get canRedo() {
    return this.index < this.entries.length - 1;
  }
  get length() {
    return this.entries.length;
  }
}

// ---- crop aspect choices and marks that follow the crop

export type AspectChoice = 'free' | 'square' | 'circle' | '4:3' | '3:2' | '16:9' | '3:4' | '2:3' | '9:16' | 'custom';

export const ASPECT_CHOICES: { id: AspectChoice; label: string }[] = [
  { id: 'free', label: 'Free' },
  { id: 'square', label: 'Square' },
  { id: 'circle', label: 'Circle' },
  { id: '4:3', label: '4:3' },
  { id: '3:2', label: '3:2' },
  { id: '16:9', label: '16:9' },
  { id: '3:4', label: '3:4' },
  { id: '2:3', label: '2:3' },
  { id: '9:16', label: '9:16' },
  { id: 'custom', label: 'Custom' },
];

/** Width over height of an aspect choice; null for Free. */
export function aspectRatio(choice: AspectChoice, custom: [number, number] = [5, 4]): number | null {
  if (choice === 'free') return null;
  if (choice === 'square' || choice === 'circle') return 1;
  if (choice === 'custom') return clamp(Math.round(custom[0]), 1, 100) / clamp(Math.round(custom[1]), 1, 100);
  const [a, b] = choice.split(':').map(Number);
  return a / b;
}

/** The crop an aspect choice sets on a frame: the whole frame for Free, else centred, 90 % wide, fitted. */
export function aspectCrop(choice: AspectChoice, frame: Size, custom?: [number, number]): Rect {
  const ratio = aspectRatio(choice, custom);
  if (ratio === null) return { x: 0, y: 0, w: frame.w, h: frame.h };
  let w = 0.9 * frame.w;
  let h = w / ratio;
  if (h > frame.h) {
    h = frame.h;
    w = h * ratio;
  }
  return { x: (frame.w - w) / 2, y: (frame.h - h) / 2, w, h };
}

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
  return marks.map((m): Mark => {
    switch (m.kind) {
      case 'arrow':
      case 'line':
        return { ...m, x1: mx(m.x1), y1: my(m.y1), x2: mx(m.x2), y2: my(m.y2), width: m.width * k };
      case 'pen':
      case 'highlight':
        return { ...m, points: m.points.map(([x, y]) => [mx(x), my(y)] as [number, number]), width: m.width * k };
      case 'text':
      case 'step':
        return { ...m, x: mx(m.x), y: my(m.y), size: m.size * k };
      case 'rect':
      case 'oval':
        return { ...m, x: mx(m.x), y: my(m.y), w: m.w * kw, h: m.h * kh, width: m.width * k };
      default:
        return { ...m, x: mx(m.x), y: my(m.y), w: m.w * kw, h: m.h * kh };
    }
  });
}

// ---- Auto enhance

const luminance = (r: number, g: number, b: number) => 0.2126 * r + 0.7152 * g + 0.0722 * b;

/**
 * Light and colour for a picture from its RGBA pixels (the current geometry, no adjustment, longest
 * edge 400): grey-world gains from the brighter half of the border, levels from the 0.5 % and 99.5 %
 * luminances, and a brightness that lifts the centre's median towards 0.58.
 */
export function autoEnhance(px: ArrayLike<number>, width: number, height: number, current: Adjust = {}): Adjust {
  const step = Math.max(1, Math.floor(Math.sqrt((width * height) / 40_000)));
  const band = Math.max(1, Math.round(0.08 * Math.min(width, height)));
  const all: [number, number, number][] = [];
  const border: [number, number, number][] = [];
  const centre: [number, number, number][] = [];
  for (let y = 0; y < height; y += step) {
    for (let x = 0; x < width; x += step) {
      const i = (y * width + x) * 4;
      const s: [number, number, number] = [px[i], px[i + 1], px[i + 2]];
      all.push(s);
      if (x < band || y < band || x >= width - band || y >= height - band) border.push(s);
      if (x > width / 4 && x < (3 * width) / 4 && y > height / 4 && y < (3 * height) / 4) centre.push(s);
    }
  }
  let gains: [number, number, number] = [1, 1, 1];
  if (border.length) {
    const bright = [...border].sort((a, b) => luminance(...b) - luminance(...a)).slice(0, Math.max(1, Math.floor(border.length / 2)));
    const mean = [0, 1, 2].map((c) => bright.reduce((t, s) => t + s[c], 0) / bright.length);
    const a = (mean[0] + mean[1] + mean[2]) / 3;
    gains = mean.map((m) => clamp(a / Math.max(1, m), 0.8, 1.25)) as [number, number, number];
  }
  const lum = (s: [number, number, number]) => clamp01(luminance(Math.min(255, s[0] * gains[0]), Math.min(255, s[1] * gains[1]), Math.min(255, s[2] * gains[2])) / 255);
  const sorted = all.map(lum).sort((a, b) => a - b);
  const at = (list: number[], q: number) => list[Math.min(list.length - 1, Math.floor(list.length * q))];
  const black = sorted.length ? Math.min(at(sorted, 0.005), 0.15) : 0;
  const white = sorted.length ? Math.max(at(sorted, 0.995), 0.8) : 1;
  let v = 0.6;
  if (centre.length) {
    const median = at(centre.map(lum).sort((a, b) => a - b), 0.5);
    v = clamp01((median - black) / (white - black));
  }
  const k = v <= 0.02 || v >= 0.98 ? 0 : clamp(Math.log(Math.log(0.58) / Math.log(v)) / Math.log(0.55), -1, 1);
  const out: Adjust = {
    brightness: clamp(Math.round(100 * k), -40, 40),
    contrast: 22,
    saturation: 0,
    warmth: 0,
    gains: gains.map((g) => 1 + (g - 1) * 0.1) as [number, number, number],
    levels: [black, white],
  };
  if (current.mono) out.mono = true;
  return out;
}

// ---- the editor's tabs

export type EditorTab = 'crop' | 'adjust' | 'markup' | 'background';

/** The tab a requested tool opens, the markup tool it preselects, and whether it starts as a circle. */
export function initialTabFor(tool: string | null | undefined): { tab: EditorTab; markupTool: 'blur' | 'watermark' | null; circle: boolean } {
  const t = tool ?? '';
  if (['crop', 'resize', 'rotate', 'circle'].includes(t)) return { tab: 'crop', markupTool: null, circle: t === 'circle' };
  if (t === 'frame') return { tab: 'background', markupTool: null, circle: false };
  if (t === 'adjust' || t === 'background') return { tab: t, markupTool: null, circle: false };
  return { tab: 'markup', markupTool: t === 'blur' || t === 'watermark' ? t : null, circle: false };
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
  switch (m.kind) {
    case 'arrow':
    case 'line':
      return { ...m, x1: sx(m.x1), y1: sy(m.y1), x2: sx(m.x2), y2: sy(m.y2), width: m.width * k };
    case 'pen':
    case 'highlight':
      return { ...m, points: m.points.map(([x, y]) => [sx(x), sy(y)] as Pt), width: m.width * k };
    case 'text':
    case 'step':
      return { ...m, x: sx(m.x), y: sy(m.y), size: m.size * k };
    case 'rect':
    case 'oval':
      return { ...m, x: sx(m.x), y: sy(m.y), w: m.w * k, h: m.h * k, width: m.width * k };
    default:
      return { ...m, x: sx(m.x), y: sy(m.y), w: m.w * k, h: m.h * k };
  }
}

/** The picker's text for a pixel: "#" and two upper-case hex digits per channel. */
export const pixelHex = (r: number, g: number, b: number) => '#' + [r, g, b].map((v) => v.toString(16).padStart(2, '0').toUpperCase()).join('');

/** The edit kept on a converter entry, under that entry's keys, as an edit record. */
/** The fields of a staged file that hold its image edit. */
export interface ImageEditFields {
  cropX?: number; cropY?: number; cropW?: number; cropH?: number; rotate?: number; flipH?: boolean; flipV?: boolean; removeBg?: boolean;
  imageLayers?: ImageLayers | null; imageResize?: ResizeChoice | null;
}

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
