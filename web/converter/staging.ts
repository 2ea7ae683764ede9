// Staging operations of the home beyond the store: reset with undo, paste, combine.
import { joinPath, mkdir, readFile, tempDir, writeFile } from '../bindings';
import { errorToast, undoToast } from '../common/toasts';
import { extensionOf, familyOf, fileName } from './families';
import { pdfMerger } from './renderHandoff';
import { useConversion, type StagedFile } from './store';

const EDIT_KEYS = ['audioEdit', 'videoEdit', 'documentEdit', 'imageLayers', 'imageResize'] as const;

export function carriesEdit(f: StagedFile): boolean {
  return EDIT_KEYS.some((k) => f[k] != null) || f.removeBg === true || (typeof f.rotate === 'number' && f.rotate !== 0) || f.flipH === true || f.flipV === true || f.cropW !== undefined;
}

/** What the undo toast of a reset says, or null when none is shown. */
export function resetToastText(files: StagedFile[]): { title: string; description?: string } | null {
  const editsLost = files.some((f) => f.status !== 'completed' && carriesEdit(f));
  if (files.length < 2 && !editsLost) return null;
  return {
    title: files.length >= 2 ? `Cleared ${files.length} files` : 'Cleared',
    description: editsLost ? 'Your edits went with it.' : undefined,
  };
}

/** Clears the staging; `undoable` false resets silently (the unsupported-file path). */
export function resetStaging(onReset?: () => void, undoable = true): void {
  const store = useConversion.getState();
  const files = store.files;
  const lockedFamily = store.lockedFamily;
  onReset?.();
  store.clearFiles();
  store.clearToolRequired();
  const text = undoable ? resetToastText(files) : null;
  if (!text) return;
  void undoToast(
    text.title,
    text.description,
    () => {},
    () => useConversion.setState({ files, lockedFamily }),
  );
}

/** A pasted file's name: only its last segment, and never "", "." or "..". */
export function safePastedName(name: string): string | null {
  const last = name.split(/[\\/]/).pop() ?? '';
  if (last === '' || last === '.' || last === '..') return null;
  return last;
}

/** Writes pasted files under "plexiwander/paste-{ms}" in the temporary folder and answers their paths. */
export async function writePastedFiles(files: File[]): Promise<string[]> {
  if (files.length === 0) return [];
  const folder = await joinPath(await tempDir(), 'plexiwander', `paste-${Date.now()}`);
  await mkdir(folder);
  const written: string[] = [];
  for (const file of files) {
    const name = safePastedName(file.name);
    if (!name) continue;
    try {
      const path = await joinPath(folder, name);
      await writeFile(path, new Uint8Array(await file.arrayBuffer()));
      written.push(path);
    } catch {
      /* a file that cannot be written is dropped */
    }
  }
  return written;
}

export function combineOffered(files: StagedFile[]): boolean {
  if (files.length < 2) return false;
  const kinds = files.map((f) => (extensionOf(f.path) === 'pdf' ? 'pdf' : familyOf(extensionOf(f.path)) === 'Image' ? 'image' : 'other'));
  return (
    kinds.every((k) => k !== 'other') &&
    kinds.includes('pdf') &&
    files.every((f) => !f.result && f.status !== 'converting')
  );
}

const PICTURE_TYPES: Record<string, string> = { jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', webp: 'image/webp', gif: 'image/gif', svg: 'image/svg+xml', heic: 'image/heic', heif: 'image/heif', tif: 'image/tiff', tiff: 'image/tiff', avif: 'image/avif', bmp: 'image/bmp' };

export async function combineIntoPdf(onReset: () => void): Promise<void> {
  const merge = pdfMerger();
  const files = useConversion.getState().files;
  try {
    if (!merge) throw 'Combining is not available yet.';
    const inputs = await Promise.all(
      files.map(async (f) => {
        const ext = extensionOf(f.path);
        const type = ext === 'pdf' ? 'application/pdf' : PICTURE_TYPES[ext] ?? 'application/octet-stream';
        return new File([(await readFile(f.path)) as BlobPart], fileName(f.path), { type });
      }),
    );
    const bytes = await merge(inputs);
    const first = fileName(files[0].path);
    const stem = first.includes('.') ? first.slice(0, first.lastIndexOf('.')) : first;
    const folder = await joinPath(await tempDir(), `plexiwander-merge-${Date.now()}`);
    await mkdir(folder);
    const out = await joinPath(folder, `${stem}-merged.pdf`);
    await writeFile(out, bytes);
    resetStaging(onReset, false);
    await useConversion.getState().addFilesFromPaths([out]);
  } catch (err) {
    errorToast('Nothing was combined', typeof err === 'string' ? err : err instanceof Error ? err.message : String(err));
  }
}
