// The sequential run: files that carry an output path, converted one after another.
import type { ConversionSlice } from './slice';

export interface SequenceSlice {
  queueTotal: number;
  queueCompleted: number;
  startQueue(): Promise<void>;
  stopQueue(): void;
}

let queueStopped = false;

export const sequenceSlice: ConversionSlice<SequenceSlice> = (set, get) => ({
  queueTotal: 0,
  queueCompleted: 0,

  /** The sequential run for files that carry an output path; the home never sets one, so it finds none there. */
  async startQueue() {
    const ready = get().files.filter((f) => f.outputFormat && f.outputPath && f.status !== 'completed' && f.status !== 'failed');
    if (ready.length === 0 || get().queueTotal > 0) return;
    queueStopped = false;
    set({ processing: true, queueTotal: ready.length, queueCompleted: 0 });
    for (const f of ready) {
      if (queueStopped) break;
      await get().convertSingleFile(f.path, f.outputFormat!);
      set({ queueCompleted: get().queueCompleted + 1 });
    }
    set({ processing: false, queueTotal: 0, queueCompleted: 0 });
  },

  /** Escape: stops the sequential run after its current file, or cancels what the home is converting. */
  stopQueue() {
    if (get().queueTotal > 0) {
      queueStopped = true;
      set({ processing: false });
    } else {
      get().cancelBatch();
    }
  },
});
