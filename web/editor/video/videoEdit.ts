// The video editor's rules: the record it hands back, the crop box and its handles, the typed fields, the resize lock, the
// timeline's drags and the estimate's text. The page only previews; ffmpeg applies the record at encode time.
import { evenSide, type VideoEdit } from '../mediaEdit';
import { VOLUME_MAX, VOLUME_MIN } from '../audio/audioEdit';
import { formatEstimate, formatNumber } from '../../common/numbers';
import { MIN_RANGE } from '../editTimes';

export type { VideoEdit };
export type VideoTab = 'trim' | 'crop' | 'transform' | 'resize' | 'audio' | 'quality';
export type Quality = 'low' | 'medium' | 'high' | 'very-high';
export type Rotation = 0 | 90 | 180 | 270;
export type Handle = 'nw' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w';
export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const VIDEO_TABS: VideoTab[] = ['trim', 'crop', 'transform', 'resize', 'audio', 'quality'];
export const HANDLES: Handle[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];
export const RATIOS = [
  { id: 'free', label: 'Free', value: null },
  { id: '1:1', label: '1:1', value: 1 },
  { id: '16:9', label: '16:9', value: 16 / 9 },
  { id: '9:16', label: '9:16', value: 9 / 16 },
  { id: '4:3', label: '4:3', value: 4 / 3 },
  { id: '4:5', label: '4:5', value: 4 / 5 },
] as const;
export type RatioId = (typeof RATIOS)[number]['id'];
export const QUALITIES: { id: Quality; label: string }[] = [
  { id: 'low', label: 'Low' },
  { id: 'medium', label: 'Medium' },
  { id: 'high', label: 'High' },
  { id: 'very-high', label: 'Very high' },
];
export const RESIZE_PRESETS = [2160, 1440, 1080, 720, 480, 360];

export const MIN_CROP = 16;
export const MAX_ZOOM = 8;
export const ZOOM_STEP = 1.5;
export const MAX_WIDTH = 7680;
export const MAX_HEIGHT = 4320;
export const MIN_TARGET_MB = 1;
export const MAX_TARGET_MB = 10_000;
export const DEFAULT_TARGET_MB = 10;
export { VOLUME_MAX, VOLUME_MIN };

export const tabOf = (initial: string | null | undefined): VideoTab => ((VIDEO_TABS as string[]).includes(initial ?? '') ? (initial as VideoTab) : 'trim');

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));

/** Everything the editor edits, with the source's own measures. */
export interface VideoEditValues {
  duration: number;
  /** The source frame; 0 while unknown. */
  width: number;
  height: number;
  trimStart: number;
  trimEnd: number;
  crop: Box | null;
  rotate: Rotation;
  flipH: boolean;
  flipV: boolean;
  resizeW: number;
  resizeH: number;
  lock: boolean;
  muteAudio: boolean;
  volumeDb: number;
  quality: Quality;
  mode: 'quality' | 'target';
  targetSizeMB: number;
}

/** The starting values for a record, before the video's measures are known. */
export function initialValues(edit: VideoEdit): VideoEditValues {
  const rotate = ([0, 90, 180, 270] as const).find((r) => r === edit.rotate) ?? 0;
  const target = typeof edit.targetSizeMB === 'number' && edit.targetSizeMB > 0;
  return {
    duration: 0,
    width: 0,
    height: 0,
    trimStart: Math.max(0, edit.trimStart ?? 0),
    trimEnd: typeof edit.trimEnd === 'number' && edit.trimEnd > 0 ? edit.trimEnd : 0,
    crop: edit.crop ? { ...edit.crop } : null,
    rotate,
    flipH: !!edit.flipH,
    flipV: !!edit.flipV,
    resizeW: edit.resize?.width ?? 0,
    resizeH: edit.resize?.height ?? 0,
    lock: true,
    muteAudio: !!edit.muteAudio,
    volumeDb: clamp(edit.volumeDb ?? 0, VOLUME_MIN, VOLUME_MAX),
    quality: edit.quality ?? 'medium',
    mode: target ? 'target' : 'quality',
    targetSizeMB: target ? clamp(edit.targetSizeMB!, MIN_TARGET_MB, MAX_TARGET_MB) : DEFAULT_TARGET_MB,
  };
}

/**
 * The values once the video's metadata arrives: the range ends at the duration unless the record set an end,
 * the resize fields take the natural size unless the record resized, and a crop is kept within the frame.
 */
export function withMetadata(v: VideoEditValues, edit: VideoEdit, duration: number, width: number, height: number): VideoEditValues {
  const end = typeof edit.trimEnd === 'number' && edit.trimEnd > 0 ? Math.min(edit.trimEnd, duration) : duration;
  const start = clamp(v.trimStart, 0, Math.max(0, end - MIN_RANGE));
  return withSize({ ...v, duration, trimStart: start, trimEnd: end }, edit, width, height);
}

