// The converter's side of the video editor: the staged file's preview as its source, and the edit's staged-file field.
import { onFirstUse } from '../common/firstUse';
import type { VideoEdit } from '../editor/video/videoEdit';
import { useInputPreview } from '../previews/FullScreen';
import { inputRule, previewKind } from '../previews/sources';
import { useSettings } from '../common/settings';
import type { EditRequest, HostedEditor } from './editHosting';
import { fileFormat } from './outputs';
import { buildConvertRequest } from './request';
import type { StagedFile } from './store';

const VideoEditorModal = onFirstUse(() => import('../editor/video/VideoEditorModal').then((m) => m.VideoEditorModal));

/** Video the page can preview is video the editor opens. */
export const videoEditorOpens = (file: { name: string; size: number }) =>
  previewKind(file.name, 'input') === 'video' && inputRule(file.name, file.size).via !== 'none';

function useVideo(file: StagedFile | undefined, request: EditRequest) {
  const preview = useInputPreview(request.path, file?.name ?? '', file?.size ?? 0, !!file);
  return { source: preview === undefined ? undefined : preview ? (preview.blob ?? preview.url ?? null) : null };
}

export const videoEditing: HostedEditor<VideoEdit, ReturnType<typeof useVideo>> = {
  initialOf: (file) => file.videoEdit ?? {},
  patchOf: (edit) => ({ videoEdit: Object.keys(edit).length === 0 ? undefined : edit }),
  useSource: useVideo,
  render: (host, { source }) => (
    <VideoEditorModal
      {...host.dialog}
      source={source}
      // The conversion the edit would make: the chosen format, else the file's own.
      estimateFor={(edit) => buildConvertRequest({ ...host.file, videoEdit: edit }, host.file.outputFormat ?? fileFormat(host.file), useSettings.getState())}
      initialTab={host.request.tab}
    />
  ),
};
