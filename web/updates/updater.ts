// The page's updater: checks, the offered version, download progress and relaunch.
import { create } from 'zustand';
import { appVersion, checkForUpdate, errorText, installUpdate, restartApp } from '../bindings';
import type { DownloadEvent } from '../bindings';

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'up-to-date' | 'error' | 'downloading' | 'ready';

export const CHECK_INTERVAL_MS = 4 * 60 * 60 * 1000;

export interface UpdaterState {
  status: UpdateStatus;
  currentVersion: string | null;
  nextVersion: string | null;
  releaseNotes: string | null;
  downloadedBytes: number;
  totalBytes: number | null;
  error: string | null;
  dismissedForVersion: string | null;
  init(): void;
  checkForUpdate(silent?: boolean): Promise<void>;
  downloadAndInstall(): Promise<void>;
  restart(): Promise<void>;
  dismiss(): void;
  clearResult(): void;
}

/** Progress after one channel message. */
export function applyDownloadEvent(
  s: Pick<UpdaterState, 'downloadedBytes' | 'totalBytes' | 'status'>,
  e: DownloadEvent,
): Partial<UpdaterState> {
  switch (e.event) {
    case 'started':
      return { totalBytes: typeof e.data?.contentLength === 'number' ? e.data.contentLength : null };
    case 'progress':
      return { downloadedBytes: s.downloadedBytes + (typeof e.data?.chunkLength === 'number' ? e.data.chunkLength : 0) };
    case 'finished':
      return { status: 'ready' };
    default:
      return {};
  }
}

let initialised = false;

export const useUpdater = create<UpdaterState>()((set, get) => ({
  status: 'idle',
  currentVersion: null,
  nextVersion: null,
  releaseNotes: null,
  downloadedBytes: 0,
  totalBytes: null,
  error: null,
  dismissedForVersion: null,
  init() {
    if (initialised) return;
    initialised = true;
    appVersion().then(
      (v) => set({ currentVersion: typeof v === 'string' ? v : null }),
      () => {},
    );
    void get().checkForUpdate(true);
    setInterval(() => void get().checkForUpdate(true), CHECK_INTERVAL_MS);
  },
  async checkForUpdate(silent = false) {
    // A silent check never disturbs a download in flight or its result.
    const busy = () => ['downloading', 'ready'].includes(get().status);
    if (busy()) return;
    if (!silent) set({ status: 'checking', error: null });
    try {
      const info = await checkForUpdate();
      if (busy()) return;
      if (info && typeof info.version === 'string') {
        const dismissed = info.version === get().dismissedForVersion;
        set({
          nextVersion: info.version,
          releaseNotes: info.notes ?? null,
          error: null,
          status: dismissed ? 'idle' : 'available',
        });
      } else {
        set({ status: silent ? 'idle' : 'up-to-date', nextVersion: null, releaseNotes: null, error: null });
      }
    } catch (err) {
      if (busy()) return;
      // A failed silent check keeps an offer already on screen.
      set({ error: errorText(err), status: silent ? (get().status === 'available' ? 'available' : 'idle') : 'error' });
    }
  },
  async downloadAndInstall() {
    set({ status: 'downloading', downloadedBytes: 0, totalBytes: null, error: null });
    try {
      await installUpdate((e) => set(applyDownloadEvent(get(), e)));
    } catch (err) {
      set({ status: 'error', error: errorText(err) });
      return;
    }
    await get().restart();
  },
  async restart() {
    try {
      await restartApp();
    } catch (err) {
      set({ status: 'error', error: errorText(err) });
    }
  },
  dismiss() {
    if (get().status !== 'available') return;
    set({ status: 'idle', dismissedForVersion: get().nextVersion });
  },
  clearResult() {
    const s = get().status;
    if (s !== 'up-to-date' && s !== 'error') return;
    set({ status: 'idle', error: null });
  },
}));
