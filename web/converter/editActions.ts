// The edit action a staged file offers on its card or batch row: which editor opens it, and the button's words.
import type { EditorKind } from './editHosting';
import { editorOpens } from './ImageEditHost';

export interface EditAction {
  kind: EditorKind;
  label: string;
}

export function editActionOf(file: { name: string }): EditAction | null {
  if (editorOpens(file.name)) return { kind: 'image', label: 'Edit image' };
  return null;
}
