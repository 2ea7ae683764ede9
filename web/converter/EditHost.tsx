// The home's one editor host: the staged file a request names, the edit it opens with, "Apply to all" and
// the applied edit written back; each editor brings what it differs in (./imageEditing.tsx ...).
import { useMemo, useState } from 'react';
import { audioEditing } from './audioEditing';
import { documentEditing } from './documentEditing';
import { applyToAllOffer, writeEdit, type EditorKind, type EditRequest, type HostedEditor } from './editHosting';
import { imageEditing } from './imageEditing';
import { useConversion } from './store';
import { videoEditing } from './videoEditing';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
const EDITORS: Record<EditorKind, HostedEditor<any, any>> = { image: imageEditing, audio: audioEditing, video: videoEditing, document: documentEditing };

interface Props {
  request: EditRequest;
  /** The path the file is staged under once the edit is written. */
  onApplied(path: string): void;
  onClose(): void;
}

/** Keyed by the request's kind and path: an editor's state is its own. */
export function EditHost(props: Props) {
  return <Host editor={EDITORS[props.request.kind]} {...props} />;
}

function Host<E, S>({ editor, request, onApplied, onClose }: Props & { editor: HostedEditor<E, S> }) {
  const files = useConversion((s) => s.files);
  const live = files.find((f) => f.path === request.path);
  const [opened] = useState(live);
  const file = editor.asOpened ? opened : live;
  const initial = useMemo(() => file && editor.initialOf(file), [request.path]); // eslint-disable-line react-hooks/exhaustive-deps
  const source = editor.useSource(file, request);
  if (!file || source === null) return null;
  const applyAt = (path: string, edit: E, all: boolean) => {
    writeEdit(path, all, editor.patchOf(edit));
    onApplied(path);
  };
  const dialog = {
    fileName: file.name,
    initialEdit: initial as E,
    applyToAll: applyToAllOffer(request, files.length),
    onApply: (edit: E, all: boolean) => applyAt(file.path, edit, all),
    onClose,
  };
  return editor.render({ file, request, dialog, applyAt }, source);
}
