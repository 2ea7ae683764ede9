// Converting staged files: one file, or a batch with parallel workers, and cancelling them.
import { cancelConversion as cancelBackend, errorText } from '../../bindings';
import { incrementMetrics, parallelLimit, useSettings } from '../../common/settings';
import { warningToast } from '../../common/toasts';
import { MANAGED_TOOLS } from '../../bindings/tools';
import { shownName } from '../../common/families';
import { mapErrorText, missingToolName } from '../errors';
import { convertStaged, keepOutput, REPROCESS_MESSAGE, REPROCESS_REFUSED } from '../queue';
import { PENDING_PATCH, type StagedFile } from '../staged';
import type { ConversionSlice } from './slice';

export interface ToolRequired {
  fileId: string;
  tool: string;
}

export interface RunsSlice {
  /** True while a conversion started from the home runs. */
  processing: boolean;
  toolRequiredForConversion: ToolRequired | null;
  isProcessing(): boolean;
  convertSingleFile(path: string, outputFormat: string): Promise<void>;
  convertBatch(): Promise<void>;
  cancelConversion(path: string): void;
  cancelBatch(): void;
  clearToolRequired(): void;
}

/** What Convert runs in a batch: the files with a format that have neither finished nor started (failed ones try again). */
export const batchTodo = (files: StagedFile[]) => files.filter((f) => f.outputFormat && f.status !== 'completed' && f.status !== 'converting');

// The runs' own marks, not shown anywhere: files whose failure is a cancel, and stop requests.
const cancelMarks = new Set<string>();
let stopFlag = false;

export const runsSlice: ConversionSlice<RunsSlice> = (set, get) => {
  const find = (path: string) => get().files.find((f) => f.path === path);
  const update = (path: string, patch: Partial<StagedFile>) => get().updateFile(path, patch);

  return {
    processing: false,
    toolRequiredForConversion: null,
    isProcessing() {
      return get().processing;
    },

    async convertSingleFile(path, outputFormat) {
      const sequential = get().queueTotal > 0;
      if (!sequential) set({ processing: true });
      update(path, { ...PENDING_PATCH, status: 'converting', progress: 0 });
      const finish = () => {
        cancelMarks.delete(path);
        if (!sequential) set({ processing: get().files.some((f) => f.status === 'converting') });
      };
      const file = find(path);
      if (!file) return finish();
      const input = file.format.toLowerCase();
      if (input === outputFormat.toLowerCase() && REPROCESS_REFUSED.has(input)) {
        update(path, { status: 'failed', error: REPROCESS_MESSAGE });
        return finish();
      }
      try {
        const result = await convertStaged(file, outputFormat);
        const kept = await keepOutput(result.outputPath);
        update(path, { status: 'completed', progress: 1, result, ...kept, completedAt: Date.now() });
        // A success the user should know more of: entries an archive could not carry.
        if (result.notice) warningToast(`${shownName(path)} converted with a note`, result.notice, 10000);
        void incrementMetrics(file.size);
      } catch (err) {
        if (cancelMarks.has(path)) {
          cancelMarks.delete(path);
          update(path, { ...PENDING_PATCH });
        } else {
          const text = errorText(err);
          const mapped = mapErrorText(text);
          update(path, { status: 'failed', progress: undefined, error: mapped.summary, errorDetail: mapped.detail });
          const tool = missingToolName(text);
          if (tool && MANAGED_TOOLS.includes(tool)) set({ toolRequiredForConversion: { fileId: path, tool } });
        }
      } finally {
        finish();
      }
    },

    async convertBatch() {
      const files = batchTodo(get().files);
      stopFlag = false;
      const workers = parallelLimit(useSettings.getState().maxParallelConversions, files.length);
      let next = 0;
      const work = async () => {
        for (;;) {
          if (stopFlag) return;
          const file = files[next++];
          if (!file || !file.outputFormat) return;
          await get().convertSingleFile(file.path, file.outputFormat);
        }
      };
      await Promise.all(Array.from({ length: Math.min(workers, files.length) }, work));
      stopFlag = false;
    },

    cancelConversion(path) {
      cancelMarks.add(path);
      cancelBackend(path).catch(() => {});
      update(path, { ...PENDING_PATCH });
    },

    cancelBatch() {
      stopFlag = true;
      for (const f of get().files) if (f.status === 'converting') get().cancelConversion(f.path);
    },

    clearToolRequired() {
      set({ toolRequiredForConversion: null });
    },
  };
};