/**
 * The picture's natural size, once known: the crop kept inside it, the resize fields at it unless the record
 * resized, and locked sides worked out from the 16:9 stand-in (a preset picked before WebKit knew the size)
 * worked out again from the real shape, so the output is not stretched.
 */
export function withSize(v: VideoEditValues, edit: VideoEdit, width: number, height: number): VideoEditValues {
  const known = width > 0 && height > 0;
  const crop = v.crop && known ? fieldCrop(v.crop, width, height) : v.crop;
  const natural = !edit.resize && v.resizeW === v.width && v.resizeH === v.height;
  if (natural) return { ...v, width, height, crop, resizeW: width, resizeH: height };
  const next = { ...v, width, height, crop };
  const guessed = !(v.width > 0 && v.height > 0) && known && v.lock && v.resizeW > 0 && v.resizeH > 0;
  if (!guessed) return next;
  const aspect = frameAspect(next);
  if (v.resizeW === evenSide(v.resizeH * (16 / 9))) return { ...next, resizeW: evenSide(v.resizeH * aspect) };
  if (v.resizeH === evenSide(v.resizeW / (16 / 9))) return { ...next, resizeH: evenSide(v.resizeW / aspect) };
  return next;
}

/**
 * A duration learnt later: an end that was unset or at the old duration follows the new one, any other is
 * limited to it, and the start stays at least the shortest range below the duration.
 */
export function withDuration(v: VideoEditValues, duration: number): VideoEditValues {
  const follows = v.trimEnd <= 0 || Math.abs(v.trimEnd - v.duration) <= 0.001;
  const end = follows ? duration : Math.min(v.trimEnd, duration);
  const start = clamp(v.trimStart, 0, Math.max(0, duration - MIN_RANGE));
  return { ...v, duration, trimEnd: Math.max(end, Math.min(duration, start + MIN_RANGE)), trimStart: start };
}

/** The record for the values: only what differs from the video left as it is; `fps` is carried over. */
export function videoEditOf(v: VideoEditValues, carried: VideoEdit = {}): VideoEdit {
  const e: VideoEdit = {};
  if (v.trimStart > 0.001) e.trimStart = v.trimStart;
  if (v.trimEnd > 0 && Math.abs(v.duration - v.trimEnd) > 0.001) e.trimEnd = v.trimEnd;
  if (v.crop) e.crop = { ...v.crop };
  if (v.rotate) e.rotate = v.rotate;
  if (v.flipH) e.flipH = true;
  if (v.flipV) e.flipV = true;
  if (v.resizeW > 0 && v.resizeH > 0 && (v.resizeW !== v.width || v.resizeH !== v.height)) e.resize = { width: v.resizeW, height: v.resizeH };
  if (v.muteAudio) e.muteAudio = true;
  else if (Math.abs(v.volumeDb) > 0.01) e.volumeDb = v.volumeDb;
  if (v.mode === 'target') {
    e.targetSizeMB = v.targetSizeMB;
    if (v.duration > 0) e.durationSec = v.duration;
  } else if (v.quality !== 'medium') e.quality = v.quality;
  if (typeof carried.fps === 'number' && carried.fps > 0) e.fps = carried.fps;
  return e;
}

/** The values "Reset all" restores. */
export const resetValues = (v: VideoEditValues): VideoEditValues => ({
  ...initialValues({}),
  duration: v.duration,
  width: v.width,
  height: v.height,
  trimEnd: v.duration,
  resizeW: v.width,
  resizeH: v.height,
});

/** Whether anything differs from the defaults. */
export function differsFromDefaults(v: VideoEditValues, zoom: number): boolean {
  const d = resetValues(v);
  return (
    zoom !== 1 ||
    Math.abs(v.trimStart - d.trimStart) > 0.001 ||
    Math.abs(v.trimEnd - d.trimEnd) > 0.001 ||
    v.crop !== null ||
    v.rotate !== 0 ||
    v.flipH ||
    v.flipV ||
    v.resizeW !== d.resizeW ||
    v.resizeH !== d.resizeH ||
    !v.lock ||
    v.muteAudio ||
    v.volumeDb !== 0 ||
    v.quality !== 'medium' ||
    v.mode !== 'quality' ||
    v.targetSizeMB !== DEFAULT_TARGET_MB
  );
}

// ---- crop ----

/** The largest crop of `ratio` centred in the frame. */
export function ratioCrop(ratio: number, width: number, height: number): Box {
  let w = width;
  let h = Math.round(width / ratio);
  if (h > height) {
    h = height;
    w = Math.round(height * ratio);
  }
  w = clamp(w, Math.min(MIN_CROP, width), width);
  h = clamp(h, Math.min(MIN_CROP, height), height);
  return { x: Math.round((width - w) / 2), y: Math.round((height - h) / 2), width: w, height: h };
}

