// Staging operations of the home beyond the store: files chosen in a dialog, a format or option written
// to every staged file, retry, reset with undo, paste, combined pictures and PDFs.
import { downloadDir, joinPath, mkdir, openFilesDialog, openFolderDialog, readFile, resolveOutput, tempDir, writeFile } from '../bindings';
import { useSettings } from '../common/settings';
import { errorToast, undoToast } from '../common/toasts';
import { extensionOf, familyOf, fileName } from '../common/families';
import { looksLikePdf, mergeFilesToPdf, mergeSizeVerdict, tooBigText } from '../editor/merge';
import { batchFormatPlan, fileFormat, type OutputListState } from './outputs';
import { keepOutput } from './queue';
import { writeWebViewPdf } from './renderHandoff';
import { outputFolder } from './request';
import { withWebviewWriteSlot } from './writeSlot';
import { PENDING_PATCH, useConversion, type StagedFile } from './store';

export const addPaths = (paths: string[] | string | null) => {
  if (!paths || paths.length === 0) return;
  void useConversion.getState().addFilesFromPaths(Array.isArray(paths) ? paths : [paths]);
};
export const openFiles = () => void openFilesDialog().then(addPaths, () => {});
export const openFolder = () => void openFolderDialog().then(addPaths, () => {});

/** Sets the output format on every file that offers it. */
export function pickFormat(files: StagedFile[], lists: Record<string, string[]>, format: string) {
  const store = useConversion.getState();
  for (const f of files) if ((lists[fileFormat(f)] ?? []).includes(format)) store.updateFile(f.path, { outputFormat: format, outputPath: undefined });
}

/** Files added to a batch that has a format take it, as the format button shows, once their outputs offer it. */
export function carryBatchFormat(files: StagedFile[], outputs: OutputListState) {
  const plan = batchFormatPlan(files, outputs);
  if (plan.format && plan.take.length > 0) pickFormat(files.filter((f) => plan.take.includes(f.path)), outputs.lists, plan.format);
}

export function clearFormat(files: StagedFile[]) {
  const store = useConversion.getState();
  for (const f of files) store.updateFile(f.path, { ...PENDING_PATCH, outputFormat: undefined, outputPath: undefined });
}

/** A writer of options to every file, each patch made from that file as it stands now. */
export const writeAll = (files: StagedFile[]) => (patch: (f: StagedFile) => Partial<StagedFile>) => {
  const store = useConversion.getState();
  for (const f of files) store.updateFile(f.path, patch(useConversion.getState().files.find((x) => x.path === f.path) ?? f));
};

/** Converts again whatever has finished or failed: the batch, or the single file. */
export function retryAll() {
  const store = useConversion.getState();
  for (const f of store.files) if (f.status === 'failed' || f.status === 'completed') store.updateFile(f.path, { ...PENDING_PATCH });
  store.clearToolRequired();
  const files = useConversion.getState().files;
  if (files.length >= 2) void store.convertBatch();
  else if (files[0]?.outputFormat) void store.convertSingleFile(files[0].path, files[0].outputFormat);
}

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

/** The type a staged file's bytes say it is, so a PDF named .png still merges as a PDF; else its extension's. */
export function contentType(bytes: Uint8Array, ext: string): string {
  if (looksLikePdf(bytes)) return 'application/pdf';
  if (bytes[0] === 137 && bytes[1] === 80 && bytes[2] === 78 && bytes[3] === 71) return 'image/png';
  if (bytes[0] === 255 && bytes[1] === 216 && bytes[2] === 255) return 'image/jpeg';
  return ext === 'pdf' ? 'application/pdf' : PICTURE_TYPES[ext] ?? 'application/octet-stream';
}

/** Merges the staged PDFs and pictures in order into "{first stem}-merged.pdf" where a conversion of the first file would land, and shows it as the finished result it is; `onReset` clears the staging without an undo. */
export async function combineIntoPdf(onReset: () => void): Promise<void> {
  const files = useConversion.getState().files;
  try {
    const total = files.reduce((n, f) => n + (f.size || 0), 0);
    if (mergeSizeVerdict(total) === 'too-big') throw tooBigText(total);
    const inputs = await Promise.all(
      files.map(async (f) => {
        const bytes = await readFile(f.path);
        return new File([bytes as BlobPart], fileName(f.path), { type: contentType(bytes, extensionOf(f.path)) });
      }),
    );
    const read = inputs.reduce((n, f) => n + f.size, 0);
    if (mergeSizeVerdict(read) === 'too-big') throw tooBigText(read);
    const started = Date.now();
    const { bytes } = await mergeFilesToPdf(inputs);
    const first = fileName(files[0].path);
    const stem = first.includes('.') ? first.slice(0, first.lastIndexOf('.')) : first;
    // Where a conversion of the first file would land, under a name no file has yet.
    const settings = useSettings.getState();
    const folder = outputFolder(files[0], settings, true)!;
    const outputPath = await resolveOutput(await joinPath(folder, `${stem}-merged.pdf`), settings.autoOverwrite === true);
    const written = await withWebviewWriteSlot(() => writeWebViewPdf({ namePath: files[0].path, outputPath, bytes }));
    onReset();
    // Staged as the finished result it is: its card shows it and opens its folder.
    const store = useConversion.getState();
    await store.addFilesFromPaths([written]);
    const kept = await keepOutput(written);
    store.updateFile(written, {
      outputFormat: 'pdf',
      status: 'completed',
      progress: 1,
      result: { outputPath: written, engine: 'webview', durationMs: Date.now() - started },
      ...kept,
      completedAt: Date.now(),
    });
  } catch (err) {
    errorToast('Nothing was combined', typeof err === 'string' ? err : err instanceof Error ? err.message : String(err));
  }
}

/** Writes a combined picture to "plexiwander/combined-{ms}/" in the temporary folder and stages it alone, as PNG, saved to Downloads. */
export async function stageCombinedPicture(file: File, onReset: () => void): Promise<void> {
  const folder = await joinPath(await tempDir(), 'plexiwander', `combined-${Date.now()}`);
  await mkdir(folder);
  const path = await joinPath(folder, file.name);
  await writeFile(path, new Uint8Array(await file.arrayBuffer()));
  const downloads = await downloadDir().catch(() => undefined);
  resetStaging(onReset, false);
  const store = useConversion.getState();
  await store.addFilesFromPaths([path]);
  store.updateFile(path, { outputFormat: 'png', outputPath: undefined, sourceDir: downloads });
}
