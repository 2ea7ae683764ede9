// What the onboarding steps decide, kept apart from their views.
import type { FinderRenameSetup } from '../bindings';
import type { Attribution } from '../common/onboarding';
import { setupReady, type ApplyState } from '../settings/fileManagerSetup';

export const SOURCE_CHOICES: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'product_hunt', label: 'Product Hunt' },
  { value: 'reddit', label: 'Reddit' },
  { value: 'x', label: 'X' },
  { value: 'linkedin', label: 'LinkedIn' },
  { value: 'google', label: 'Google Search' },
  { value: 'youtube', label: 'YouTube' },
  { value: 'threads', label: 'Threads' },
  { value: 'instagram_tiktok', label: 'Instagram or TikTok' },
  { value: 'hacker_news', label: 'Hacker News' },
  { value: 'ai_assistant', label: 'An AI assistant' },
  { value: 'friend', label: 'A friend or colleague' },
  { value: 'other', label: 'Somewhere else' },
];

export const DETAIL_MAX = 80;

/** The answer of step 1: the detail only goes with "other", trimmed, and only when something is left. */
export function attributionFrom(source: string | null, detail: string): Attribution | null {
  if (!source) return null;
  if (source !== 'other') return { source };
  const text = detail.trim().slice(0, DETAIL_MAX);
  return text ? { source, detail: text } : { source };
}

// ---- step 2 phases

export type WheelPhase = 'try' | 'found' | 'rename';

export interface WheelFlow {
  phase: WheelPhase;
  /** The next wheel opening chimes; one chime per mount or replay. */
  armed: boolean;
}

export const WHEEL_START: WheelFlow = { phase: 'try', armed: true };

export function wheelShown(flow: WheelFlow): { flow: WheelFlow; chime: boolean } {
  if (!flow.armed) return { flow, chime: false };
  return { flow: { phase: flow.phase === 'try' ? 'found' : flow.phase, armed: false }, chime: true };
}

export const replayTutorial = (): WheelFlow => ({ ...WHEEL_START });
export const toRename = (flow: WheelFlow): WheelFlow => ({ ...flow, phase: 'rename' });

/** The last path component, which is what the step shows of a watched folder. */
export function folderName(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  if (!trimmed) return path ? '/' : '';
  return trimmed.slice(trimmed.lastIndexOf('/') + 1);
}

// ---- file manager set-up

export type RenameStatus = 'ready' | 'failed' | 'todo';

export function renameStatus(setup: FinderRenameSetup | null, apply: ApplyState): RenameStatus {
  if (setupReady(setup)) return 'ready';
  return apply === 'failed' ? 'failed' : 'todo';
}

// ---- the rename picture, one 7 s loop

export const RENAME_LOOP_MS = 7000;

export interface RenameFrame {
  editing: boolean;
  suffix: string;
  /** How far the "photo.jpg" row has opened, 0 to 1. */
  rowOpen: number;
}

export const RENAME_STILL: RenameFrame = { editing: false, suffix: '.heic', rowOpen: 1 };

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** The picture at a point of the loop, `p` in percent (0 to 100). */
export function renameFrame(p: number): RenameFrame {
  const editing = p >= 20 && p < 44;
  let suffix = '.heic';
  if (p >= 20 && p < 52) {
    if (p < 30) suffix = '.heic'.slice(0, 5 - Math.min(5, Math.floor((p - 20) / 2) + 1));
    else if (p < 33) suffix = '';
    else suffix = '.jpg'.slice(0, Math.min(4, Math.floor((p - 33) / 2.5) + 1));
  }
  // The new row stays open until the loop starts again.
  const rowOpen = p < 46 ? 0 : clamp01((p - 46) / 12);
  return { editing, suffix, rowOpen };
}
