// The media editors' trim ranges: times shown to the millisecond, typed as [h:]m:ss[.fff] or plain seconds
// (the fraction after the locale's decimal separator or a point), and playback kept within the kept range.
import { decimalSeparator, formatNumber, parseNumber } from '../common/numbers';
import { END_SLACK } from '../previews/playRange';

export { END_SLACK, keepInRange, outsideRange } from '../previews/playRange';

/** "m:ss.mmm", or "h:mm:ss.mmm" from one hour ("0:02,500" under de-DE). */
export function formatEditTime(seconds: number): string {
  const ms = Number.isFinite(seconds) && seconds > 0 ? Math.round(seconds * 1000) : 0;
  const h = Math.floor(ms / 3_600_000);
  const m = Math.floor((ms % 3_600_000) / 60_000);
  const s = Math.floor((ms % 60_000) / 1000);
  const frac = String(ms % 1000).padStart(3, '0');
  const tail = `${String(s).padStart(2, '0')}${decimalSeparator()}${frac}`;
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${tail}` : `${m}:${tail}`;
}

const CLOCK = /^(?:(\d+):)?(\d+):(\d{2})(?:[.,](\d{1,3}))?$/;

/** Seconds for a typed time, or null when the text is not one. */
export function parseEditTime(text: string): number | null {
  const t = text.trim();
  if (!t.includes(':')) {
    const n = parseNumber(t);
    return n !== null && n >= 0 && /^[\d.,\s]+$/.test(t) ? n : null;
  }
  const m = CLOCK.exec(t);
  if (!m) return null;
  const hours = m[1] === undefined ? 0 : Number(m[1]);
  const minutes = Number(m[2]);
  const seconds = Number(m[3]);
  if (seconds >= 60 || (m[1] !== undefined && minutes >= 60)) return null;
  const fraction = m[4] === undefined ? 0 : Number(m[4].padEnd(3, '0')) / 1000;
  return hours * 3600 + minutes * 60 + seconds + fraction;
}

/** A kept length in words: "1h 5m", "2m 30s", "2m", "12.5s" ("12,5s" under de-DE). */
export function compactLength(seconds: number): string {
  const total = Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  if (total < 60) return `${formatNumber(total, { max: 1 })}s`;
  const whole = Math.round(total);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  const parts = h > 0 ? [`${h}h`, `${m}m`] : [`${m}m`];
  if (s !== 0) parts.push(`${s}s`);
  return parts.join(' ');
}

/** The shortest range a typed time may leave. */
export const MIN_RANGE = 0.1;

export const clampTypedStart = (value: number, end: number) => Math.max(0, Math.min(value, end - MIN_RANGE));
export const clampTypedEnd = (value: number, start: number, duration: number) => Math.min(duration, Math.max(value, start + MIN_RANGE));

/** A seek by the arrow keys stays between the start and just before the end. */
export const seekWithin = (time: number, delta: number, start: number, end: number) => Math.max(start, Math.min(end - END_SLACK, time + delta));
