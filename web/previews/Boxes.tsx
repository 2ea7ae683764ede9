// The preview areas of the converter's input and result cards.
import { extensionOf } from '../common/families';
import { FamilyIcon } from '../common/icons';
import { FullScreenButton, useInputPreview, useOutputPreview } from './FullScreen';
import { FULL_SCREEN_KINDS, inputRule, previewKind } from './sources';
import { FilePreview } from './Views';
import type { TrimRange } from './Players';
import { useEffect, useMemo, type ReactNode } from 'react';

function Badge({ name, fallback }: { name: string; fallback?: string }) {
  return <span className="pw-badge">{extensionOf(name).toUpperCase() || fallback?.toUpperCase()}</span>;
}

/** An object URL for a source held in memory, released with it. */
function useSourceUrl(source: { url?: string; blob?: Blob } | null, wanted: boolean): string | null {
  const url = useMemo(() => (!wanted || !source ? null : source.url ?? (source.blob ? URL.createObjectURL(source.blob) : null)), [source, wanted]);
  useEffect(() => () => void (url && !source?.url && URL.revokeObjectURL(url)), [url, source]);
  return url;
}

/** `drawEdited`: a picture's edit drawn over the source at `url`, `full` in the full-screen view; absent while it has none. */
export function InputPreviewBox({ path, name, size, format, drawEdited, trim }: { path: string; name: string; size: number; format: string; drawEdited?: (url: string, full: boolean) => ReactNode; trim?: TrimRange }) {
  const kind = previewKind(name, 'input');
  // Size 0 is also what a file shows until its detection answers: nothing is read before the size is known.
  const iconOnly = kind === 'other' || !(size > 0) || inputRule(name, size).via === 'none';
  const source = useInputPreview(path, name, size, !iconOnly);
  const edited = kind === 'picture' && !!drawEdited;
  const editedUrl = useSourceUrl(source ?? null, edited);
  return (
    <>
      {iconOnly ? (
        <FamilyIcon format={format} size={48} />
      ) : edited && editedUrl ? (
        drawEdited!(editedUrl, false)
      ) : (
        <FilePreview kind={kind} source={source} name={name} size={size} trim={trim} />
      )}
      <Badge name={name} fallback={format} />
      {!iconOnly && FULL_SCREEN_KINDS.has(kind) && source && (
        <FullScreenButton kind={kind} source={source} name={name} size={size} content={edited && editedUrl ? drawEdited!(editedUrl, true) : undefined} />
      )}
    </>
  );
}

export function OutputPreviewBox({ outputPath, size, blob, completedAt }: { outputPath: string; size: number; blob?: Blob; completedAt?: number }) {
  const name = outputPath.split(/[\\/]/).pop() ?? outputPath;
  const kind = previewKind(name, 'output');
  const source = useOutputPreview({ outputPath, size, blob, completedAt }, kind !== 'other');
  return (
    <>
      {kind === 'other' ? <FamilyIcon format={extensionOf(name)} size={40} /> : <FilePreview kind={kind} source={source} name={name} size={size} />}
      <Badge name={name} />
      {FULL_SCREEN_KINDS.has(kind) && source && <FullScreenButton kind={kind} source={source} name={name} size={size} />}
    </>
  );
}

export { dropPreviewCaches } from './sources';
