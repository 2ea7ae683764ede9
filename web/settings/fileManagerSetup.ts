// The file manager set-up that rename-to-convert needs: fetched on start, on focus and every 2 s until ready.
import { useEffect, useState } from 'react';
import { finderApplyRenameSetup, finderRenameSetup, type FinderRenameSetup } from '../bindings';

export type ApplyState = 'idle' | 'busy' | 'failed';

const NOT_SET_UP = { showAllExtensions: false, extensionWarning: true };

/** A missing or malformed answer reads as "not set up", like a failed fetch. */
export function normaliseSetup(value: unknown): FinderRenameSetup {
  if (!value || typeof value !== 'object') return { ...NOT_SET_UP };
  const v = value as Record<string, unknown>;
  return { ...v, showAllExtensions: v.showAllExtensions === true, extensionWarning: v.extensionWarning !== false };
}

export const setupReady = (s: FinderRenameSetup | null): boolean =>
  !!s && s.showAllExtensions === true && s.extensionWarning === false;

export const POLL_MS = 2000;

export interface SetupView {
  setup: FinderRenameSetup | null;
  apply: ApplyState;
}

export interface SetupWatcher {
  view(): SetupView;
  refresh(): Promise<void>;
  apply(): Promise<void>;
  stop(): void;
}

export function watchSetup(onChange: (v: SetupView) => void): SetupWatcher {
  let view: SetupView = { setup: null, apply: 'idle' };
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  const publish = (patch: Partial<SetupView>) => {
    if (stopped) return;
    view = { ...view, ...patch };
    onChange(view);
  };
  const schedule = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    if (!stopped && !setupReady(view.setup)) timer = setTimeout(() => void refresh(), POLL_MS);
  };
  async function refresh() {
    const answer = await finderRenameSetup().catch(() => null);
    publish({ setup: normaliseSetup(answer) });
    schedule();
  }
  return {
    view: () => view,
    refresh,
    async apply() {
      if (view.apply === 'busy') return;
      publish({ apply: 'busy' });
      try {
        publish({ setup: normaliseSetup(await finderApplyRenameSetup()), apply: 'idle' });
      } catch (err) {
        console.error('Failed to set up the file manager:', err);
        publish({ apply: 'failed' });
      }
      schedule();
    },
    stop() {
      stopped = true;
      if (timer) clearTimeout(timer);
    },
  };
}

/** Watches while `enabled`; leaving stops the polling and the focus listener. */
export function useFileManagerSetup(enabled: boolean): SetupView & { runApply(): void } {
  const [view, setView] = useState<SetupView>({ setup: null, apply: 'idle' });
  const [watcher, setWatcher] = useState<SetupWatcher | null>(null);
  useEffect(() => {
    if (!enabled) return;
    const w = watchSetup(setView);
    setWatcher(w);
    void w.refresh();
    const onFocus = () => void w.refresh();
    window.addEventListener('focus', onFocus);
    return () => {
      window.removeEventListener('focus', onFocus);
      w.stop();
    };
  }, [enabled]);
  return { ...view, runApply: () => void watcher?.apply() };
}
