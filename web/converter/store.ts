// The conversion store's staging half: one format family at a time.
import { create } from 'zustand';
import { detectFormat, expandPaths } from '../bindings';
import { errorToast } from '../shell/toasts';
import { extensionOf, familyOf, fileName, OTHER_FAMILY } from './families';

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
  [key: string]: unknown;
}

interface ConversionState {
  files: StagedFile[];
  lockedFamily: string | null;
  mixedFamilyError: { droppedExt: string; expectedFamily: string } | null;
  addFile(file: StagedFile): void;
  addFilesFromPaths(paths: string[]): Promise<void>;
  updateFile(path: string, patch: Partial<StagedFile>): void;
  removeFile(path: string): void;
  clearFiles(): void;
  clearMixedFamilyError(): void;
  isProcessing(): boolean;
  // The queue half arrives with the converter; until then these do nothing.
  startQueue(): void;
  stopQueue(): void;
}

export const useConversion = create<ConversionState>()((set, get) => ({
  files: [],
  lockedFamily: null,
  mixedFamilyError: null,
  addFile(file) {
    if (get().files.some((f) => f.path === file.path)) return;
    set({ files: [...get().files, file] });
  },
  async addFilesFromPaths(paths) {
    if (get().isProcessing()) {
      errorToast('Wait for the conversion to finish, or cancel it first.');
      return;
    }
    const expanded = await expandPaths(paths).catch(() => paths);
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
        (r) => get().updateFile(path, { format: r.format, size: r.size }),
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
    return get().files.some((f) => f.status === 'converting');
  },
  startQueue() {},
  stopQueue() {},
}));
