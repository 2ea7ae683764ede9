// The preview areas of the converter's input and result cards.
import { extensionOf } from '../converter/families';
import { FamilyIcon } from '../converter/icons';
import { FullScreenButton, useInputPreview, useOutputPreview } from './FullScreen';
import { FULL_SCREEN_KINDS, inputRule, previewKind } from './sources';
import { FilePreview } from './Views';

function Badge({ name, fallback }: { name: string; fallback?: string }) {
  return <span className="pw-badge">{extensionOf(name).toUpperCase() || fallback?.toUpperCase()}</span>;
}

export function InputPreviewBox({ path, name, size, format }: { path: string; name: string; size: number; format: string }) {
  const kind = previewKind(name, 'input');
  // Size 0 is also what a file shows until its detection answers: nothing is read before the size is known.
  const iconOnly = kind === 'other' || !(size > 0) || inputRule(name, size).via === 'none';
  const source = useInputPreview(path, name, size, !iconOnly);
  return (
    <>
      {iconOnly ? <FamilyIcon format={format} size={48} /> : <FilePreview kind={kind} source={source} name={name} size={size} />}
      <Badge name={name} fallback={format} />
      {!iconOnly && FULL_SCREEN_KINDS.has(kind) && source && <FullScreenButton kind={kind} source={source} name={name} size={size} />}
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
