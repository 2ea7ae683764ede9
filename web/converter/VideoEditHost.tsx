// The converter's side of the video editor: the staged file's preview as its source, and the edit written back.
import { useMemo } from 'react';
import { onFirstUse } from '../common/firstUse';
import type { VideoEdit } from '../editor/video/videoEdit';
import { useInputPreview } from '../previews/FullScreen';
import { inputRule, previewKind } from '../previews/sources';
import { useSettings } from '../common/settings';
import { applyToAllOffer, writeEdit, type EditRequest } from './editHosting';
import { fileFormat } from './outputs';
import { buildConvertRequest } from './request';
import { useConversion } from './store';

const VideoEditorModal = onFirstUse(() => import('../editor/video/VideoEditorModal').then((m) => m.VideoEditorModal));

/** Video the page can preview is video the editor opens. */
export const videoEditorOpens = (file: { name: string; size: number }) =>
  previewKind(file.name, 'input') === 'video' && inputRule(file.name, file.size).via !== 'none';

export function VideoEditHost({ request, onApplied, onClose }: { request: EditRequest; onApplied(edit: VideoEdit): void; onClose(): void }) {
  const files = useConversion((s) => s.files);
  const file = files.find((f) => f.path === request.path);
  const preview = useInputPreview(request.path, file?.name ?? '', file?.size ?? 0, !!file);
  const initial = useMemo(() => file?.videoEdit ?? {}, [request.path]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!file) return null;
  const source = preview === undefined ? undefined : preview ? (preview.blob ?? preview.url ?? null) : null;
  return (
    <VideoEditorModal
      fileName={file.name}
      source={source}
      // The conversion the edit would make: the chosen format, else the file's own.
      estimateFor={(edit) => buildConvertRequest({ ...file, videoEdit: edit }, file.outputFormat ?? fileFormat(file), useSettings.getState())}
      initialEdit={initial}
      initialTab={request.tab}
      applyToAll={applyToAllOffer(request, files.length)}
      onApply={(edit, all) => {
        writeEdit(file.path, all, { videoEdit: Object.keys(edit).length === 0 ? undefined : edit });
        onApplied(edit);
      }}
      onClose={onClose}
    />
  );
}
