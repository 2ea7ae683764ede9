// The conversion store: the staged files (one format family at a time) and the state of their conversions.
import { create } from 'zustand';
import { detectFormat, expandPaths, type ConversionResult } from '../bindings';
import { errorToast } from '../common/toasts';
import { extensionOf, familyOf, fileName, OTHER_FAMILY } from './families';
import * as queue from './queue';

export type FileStatus = 'pending' | 'converting' | 'completed' | 'failed';

export interface StagedFile {
  name: string;
  path: string;
  size: number;
  format: string;
  sourceDir?: string;
  outputFormat?: string;
  outputPath?: string;
  status?: FileStatus;
  progress?: number;
  error?: string;
  errorDetail?: string;
  result?: ConversionResult;
  outputSize?: number;
  outputBlob?: Blob;
  completedAt?: number;
  [key: string]: unknown;
}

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

export const useConversion = create<ConversionState>()((set, get) => ({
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
    for (const path of expanded) {
      const family = familyOf(extensionOf(path));
      if (locked === null) {
        accepted.push(path);
        if (family !== OTHER_FAMILY) locked = family;
      } else if (family === locked) {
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
      get().addFile({ name: fileName(path), path, size: 0, format: extensionOf(path) });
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
  convertSingleFile: (path, outputFormat) => queue.convertSingleFile(path, outputFormat),
  convertBatch: () => queue.convertBatch(),
  cancelConversion: (path) => queue.cancelConversion(path),
  cancelBatch: () => queue.cancelBatch(),
  clearToolRequired() {
    set({ toolRequiredForConversion: null });
  },
  startQueue: () => queue.startQueue(),
  stopQueue: () => queue.stopQueue(),
}));

/** Drops a file's conversion state so that it can be converted again. */
export const PENDING_PATCH: Partial<StagedFile> = {
  status: 'pending',
  progress: undefined,
  error: undefined,
  errorDetail: undefined,
  result: undefined,
  outputSize: undefined,
  outputBlob: undefined,
  completedAt: undefined,
};
