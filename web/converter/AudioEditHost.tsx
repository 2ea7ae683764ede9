// The converter's side of the audio editor: the staged file's preview as its source, and the edit written back.
import { useMemo } from 'react';
import { onFirstUse } from '../common/firstUse';
import { isEmptyEdit, type AudioEdit } from '../editor/audio/audioEdit';
import { useInputPreview } from '../previews/FullScreen';
import { inputRule, previewKind } from '../previews/sources';
import { applyToAllOffer, writeEdit, type EditRequest } from './editHosting';
import { useConversion } from './store';

const AudioEditorModal = onFirstUse(() => import('../editor/audio/AudioEditorModal').then((m) => m.AudioEditorModal));

/** Audio the page can preview is audio the editor opens. */
export const audioEditorOpens = (file: { name: string; size: number }) =>
  previewKind(file.name, 'input') === 'audio' && inputRule(file.name, file.size).via !== 'none';

export function AudioEditHost({ request, onApplied, onClose }: { request: EditRequest; onApplied(edit: AudioEdit): void; onClose(): void }) {
  const files = useConversion((s) => s.files);
  const file = files.find((f) => f.path === request.path);
  const source = useInputPreview(request.path, file?.name ?? '', file?.size ?? 0, !!file && file.size > 0);
  const initial = useMemo(() => file?.audioEdit ?? {}, [request.path]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!file) return null;
  const audio = source === undefined ? undefined : source ? (source.blob ?? source.url ?? null) : null;
  return (
    <AudioEditorModal
      fileName={file.name}
      audio={audio}
      initialEdit={initial}
      initialTool={request.tab}
      applyToAll={applyToAllOffer(request, files.length)}
      onApply={(edit, all) => {
        writeEdit(file.path, all, { audioEdit: isEmptyEdit(edit) ? undefined : edit });
        onApplied(edit);
      }}
      onClose={onClose}
    />
  );
}
