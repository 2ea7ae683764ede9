// The audio editor's rules: the record it hands back, the limits on its range and fades, and the ruler's spacing.
import type { AudioEdit } from '../mediaEdit';
import { formatNumber } from '../../common/numbers';
import { MIN_RANGE } from '../editTimes';
import { formatTime } from '../../previews/time';

export { clampTypedEnd, clampTypedStart, END_SLACK, keepInRange, MIN_RANGE, outsideRange, seekWithin } from '../editTimes';

export type { AudioEdit };
export type AudioTool = 'trim' | 'fade' | 'volume';

export const AUDIO_TOOLS: AudioTool[] = ['trim', 'fade', 'volume'];
export const MAX_FADE = 10;
export const VOLUME_MIN = -24;
export const VOLUME_MAX = 12;

export const toolOf = (initial: string | null | undefined): AudioTool => (AUDIO_TOOLS as string[]).includes(initial ?? '') ? (initial as AudioTool) : 'trim';

// Steps a ruler's labels may take, in seconds: each a whole number of the one before where it can be.
const LABEL_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400, 28800, 86400];
// A 10 px monospace digit is about 6 px wide; a label needs its text and a gap before the next.
const DIGIT_PX = 6.2;
const LABEL_GAP_PX = 14;

/** A ruler label: a time as the players write it ("0:05", "1:00", "1:00:00"). */
export const rulerLabel = (seconds: number) => formatTime(Math.round(seconds));

/** Ticks and labels of the time ruler, by the file's duration and the ruler's width in pixels: the spacing of the
 *  table by duration, each label interval widened to the next step where its labels would run into each other. */
export function rulerSpacing(duration: number, width: number): { timeInterval: number; primaryLabelInterval: number; secondaryLabelInterval: number } {
  const rows: [number, number, number][] = [
    [20, 1, 5],
    [60, 2, 10],
    [180, 5, 30],
    [600, 10, 60],
    [1800, 30, 120],
    [3600, 60, 300],
  ];
  const [, tick, main] = rows.find(([below]) => duration < below) ?? [Infinity, 120, 600];
  const pxPerSecond = duration > 0 && width > 0 ? width / duration : Infinity;
  const widest = rulerLabel(duration).length * DIGIT_PX + LABEL_GAP_PX;
  const roomy = (step: number) => step * pxPerSecond >= widest;
  const after = (least: number, of: number) =>
    LABEL_STEPS.find((n) => n >= least && n % of === 0 && roomy(n)) ?? Math.max(least, Math.ceil(widest / pxPerSecond / of) * of);
  const secondary = roomy(tick) ? tick : after(tick, tick);
  const primary = roomy(main) && main % secondary === 0 ? main : after(Math.max(main, secondary), secondary);
  return { timeInterval: tick, primaryLabelInterval: primary, secondaryLabelInterval: secondary };
}

/** Each fade may take at most half the kept range, and never more than 10 s. */
export const fadeLimit = (start: number, end: number) => Math.max(0, Math.min(MAX_FADE, (end - start) / 2));

/** The preview's gain: cuts are heard, boosts are left to the encoder. */
export const previewGain = (volumeDb: number) => Math.min(1, 10 ** (volumeDb / 20));


export interface AudioEditValues {
  duration: number;
  trimStart: number;
  trimEnd: number;
  fadeInSec: number;
  fadeOutSec: number;
  volumeDb: number;
}

/** The record for the editor's values: only what differs from the whole file untouched. */
export function audioEditOf(v: AudioEditValues): AudioEdit {
  const e: AudioEdit = {};
  if (v.trimStart > 0.001) e.trimStart = v.trimStart;
  if (Math.abs(v.duration - v.trimEnd) > 0.001) e.trimEnd = v.trimEnd;
  if (v.fadeInSec > 0) e.fadeInSec = v.fadeInSec;
  if (v.fadeOutSec > 0) {
    e.fadeOutSec = v.fadeOutSec;
    if (v.duration > 0) e.durationSec = v.duration;
  }
  if (Math.abs(v.volumeDb) > 0.001) e.volumeDb = v.volumeDb;
  return e;
}

/** The editor's starting values for a record and a decoded duration. */
export function valuesOf(edit: AudioEdit, duration: number): AudioEditValues {
  const end = typeof edit.trimEnd === 'number' && edit.trimEnd > 0 ? Math.min(edit.trimEnd, duration) : duration;
  const start = Math.max(0, Math.min(edit.trimStart ?? 0, Math.max(0, end - MIN_RANGE)));
  const limit = fadeLimit(start, end);
  const volume = Math.max(VOLUME_MIN, Math.min(VOLUME_MAX, edit.volumeDb ?? 0));
  return {
    duration,
    trimStart: start,
    trimEnd: end,
    fadeInSec: Math.min(edit.fadeInSec ?? 0, limit),
    fadeOutSec: Math.min(edit.fadeOutSec ?? 0, limit),
    volumeDb: volume,
  };
}

export const isEmptyEdit = (e: AudioEdit | undefined) => !e || Object.keys(e).length === 0;

/** The volume as shown: "0 dB", "+6.5 dB", "-3.0 dB". */
export function volumeText(db: number): string {
  if (Math.abs(db) < 0.05) return '0 dB';
  return `${db > 0 ? '+' : ''}${formatNumber(db, { min: 1 })} dB`;
}
