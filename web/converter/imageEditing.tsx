// The converter's side of the image editor: the picture and its cut-out, and the edit's staged-file fields.
import { useEffect, useMemo, useState } from 'react';
import { errorText, readFile, removeBackgroundPreview } from '../bindings';
import { cutOutBackground } from '../bindings/media';
import { imageEditOfEntry, type ImageEdit } from '../editor/edit';
import { useInputPreview } from '../previews/FullScreen';
import { previewKind } from '../previews/sources';
import type { EditRequest, HostedEditor } from './editHosting';
import { mapErrorText } from './errors';
import type { StagedFile } from './store';
import { onFirstUse } from '../common/firstUse';

const ImageEditorModal = onFirstUse(() => import('../editor/ImageEditorModal').then((m) => m.ImageEditorModal));

/** Pictures the page can decode are the ones the editor opens. */
export const editorOpens = (name: string) => previewKind(name, 'input') === 'picture';

/** The staged-file fields of an image edit; absent members clear the field. */
export function entryPatchOf(edit: ImageEdit): Partial<StagedFile> {
  return {
    cropX: edit.cropX,
    cropY: edit.cropY,
    cropW: edit.cropW,
    cropH: edit.cropH,
    rotate: edit.rotate,
    flipH: edit.flipH,
    flipV: edit.flipV,
    removeBg: edit.removeBg,
    imageLayers: edit.layers,
    imageResize: edit.resize,
  };
}

/** Cut-outs made for previews, by input path; kept until the staging resets. */
const cutouts = new Map<string, string>();
export const cutoutFor = (path: string) => cutouts.get(path) ?? null;
export function dropCutouts() {
  for (const url of cutouts.values()) URL.revokeObjectURL(url);
  cutouts.clear();
}

async function makeCutout(path: string): Promise<string> {
  const made = await removeBackgroundPreview(path);
  const url = URL.createObjectURL(new Blob([(await readFile(made)) as BlobPart], { type: 'image/png' }));
  cutouts.set(path, url);
  return url;
}

/** A picture's preview URL: its own, or an object URL for the bytes read into the page. */
export function usePictureUrl(path: string, name: string, size: number): string | null {
  const source = useInputPreview(path, name, size, size > 0);
  const url = useMemo(() => (source ? source.url ?? (source.blob ? URL.createObjectURL(source.blob) : null) : null), [source]);
  useEffect(() => () => void (url && !source?.url && URL.revokeObjectURL(url)), [url, source]);
  return url;
}

interface Cutout {
  url: string | null;
  busy: boolean;
  error: string | null;
}

function usePicture(file: StagedFile | undefined, request: EditRequest) {
  const url = usePictureUrl(request.path, file?.name ?? '', file?.size ?? 0);
  const [cutout, setCutout] = useState<Cutout>(() => ({ url: cutoutFor(request.path), busy: false, error: null }));
  if (!url) return null;
  const requestCutout = () => {
    setCutout({ url: null, busy: true, error: null });
    makeCutout(request.path).then(
      (u) => setCutout({ url: u, busy: false, error: null }),
      (err) => setCutout({ url: null, busy: false, error: mapErrorText(errorText(err)).summary }),
    );
  };
  return { url, cutout, requestCutout };
}

export const imageEditing: HostedEditor<ImageEdit, NonNullable<ReturnType<typeof usePicture>>> = {
  initialOf: imageEditOfEntry,
  patchOf: entryPatchOf,
  useSource: usePicture,
  render: (host, { url, cutout, requestCutout }) => (
    <ImageEditorModal
      {...host.dialog}
      imageUrl={url}
      initialTab={host.request.tab}
      cutoutUrl={cutout.url}
      cutoutBusy={cutout.busy}
      cutoutError={cutout.error}
      onRequestCutout={requestCutout}
      cutoutPicture={(picture) => cutOutBackground(picture)}
    />
  ),
};
