// What a window's card says of its own conversions (the Convert Wheel's, rename-to-convert's, the editor window's saves).
import { shownName } from './families';

export type CardStage =
  | { kind: 'converting'; caption: string; progress: number; done: number; total: number; current: string | null }
  | { kind: 'done'; outputPath: string; count: number; folder: string | null; replaced: boolean }
  | { kind: 'error'; message: string };

export function convertingTitle(s: Extract<CardStage, { kind: 'converting' }>): string {
  return s.total > 1 ? `${s.caption} ${s.done + 1} of ${s.total}` : s.caption;
}

/** Whole percent of the batch, or null while nothing has moved (an indeterminate bar). */
export function barPercent(s: Extract<CardStage, { kind: 'converting' }>): number | null {
  const moved = s.done + s.progress;
  if (moved <= 0) return null;
  return Math.min(100, Math.round((moved / s.total) * 100));
}

export function doneTitle(s: Extract<CardStage, { kind: 'done' }>): string {
  return s.count > 1 ? `${s.count} files converted` : shownName(s.outputPath);
}

export function doneSubtitle(s: Extract<CardStage, { kind: 'done' }>): string {
  if (s.replaced) return 'The original is in the Trash';
  if (s.folder) return `Saved to ${shownName(s.folder.replace(/[\\/]+$/, '')) || s.folder}`;
  return s.count > 1 ? 'Saved next to the originals' : 'Saved next to the original';
}
