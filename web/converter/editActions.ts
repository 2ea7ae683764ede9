// The edit action a staged file offers on its card or batch row: which editor opens it, and the button's words.
import { audioEditorOpens } from './audioEditing';
import type { EditorKind } from './editHosting';
import { editorOpens } from './imageEditing';
import { videoEditorOpens } from './videoEditing';
import { documentKindOf } from '../editor/document/pages';

export interface EditAction {
  kind: EditorKind;
  label: string;
}

/** `batch`: a batch row, where subtitles are not edited as text. */
export function editActionOf(file: { name: string; size: number }, batch = false): EditAction | null {
  if (editorOpens(file.name)) return { kind: 'image', label: 'Edit image' };
  if (audioEditorOpens(file)) return { kind: 'audio', label: 'Edit audio' };
  if (videoEditorOpens(file)) return { kind: 'video', label: 'Edit video' };
  if (documentKindOf(file.name, batch ? 'batch' : 'single')) return { kind: 'document', label: 'Edit document' };
  return null;
}
