// The image editor's working state: one snapshot per undo step, and how it becomes an edit record.
import {
  adjustIsDefault,
  compactLayers,
  DEFAULT_WATERMARK,
  resizeResult,
  rotateBy,
  rotatedSize,
  shownCrop,
  watermarkIsBlank,
  withShownCrop,
  type Adjust,
  type ImageEdit,
  type ImageFrame,
  type Mark,
  type Rect,
  type ResizeChoice,
  type Size,
  type Watermark,
} from './edit';
import { remapMarks } from './marks';
import { aspectCrop, type AspectChoice, type EditorTab } from './editorChoices';
import { markBox } from './render';

type Measure = (text: string, px: number) => number;

/**
 * The marks of a picture whose displayed size goes from `before` to `after` (a quarter turn), each kept where
 * it is on the displayed picture and at its shape and size there: its box's centre stays at the same fraction
 * of the picture, everything else keeps its pixel offsets from it, and a box that fits is moved inside.
 */
export function marksKeptOnTurn(marks: Mark[], before: Size, after: Size, measure?: Measure): Mark[] {
  if (before.w === after.w && before.h === after.h) return marks;
  return marks.map((m): Mark => {
    const box = markBox(m, before.w, before.h, measure);
    const half = { w: box.w / 2, h: box.h / 2 };
    const place = (centre: number, halfSide: number, side: number) =>
      2 * halfSide <= side ? Math.min(side - halfSide, Math.max(halfSide, centre)) : side / 2;
    const cx = place(((box.x + half.w) / before.w) * after.w, half.w, after.w);
    const cy = place(((box.y + half.h) / before.h) * after.h, half.h, after.h);
    const dx = cx - (box.x + half.w);
    const dy = cy - (box.y + half.h);
    const X = (x: number) => (x * before.w + dx) / after.w;
    const Y = (y: number) => (y * before.h + dy) / after.h;
    switch (m.kind) {
      case 'arrow':
      case 'line':
        return { ...m, x1: X(m.x1), y1: Y(m.y1), x2: X(m.x2), y2: Y(m.y2) };
      case 'pen':
      case 'highlight':
        return { ...m, points: m.points.map(([x, y]) => [X(x), Y(y)] as [number, number]) };
      case 'text':
      case 'step':
        return { ...m, x: X(m.x), y: Y(m.y) };
      default:
        return { ...m, x: X(m.x), y: Y(m.y), w: (m.w * before.w) / after.w, h: (m.h * before.h) / after.h };
    }
  });
}

export interface Snapshot {
  rotate: 0 | 90 | 180 | 270;
  flipH: boolean;
  flipV: boolean;
  straighten: number;
  /** Percent of the turned frame. */
  crop: Rect;
  aspect: AspectChoice;
  custom: [number, number];
  removeBg: boolean;
  adjust: Adjust;
  fill?: string;
  frame?: ImageFrame;
  watermark: Watermark;
  resize?: ResizeChoice;
  marks: Mark[];
}

const WHOLE: Rect = { x: 0, y: 0, w: 100, h: 100 };

const frameOf = (s: Pick<Snapshot, 'rotate'>, size: Size) => rotatedSize(size.w, size.h, s.rotate);
const toPixels = (r: Rect, f: Size): Rect => ({ x: (r.x * f.w) / 100, y: (r.y * f.h) / 100, w: (r.w * f.w) / 100, h: (r.h * f.h) / 100 });
const toPercent = (r: Rect, f: Size): Rect => ({ x: (r.x / f.w) * 100, y: (r.y / f.h) * 100, w: (r.w / f.w) * 100, h: (r.h / f.h) * 100 });

/** Keeps a percent rectangle inside the frame. */
export function clampCrop(r: Rect): Rect {
  const w = Math.min(100, Math.max(0.01, r.w));
  const h = Math.min(100, Math.max(0.01, r.h));
  return { x: Math.min(100 - w, Math.max(0, r.x)), y: Math.min(100 - h, Math.max(0, r.y)), w, h };
}

/** The working state an editor opens with. */
export function snapshotFromEdit(edit: ImageEdit, size: Size, circle = false): Snapshot {
  const layers = compactLayers(edit.layers) ?? {};
  const rotate = edit.rotate ?? 0;
  const f = rotatedSize(size.w, size.h, rotate);
  let crop = clampCrop(toPercent(shownCrop(edit, size.w, size.h), f));
  const isCircle = circle || layers.circle === true;
  if (circle && !layers.circle && edit.cropW === undefined) crop = toPercent(aspectCrop('circle', f), f);
  return {
    rotate,
    flipH: edit.flipH === true,
    flipV: edit.flipV === true,
    straighten: layers.straighten ?? 0,
    crop,
    aspect: isCircle ? 'circle' : 'free',
    custom: [5, 4],
    removeBg: edit.removeBg === true,
    adjust: layers.adjust ?? {},
    fill: layers.fill,
    frame: layers.frame,
    watermark: layers.watermark ?? { ...DEFAULT_WATERMARK },
    resize: edit.resize,
    marks: layers.marks ?? [],
  };
}

