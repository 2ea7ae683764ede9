// The converter's side of the audio editor: the staged file's preview as its source, and the edit's staged-file field.
import { onFirstUse } from '../common/firstUse';
import { isEmptyEdit, type AudioEdit } from '../editor/audio/audioEdit';
import { useInputPreview } from '../previews/FullScreen';
import { inputRule, previewKind } from '../previews/sources';
import type { EditRequest, HostedEditor } from './editHosting';
import type { StagedFile } from './store';

const AudioEditorModal = onFirstUse(() => import('../editor/audio/AudioEditorModal').then((m) => m.AudioEditorModal));

/** Audio the page can preview is audio the editor opens. */
export const audioEditorOpens = (file: { name: string; size: number }) =>
  previewKind(file.name, 'input') === 'audio' && inputRule(file.name, file.size).via !== 'none';

function useAudio(file: StagedFile | undefined, request: EditRequest) {
  const source = useInputPreview(request.path, file?.name ?? '', file?.size ?? 0, !!file && file.size > 0);
  return { audio: source === undefined ? undefined : source ? (source.blob ?? source.url ?? null) : null };
}

export const audioEditing: HostedEditor<AudioEdit, ReturnType<typeof useAudio>> = {
  initialOf: (file) => file.audioEdit ?? {},
  patchOf: (edit) => ({ audioEdit: isEmptyEdit(edit) ? undefined : edit }),
  useSource: useAudio,
  render: (host, { audio }) => (
    <AudioEditorModal {...host.dialog} audio={audio} initialTool={host.request.tab} />
  ),
};
