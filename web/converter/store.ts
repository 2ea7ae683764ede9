// The conversion store: the staged files (one format family at a time), their conversions one by one,
// in a batch with parallel workers or in the sequential run, and cancelling them.
import { create } from 'zustand';
import { cancelConversion as cancelBackend, detectFormat, errorText, expandPaths } from '../bindings';
import { incrementMetrics, parallelLimit, useSettings } from '../common/settings';
import { errorToast, warningToast } from '../common/toasts';
import { MANAGED_TOOLS } from '../bindings/tools';
import { mapErrorText, missingToolName } from './errors';
import { extensionOf, familyOf, joinsBatch, OTHER_FAMILY, shownName } from '../common/families';
import { convertStaged, keepOutput, REPROCESS_MESSAGE, REPROCESS_REFUSED } from './queue';
import { PENDING_PATCH, type StagedFile } from './staged';

export { PENDING_PATCH } from './staged';
export type { DocumentEdit, FileStatus, StagedFile, StagedOptions } from './staged';

export interface ToolRequired {
  fileId: string;
  tool: string;
}

export interface ConversionState {
  files: StagedFile[];
  lockedFamily: string | null;
  mixedFamilyError: { droppedExt: string; expectedFamily: string } | null;
  /** True while a conversion started from the home runs. */
  processing: boolean;
  queueTotal: number;
  queueCompleted: number;
  toolRequiredForConversion: ToolRequired | null;
  addFile(file: StagedFile): void;
  addFilesFromPaths(paths: string[]): Promise<void>;
  updateFile(path: string, patch: Partial<StagedFile>): void;
  removeFile(path: string): void;
  clearFiles(): void;
  clearMixedFamilyError(): void;
  isProcessing(): boolean;
  convertSingleFile(path: string, outputFormat: string): Promise<void>;
  convertBatch(): Promise<void>;
  cancelConversion(path: string): void;
  cancelBatch(): void;
  clearToolRequired(): void;
  startQueue(): Promise<void>;
  stopQueue(): void;
}

/** What Convert runs in a batch: the files with a format that have neither finished nor started (failed ones try again). */
export const batchTodo = (files: StagedFile[]) => files.filter((f) => f.outputFormat && f.status !== 'completed' && f.status !== 'converting');

// The runs' own marks, not shown anywhere: files whose failure is a cancel, and stop requests.
const cancelMarks = new Set<string>();
let stopFlag = false;
let queueStopped = false;

export const useConversion = create<ConversionState>()((set, get) => {
  const find = (path: string) => get().files.find((f) => f.path === path);
  const update = (path: string, patch: Partial<StagedFile>) => get().updateFile(path, patch);

  return {
    files: [],
    lockedFamily: null,
    mixedFamilyError: null,
    processing: false,
    queueTotal: 0,
    queueCompleted: 0,
    toolRequiredForConversion: null,
    addFile(file) {
      if (get().files.some((f) => f.path === file.path)) return;
      set({ files: [...get().files, file] });
    },
    async addFilesFromPaths(paths) {
      if (get().files.some((f) => f.status === 'converting')) {
        errorToast('Wait for the conversion to finish, or cancel it first.');
        return;
      }
      const expanded = await expandPaths(paths).then(
        (list) => (Array.isArray(list) ? list : paths),
        () => paths,
      );
      let locked = get().lockedFamily;
      let refusedExt: string | null = null;
      const accepted: string[] = [];
      const batch = get().files.map((f) => f.path);
      for (const path of expanded) {
        const family = familyOf(extensionOf(path));
        if (locked === null) {
          accepted.push(path);
          if (family !== OTHER_FAMILY) locked = family;
        } else if (joinsBatch(path, locked, [...batch, ...accepted])) {
          accepted.push(path);
        } else if (refusedExt === null) {
          refusedExt = extensionOf(path);
        }
      }
      if (locked !== get().lockedFamily) set({ lockedFamily: locked });
      if (refusedExt !== null && locked !== null) {
        set({ mixedFamilyError: { droppedExt: refusedExt, expectedFamily: locked } });
      }
      for (const path of accepted) {
        get().addFile({ name: shownName(path), path, size: 0, format: extensionOf(path) });
        detectFormat(path).then(
          (r) => {
            if (r && typeof r.format === 'string') get().updateFile(path, { format: r.format, size: r.size });
          },
          () => {},
        );
      }
    },
    updateFile(path, patch) {
      set({ files: get().files.map((f) => (f.path === path ? { ...f, ...patch } : f)) });
    },
    removeFile(path) {
      set({ files: get().files.filter((f) => f.path !== path) });
    },
    clearFiles() {
      set({ files: [], lockedFamily: null, mixedFamilyError: null });
    },
    clearMixedFamilyError() {
      set({ mixedFamilyError: null });
    },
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
  };
});

/** "conversion-progress" moves the staged file whose path matches; others are ignored. */
export function applyProgress(filePath: string, progress: number): void {
  const state = useConversion.getState();
  if (!state.files.some((f) => f.path === filePath) || !Number.isFinite(progress)) return;
  state.updateFile(filePath, { progress: Math.min(1, Math.max(0, progress)) });
}
