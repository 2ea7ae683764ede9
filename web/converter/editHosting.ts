// What the converter's editors share: the request that opens one, its "Apply to all" offer, the applied edit
// written back, and what an editor tells the one host (EditHost.tsx) about itself.
import type { ReactNode } from 'react';
import { useConversion, type StagedFile } from './store';

export type EditorKind = 'image' | 'audio' | 'video' | 'document';

export interface EditRequest {
  kind: EditorKind;
  path: string;
  /** The editor's tab or tool to start on. */
  tab: string | null;
  /** Batch view: offer "Apply to all". */
  batch: boolean;
}

/** The editors' apply-to-all offer: every staged file, unticked. */
export function applyToAllOffer(request: EditRequest, count: number): { count: number; defaultChecked: boolean } | undefined {
  return request.batch ? { count, defaultChecked: false } : undefined;
}

/** Writes an applied edit on the edited file, or on every staged file when "Apply to all" was ticked. */
export function writeEdit(path: string, all: boolean, patch: Partial<StagedFile>): void {
  const store = useConversion.getState();
  const targets = all ? store.files : store.files.filter((f) => f.path === path);
  for (const f of targets) store.updateFile(f.path, patch);
}

/** The props every editor's dialog takes alike. */
export interface DialogProps<E> {
  fileName: string;
  /** The edit on the file when the dialog opened. */
  initialEdit: E;
  applyToAll: ReturnType<typeof applyToAllOffer>;
  onApply(edit: E, all: boolean): void;
  onClose(): void;
}

/** What the host hands an editor. */
export interface Hosted<E> {
  file: StagedFile;
  request: EditRequest;
  dialog: DialogProps<E>;
  /** Writes the edit back and closes, where the dialog staged the file anew under `path`. */
  applyAt(path: string, edit: E, all: boolean): void;
}

/** What one editor differs in; the host does the rest. */
export interface HostedEditor<E, S> {
  initialOf(file: StagedFile): E;
  /** The staged-file fields an applied edit writes; absent members clear them. */
  patchOf(edit: E): Partial<StagedFile>;
  /** What the dialog shows of the file (its picture, its audio ...); null while there is nothing to show. */
  useSource(file: StagedFile | undefined, request: EditRequest): S | null;
  render(host: Hosted<E>, source: S): ReactNode;
  /** The file as it was opened rather than as the store has it now (its path changes when the dialog stages new bytes). */
  asOpened?: boolean;
}