/**
 * The box after dragging `grip` ("move" or a handle) by (dx, dy) source pixels from `start`. With a ratio an
 * edge handle changes the other side to match and stays centred across it; a corner follows the larger of
 * the two movements and keeps the opposite corner. Sides stay at least 16 and the box inside the frame.
 */
export function dragCrop(start: Box, grip: Handle | 'move', dx: number, dy: number, width: number, height: number, ratio: number | null): Box {
  const { x, y, width: w, height: h } = start;
  if (grip === 'move') return { x: Math.round(clamp(x + dx, 0, width - w)), y: Math.round(clamp(y + dy, 0, height - h)), width: w, height: h };
  const west = grip.includes('w');
  const east = grip.includes('e');
  const north = grip.includes('n');
  const south = grip.includes('s');
  if (ratio === null) {
    let left = x;
    let right = x + w;
    let top = y;
    let bottom = y + h;
    if (west) left = clamp(x + dx, 0, right - MIN_CROP);
    if (east) right = clamp(x + w + dx, left + MIN_CROP, width);
    if (north) top = clamp(y + dy, 0, bottom - MIN_CROP);
    if (south) bottom = clamp(y + h + dy, top + MIN_CROP, height);
    return roundBox({ x: left, y: top, width: right - left, height: bottom - top });
  }
  const minW = Math.max(MIN_CROP, MIN_CROP * ratio);
  if ((west || east) && (north || south)) {
    // The opposite corner stays where it is.
    const ax = west ? x + w : x;
    const ay = north ? y + h : y;
    const byX = w + (west ? -dx : dx);
    const byY = (h + (north ? -dy : dy)) * ratio;
    const room = Math.min(west ? ax : width - ax, (north ? ay : height - ay) * ratio);
    const nw = clamp(Math.abs(dx) >= Math.abs(dy) ? byX : byY, Math.min(minW, room), room);
    const nh = nw / ratio;
    return roundBox({ x: west ? ax - nw : ax, y: north ? ay - nh : ay, width: nw, height: nh });
  }
  if (west || east) {
    const cy = y + h / 2;
    const room = Math.min(west ? x + w : width - x, 2 * Math.min(cy, height - cy) * ratio);
    const nw = clamp(w + (west ? -dx : dx), Math.min(minW, room), room);
    const nh = nw / ratio;
    return roundBox({ x: west ? x + w - nw : x, y: cy - nh / 2, width: nw, height: nh });
  }
  const cx = x + w / 2;
  const room = Math.min(north ? y + h : height - y, (2 * Math.min(cx, width - cx)) / ratio);
  const nh = clamp(h + (north ? -dy : dy), Math.min(minW / ratio, room), room);
  const nw = nh * ratio;
  return roundBox({ x: cx - nw / 2, y: north ? y + h - nh : y, width: nw, height: nh });
}

function roundBox(b: Box): Box {
  const x = Math.round(b.x);
  const y = Math.round(b.y);
  return { x, y, width: Math.round(b.x + b.width) - x, height: Math.round(b.y + b.height) - y };
}

/** A box from the X, Y, W, H fields: x and y leave room for 16 pixels, the sides fit what is left. */
export function fieldCrop(b: Box, width: number, height: number): Box {
  const x = Math.round(clamp(b.x, 0, width - MIN_CROP));
  const y = Math.round(clamp(b.y, 0, height - MIN_CROP));
  return { x, y, width: Math.round(clamp(b.width, MIN_CROP, width - x)), height: Math.round(clamp(b.height, MIN_CROP, height - y)) };
}

/** The crop box shown: the one set, or the whole frame. */
export const shownCrop = (v: Pick<VideoEditValues, 'crop' | 'width' | 'height'>): Box => v.crop ?? { x: 0, y: 0, width: v.width, height: v.height };

export type NumberField = 'x' | 'y' | 'w' | 'h' | 'rw' | 'rh' | 'target';

/** What a number typed into a crop, size or target field changes; null where it changes nothing. */
export function typedPatch(key: NumberField, n: number, v: VideoEditValues): Partial<VideoEditValues> | null {
  if (key === 'x' || key === 'y' || key === 'w' || key === 'h') {
    if (!(v.width > 0 && v.height > 0)) return null;
    const field = ({ x: 'x', y: 'y', w: 'width', h: 'height' } as const)[key];
    const next = fieldCrop({ ...shownCrop(v), [field]: n }, v.width, v.height);
    return sameBox(next, v.crop) ? null : { crop: next };
  }
  if (key === 'rw' || key === 'rh') {
    const size = typedSize(key === 'rw' ? 'width' : 'height', n, frameAspect(v), v.lock, key === 'rw' ? v.resizeH : v.resizeW);
    return { resizeW: size.width, resizeH: size.height };
  }
  return { targetSizeMB: Math.max(MIN_TARGET_MB, Math.min(MAX_TARGET_MB, n)) };
}

