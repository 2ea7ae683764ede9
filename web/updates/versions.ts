// Version comparison and the small text rules of the update flow.
import { formatNumber } from '../common/numbers';

/** Compares the three dot-separated numbers; the first difference decides. Missing parts count as 0. */
export function compareVersions(a: string, b: string): number {
  const parts = (v: string) => {
    const nums = v.trim().replace(/^v/i, '').split(/[.+-]/).slice(0, 3).map((p) => Number.parseInt(p, 10));
    while (nums.length < 3) nums.push(0);
    return nums.map((n) => (Number.isFinite(n) ? n : 0));
  };
  const pa = parts(a);
  const pb = parts(b);
  for (let i = 0; i < 3; i++) if (pa[i] !== pb[i]) return pa[i] < pb[i] ? -1 : 1;
  return 0;
}

/** First line of the notes, unless it is empty or just repeats "Plexiwander <version>". */
export function releaseSummary(notes: string | null | undefined): string | null {
  if (!notes) return null;
  const first = notes.split(/\r?\n/, 1)[0].trim();
  if (!first || /^Plexiwander \d/.test(first)) return null;
  return first;
}

export const megabytes = (bytes: number) => formatNumber(bytes / 1024 / 1024, { min: 1 });

export function downloadAmount(downloaded: number, total: number | null): string {
  return total == null ? `${megabytes(downloaded)} MB` : `${megabytes(downloaded)} MB / ${megabytes(total)} MB`;
}

/** Bar width in percent; an unknown total shows a fixed partial bar. */
export function downloadPercent(downloaded: number, total: number | null): number {
  if (total == null || total <= 0) return 35;
  return Math.min(100, (downloaded / total) * 100);
}

export interface ChangelogEntry {
  version: string;
  featured: boolean;
  title: string;
  hero?: string;
}

/** Newest featured entry above the running version and not past the offered one. */
export function featuredEntry(entries: unknown, current: string, next: string): ChangelogEntry | null {
  if (!Array.isArray(entries)) return null;
  let best: ChangelogEntry | null = null;
  for (const e of entries as ChangelogEntry[]) {
    if (!e || e.featured !== true || typeof e.version !== 'string' || typeof e.title !== 'string') continue;
    if (compareVersions(e.version, current) <= 0 || compareVersions(e.version, next) > 0) continue;
    if (!best || compareVersions(e.version, best.version) > 0) best = e;
  }
  return best;
}
