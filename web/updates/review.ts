// When the review prompt may ask, and the counters it keeps in the settings key `reviewAsk`.
import { create } from 'zustand';
import { useSettings, type ReviewAsk } from '../common/settings';

export const DAY_MS = 86_400_000;
export const REVIEW_RULES = {
  minSuccesses: 5,
  minDaysSinceFirst: 7,
  minDaysBetweenAsks: 90,
  maxAsks: 3,
  maxDismissals: 2,
  clearDelayMs: 700,
};

export function mayAsk(ask: ReviewAsk, now: number, failedSinceLoad: boolean): boolean {
  const r = REVIEW_RULES;
  if (failedSinceLoad || ask.done) return false;
  if (ask.dismissals >= r.maxDismissals || ask.asks >= r.maxAsks) return false;
  if (ask.successes < r.minSuccesses) return false;
  if (ask.firstSuccessAt == null || now - ask.firstSuccessAt < r.minDaysSinceFirst * DAY_MS) return false;
  if (ask.lastAskAt != null && now - ask.lastAskAt < r.minDaysBetweenAsks * DAY_MS) return false;
  return true;
}

interface FileLike {
  path: string;
  status?: string;
}

/** What the watch reads of the conversion list, handed in by the shell that owns both. */
export interface WatchedList {
  getState(): { files: FileLike[]; isProcessing(): boolean };
  subscribe(listener: (after: { files: FileLike[] }, before: { files: FileLike[] }) => void): () => void;
}

/** Files that became completed or failed in one change of the conversion list. */
export function listTransitions(before: FileLike[], after: FileLike[]): { completed: number; failed: boolean } {
  const was = new Map(before.map((f) => [f.path, f.status]));
  let completed = 0;
  let failed = false;
  for (const f of after) {
    const prev = was.get(f.path);
    if (f.status === 'completed' && prev !== 'completed') completed++;
    if (f.status === 'failed' && prev !== 'failed') failed = true;
  }
  return { completed, failed };
}

export function addSuccesses(ask: ReviewAsk, count: number, now: number): ReviewAsk {
  if (count <= 0) return ask;
  return { ...ask, successes: ask.successes + count, firstSuccessAt: ask.firstSuccessAt ?? now };
}

export type ReviewStep = 'ask' | 'platform' | 'thanks';

interface ReviewPanelState {
  open: boolean;
  step: ReviewStep;
  automatic: boolean;
  mounted: boolean;
  pendingRequest: boolean;
  show(step: ReviewStep, automatic: boolean): void;
  toggle(): void;
  close(): void;
  setStep(step: ReviewStep): void;
}

export const useReviewPanel = create<ReviewPanelState>()((set, get) => ({
  open: false,
  step: 'ask',
  automatic: false,
  mounted: false,
  pendingRequest: false,
  show: (step, automatic) => set({ open: true, step, automatic }),
  toggle: () => (get().open ? set({ open: false }) : set({ open: true, step: 'platform', automatic: false })),
  close: () => set({ open: false }),
  setStep: (step) => set({ step }),
}));

/** Opens the panel at the platform step; true when it is not mounted, so the caller brings the home forward. */
export function requestReview(): boolean {
  const panel = useReviewPanel.getState();
  if (panel.mounted) {
    panel.show('platform', false);
    return false;
  }
  useReviewPanel.setState({ pendingRequest: true });
  return true;
}

// One failure keeps the automatic ask away until the page reloads.
let failedSinceLoad = false;

/** Counts completions on every change of the conversion list and asks after the list is cleared. */
export function startReviewWatch(list: WatchedList): () => void {
  const ask = (): ReviewAsk => useSettings.getState().reviewAsk;
  const store = (next: ReviewAsk) => void useSettings.getState().update('reviewAsk', next);
  let armed = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const stop = list.subscribe((after, before) => {
    if (after.files === before.files) return;
    const { completed, failed } = listTransitions(before.files, after.files);
    if (failed) failedSinceLoad = true;
    if (completed > 0) {
      store(addSuccesses(ask(), completed, Date.now()));
      armed = true;
    }
    if (armed && before.files.length > 0 && after.files.length === 0) {
      armed = false;
      clearTimeout(timer);
      timer = setTimeout(() => {
        const conv = list.getState();
        if (conv.isProcessing() || conv.files.length > 0) return;
        const now = Date.now();
        const current = ask();
        if (!mayAsk(current, now, failedSinceLoad)) return;
        store({ ...current, asks: current.asks + 1, lastAskAt: now });
        useReviewPanel.getState().show('ask', true);
      }, REVIEW_RULES.clearDelayMs);
    }
  });
  return () => {
    stop();
    clearTimeout(timer);
  };
}
