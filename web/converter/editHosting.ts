// What the converter's editors share: the request that opens one, its "Apply to all" offer, and the applied edit written back.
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