/** The geometry part of a snapshot as an edit record (the crop in stored pixels). */
function geometryEdit(s: Snapshot, size: Size): ImageEdit {
  const g: ImageEdit = {};
  if (s.rotate) g.rotate = s.rotate;
  if (s.flipH) g.flipH = true;
  if (s.flipV) g.flipV = true;
  return withShownCrop(g, toPixels(s.crop, frameOf(s, size)), size.w, size.h);
}

/** The edit record the editor hands back; defaults are left out. */
export function editFromSnapshot(s: Snapshot, size: Size): ImageEdit {
  const edit = geometryEdit(s, size);
  if (s.removeBg) edit.removeBg = true;
  if (s.resize && resizeResult(croppedSize(s, size), s.resize)) edit.resize = s.resize;
  const layers = compactLayers({
    straighten: s.straighten || undefined,
    circle: s.aspect === 'circle' || undefined,
    adjust: adjustIsDefault(s.adjust) ? undefined : s.adjust,
    marks: s.marks,
    fill: s.fill,
    frame: s.frame,
    watermark: watermarkIsBlank(s.watermark) ? undefined : { ...s.watermark, text: s.watermark.text.slice(0, 120) },
  });
  if (layers) edit.layers = layers;
  return edit;
}

/** The cropped size in pixels, before the frame. */
export function croppedSize(s: Snapshot, size: Size): Size {
  const c = toPixels(s.crop, frameOf(s, size));
  return { w: Math.max(1, Math.round(c.w)), h: Math.max(1, Math.round(c.h)) };
}

/** A new crop rectangle: the marks move with the picture under them. */
export function withCrop(s: Snapshot, crop: Rect, size: Size): Snapshot {
  const f = frameOf(s, size);
  const next = clampCrop(crop);
  return { ...s, crop: next, marks: remapMarks(s.marks, toPixels(s.crop, f), toPixels(next, f)) };
}

export function chooseAspect(s: Snapshot, aspect: AspectChoice, size: Size, custom = s.custom): Snapshot {
  const f = frameOf(s, size);
  return { ...withCrop(s, toPercent(aspectCrop(aspect, f, custom), f), size), aspect, custom };
}

/** A quarter turn: the crop keeps covering the same part of the picture; marks stay where they are on screen. */
export function turnSnapshot(s: Snapshot, quarter: 1 | -1, size: Size, measure?: Measure): Snapshot {
  const edit = geometryEdit(s, size);
  const turned = rotateBy(edit, quarter);
  const rotate = turned.rotate ?? 0;
  const shownBefore = shownCrop(edit, size.w, size.h);
  const shownAfter = shownCrop(turned, size.w, size.h);
  const crop = clampCrop(toPercent(shownAfter, rotatedSize(size.w, size.h, rotate)));
  return {
    ...s,
    marks: marksKeptOnTurn(s.marks, { w: shownBefore.w, h: shownBefore.h }, { w: shownAfter.w, h: shownAfter.h }, measure),
    rotate,
    flipH: turned.flipH === true,
    flipV: turned.flipV === true,
    crop,
    aspect: s.aspect === 'square' || s.aspect === 'circle' ? s.aspect : 'free',
  };
}

export function flipSnapshot(s: Snapshot, axis: 'h' | 'v'): Snapshot {
  const c = s.crop;
  return axis === 'h' ? { ...s, flipH: !s.flipH, crop: { ...c, x: 100 - c.x - c.w } } : { ...s, flipV: !s.flipV, crop: { ...c, y: 100 - c.y - c.h } };
}

const isWhole = (r: Rect) => Math.abs(r.x) < 1e-6 && Math.abs(r.y) < 1e-6 && Math.abs(r.w - 100) < 1e-6 && Math.abs(r.h - 100) < 1e-6;

/** Which tabs differ from their defaults (the dots on the tabs). */
export function editedTabs(s: Snapshot, size: Size): Record<EditorTab, boolean> {
  return {
    crop: !isWhole(s.crop) || s.rotate !== 0 || s.flipH || s.flipV || s.straighten !== 0 || s.aspect === 'circle' || (!!s.resize && resizeResult(croppedSize(s, size), s.resize) !== null),
    adjust: !adjustIsDefault(s.adjust),
    markup: s.marks.length > 0 || !watermarkIsBlank(s.watermark),
    background: s.removeBg || !!s.fill || !!s.frame,
  };
}

/** Resets one tab only. */
export function resetTab(s: Snapshot, tab: EditorTab, size: Size): Snapshot {
  switch (tab) {
    case 'crop': {
      // Marks follow the crop back to the whole frame, then the turn goes.
      const moved = withCrop(s, WHOLE, size);
      return { ...moved, rotate: 0, flipH: false, flipV: false, straighten: 0, aspect: 'free', resize: undefined };
    }
    case 'adjust':
      return { ...s, adjust: {} };
    case 'markup':
      return { ...s, marks: [], watermark: { ...DEFAULT_WATERMARK } };
    case 'background':
      return { ...s, removeBg: false, fill: undefined, frame: undefined };
  }
}
