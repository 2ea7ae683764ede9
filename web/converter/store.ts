// The conversion store: the staged files (one format family at a time), their conversions one by one,
// in a batch with parallel workers or in the sequential run, and cancelling them. Each concern is a slice
// of its own in conversion/.
import { create } from 'zustand';
import { stagedFilesSlice, type StagedFilesSlice } from './conversion/files';
import { runsSlice, type RunsSlice } from './conversion/runs';
import { sequenceSlice, type SequenceSlice } from './conversion/sequence';

export { PENDING_PATCH } from './staged';
export type { DocumentEdit, FileStatus, StagedFile, StagedOptions } from './staged';
export { batchTodo, type ToolRequired } from './conversion/runs';

export interface ConversionState extends StagedFilesSlice, RunsSlice, SequenceSlice {}

export const useConversion = create<ConversionState>()((...api) => ({
  ...stagedFilesSlice(...api),
  ...runsSlice(...api),
  ...sequenceSlice(...api),
}));

/** "conversion-progress" moves the staged file whose path matches; others are ignored. */
export function applyProgress(filePath: string, progress: number): void {
  const state = useConversion.getState();
  if (!state.files.some((f) => f.path === filePath) || !Number.isFinite(progress)) return;
  state.updateFile(filePath, { progress: Math.min(1, Math.max(0, progress)) });
}