export const sameBox = (a: Box | null, b: Box | null) => a === b || (!!a && !!b && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height);

/**
 * A pointer movement on the screen as a movement in the source frame: the preview shows the frame rotated
 * and then mirrored, at `scale` screen pixels per source pixel.
 */
export function toSourceDelta(dx: number, dy: number, rotate: Rotation, flipH: boolean, flipV: boolean, scale: number): { dx: number; dy: number } {
  const mx = (flipH ? -dx : dx) / scale;
  const my = (flipV ? -dy : dy) / scale;
  switch (rotate) {
    case 90:
      return { dx: my, dy: -mx };
    case 180:
      return { dx: -mx, dy: -my };
    case 270:
      return { dx: -my, dy: mx };
    default:
      return { dx: mx, dy: my };
  }
}

/** The next zoom step in or out, from Fit (1) to 8 in factors of 1.5. */
export function nextZoom(zoom: number, direction: 1 | -1): number {
  const next = direction > 0 ? zoom * ZOOM_STEP : zoom / ZOOM_STEP;
  return clamp(Math.abs(next - 1) < 1e-9 ? 1 : next, 1, MAX_ZOOM);
}

export const zoomText = (zoom: number) => (zoom === 1 ? 'Fit' : `${formatNumber(zoom, { min: 1 })}x`);

// ---- resize ----

/**
 * The width over height that the scale step receives: the crop's or the source's, turned with the rotation
 * (16:9 while unknown). Locked sides follow it so the output is not stretched.
 */
export function frameAspect(v: Pick<VideoEditValues, 'width' | 'height' | 'crop' | 'rotate'>): number {
  const w = v.crop?.width ?? v.width;
  const h = v.crop?.height ?? v.height;
  if (!(w > 0 && h > 0)) return 16 / 9;
  return v.rotate === 90 || v.rotate === 270 ? h / w : w / h;
}

/** A typed side: kept within the bounds, and with the lock on the other side computed, as even as the
 * output makes it (so the field shows the size that comes out). */
export function typedSize(side: 'width' | 'height', value: number, aspect: number, lock: boolean, other: number): { width: number; height: number } {
  if (side === 'width') {
    const width = Math.round(clamp(value, MIN_CROP, MAX_WIDTH));
    return { width, height: lock ? evenSide(width / aspect) : other };
  }
  const height = Math.round(clamp(value, MIN_CROP, MAX_HEIGHT));
  return { width: lock ? evenSide(height * aspect) : other, height };
}

export const presetSize = (height: number, aspect: number) => ({ width: evenSide(height * aspect), height });

// ---- timeline ----

export type Grip = { kind: 'start' | 'end'; offset: number } | { kind: 'slide'; from: number; start: number; end: number } | { kind: 'scrub' };

/** The range after dragging a trim handle to `time`, with the grab offset kept. */
export function dragEdge(kind: 'start' | 'end', time: number, offset: number, start: number, end: number, duration: number): { start: number; end: number } {
  const edge = time - offset;
  if (kind === 'start') return { start: clamp(edge, 0, end - MIN_RANGE), end };
  return { start, end: clamp(edge, start + MIN_RANGE, duration) };
}

/** The range slid by `delta` seconds, keeping its length within 0 and the duration. */
export function slideRange(start: number, end: number, delta: number, duration: number): { start: number; end: number } {
  const length = end - start;
  const s = clamp(start + delta, 0, Math.max(0, duration - length));
  return { start: s, end: s + length };
}

/** Ten thumbnail times, at the middle of ten equal slices, each at least 0.05 s from the ends. */
export const filmstripTimes = (duration: number) =>
  Array.from({ length: 10 }, (_, i) => clamp(((i + 0.5) * duration) / 10, Math.min(0.05, duration / 2), Math.max(0, duration - 0.05)));

// ---- texts ----

const onOff = (b: boolean) => (b ? 'on' : 'off');
export const transformSummary = (rotate: number, flipH: boolean, flipV: boolean) => `Rotation: ${rotate} deg. Flip H: ${onOff(flipH)}. Flip V: ${onOff(flipV)}.`;

/** The volume's percentage of the original loudness. */
export const volumePercent = (db: number) => `${Math.round(10 ** (db / 20) * 100)}%`;

/** "1.25 GB", "3.4 MB", "512 KB", "900 B" (in the user's convention). */
export const estimateText = formatEstimate;
