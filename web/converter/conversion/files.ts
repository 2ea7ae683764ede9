// The staged files: one format family at a time, a file that does not join the batch told of, each format
// detected as it arrives.
import { detectFormat, expandPaths } from '../../bindings';
import { errorToast } from '../../common/toasts';
import { extensionOf, familyOf, joinsBatch, OTHER_FAMILY, shownName } from '../../common/families';
import type { StagedFile } from '../staged';
import type { ConversionSlice } from './slice';

export interface StagedFilesSlice {
  files: StagedFile[];
  lockedFamily: string | null;
  mixedFamilyError: { droppedExt: string; expectedFamily: string } | null;
  addFile(file: StagedFile): void;
  addFilesFromPaths(paths: string[]): Promise<void>;
  updateFile(path: string, patch: Partial<StagedFile>): void;
  removeFile(path: string): void;
  clearFiles(): void;
  clearMixedFamilyError(): void;
}

export const stagedFilesSlice: ConversionSlice<StagedFilesSlice> = (set, get) => ({
  files: [],
  lockedFamily: null,
  mixedFamilyError: null,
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
});
