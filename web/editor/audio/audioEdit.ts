// The audio editor's rules: the record it hands back, the limits on its range and fades, and the ruler's spacing.
import type { AudioEdit } from '../mediaEdit';
import { formatNumber } from '../../common/numbers';
import { MIN_RANGE } from '../editTimes';

export { clampTypedEnd, clampTypedStart, END_SLACK, keepInRange, MIN_RANGE, outsideRange, seekWithin } from '../editTimes';

export type { AudioEdit };
export type AudioTool = 'trim' | 'fade' | 'volume';

export const AUDIO_TOOLS: AudioTool[] = ['trim', 'fade', 'volume'];
export const MAX_FADE = 10;
export const VOLUME_MIN = -24;
export const VOLUME_MAX = 12;

export const toolOf = (initial: string | null | undefined): AudioTool => (AUDIO_TOOLS as string[]).includes(initial ?? '') ? (initial as AudioTool) : 'trim';

/** Ticks and labels of the time ruler, by the file's duration. */
export function rulerSpacing(duration: number): { timeInterval: number; primaryLabelInterval: number; secondaryLabelInterval: number } {
  const rows: [number, number, number][] = [
    [20, 1, 5],
    [60, 2, 10],
    [180, 5, 30],
    [600, 10, 60],
    [1800, 30, 120],
    [3600, 60, 300],
  ];
  const [, tick, main] = rows.find(([below]) => duration < below) ?? [Infinity, 120, 600];
  return { timeInterval: tick, primaryLabelInterval: main, secondaryLabelInterval: tick };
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
