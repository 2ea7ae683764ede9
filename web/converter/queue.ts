// The conversion half of the store: one file, a batch with parallel workers, cancelling, PDF edit steps.
import {
  cancelConversion as cancelBackend,
  compressPdf,
  convertFile,
  detectFormat,
  errorText,
  mkdir,
  pdfReorderPages,
  pdfSetMetadata,
  pdfSplit,
  readFile,
  removeQuietly,
  tempDir,
  writePdfBytes,
  type ConversionResult,
  type PdfQuality,
} from '../bindings';
import { rendersInPage } from '../common/formats';
import { incrementMetrics, parallelLimit, useSettings } from '../common/settings';
import { INSTALLABLE_TOOLS, mapErrorText, missingToolName } from './errors';
import { extensionOf, fileName, folderOf, FORMAT_FAMILIES } from './families';
import { convertInWebView, prepareImageEditRequest } from './renderHandoff';
import { buildConvertRequest, outputFolder, pdfMetadataOf, type DocumentEdit } from './request';
import { PENDING_PATCH, useConversion, type StagedFile } from './store';
import { withWebviewWriteSlot } from './writeSlot';

/** Same-format runs of these only copy the file, so they are refused. */
export const REPROCESS_REFUSED = new Set(['svg', 'raw', 'cr2', 'nef', 'arw', 'dng', 'cr3', 'crw', 'erf', 'mos', 'mrw', 'orf', 'raf', 'rw2', 'x3f', 'zip', 'tar', 'gz', 'bz2', 'gzip']);
export const REPROCESS_MESSAGE = 'Re-processing is not supported for this format';
export const PLAYABLE_VIDEO = new Set(['mp4', 'webm', 'mov', 'ogg', 'ogv', 'm4v', '3gp']);
export const PREVIEW_LIMIT = 314_572_800;

const cancelMarks = new Set<string>();
let stopFlag = false;

const store = () => useConversion.getState();
const find = (path: string) => store().files.find((f) => f.path === path);
const update = (path: string, patch: Partial<StagedFile>) => store().updateFile(path, patch);

export async function workRoot(): Promise<string> {
  const root = `${(await tempDir()).replace(/[\\/]+$/, '')}/plexiwander`;
  await mkdir(root);
  return root;
}

export function pdfQualityPreset(q: number): PdfQuality {
  if (q <= 55) return 'screen';
  if (q <= 70) return 'ebook';
  if (q <= 85) return 'printer';
  return 'prepress';
}

const hasMetadata = (e: DocumentEdit) => Object.values(e.metadata ?? {}).some((v) => typeof v === 'string' && v !== '');
const hasRotations = (e: DocumentEdit) => Object.keys(e.rotations ?? {}).length > 0;

export function needsPdfEditSteps(edit: DocumentEdit | undefined): boolean {
  if (!edit) return false;
  return (
    (edit.pageOrder?.length ?? 0) > 0 ||
    hasRotations(edit) ||
    (edit.deletedPages?.length ?? 0) > 0 ||
    (edit.duplicatedPages?.length ?? 0) > 0 ||
    edit.splitRange != null ||
    edit.imageQuality != null ||
    hasMetadata(edit)
  );
}

function randomSuffix(): string {
  let s = '';
  for (let i = 0; i < 6; i++) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

/** Applies reorder and rotate, compress, metadata and split in that order; answers the last output. */
export async function runPdfEditSteps(input: string, edit: DocumentEdit, root: string): Promise<{ output: string; cleanup: () => Promise<void> }> {
  const folder = `${root}/pdfedit-${Date.now()}-${randomSuffix()}`;
  const name = fileName(input) || 'document.pdf';
  let current = input;
  let n = 0;
  const step = async (run: (from: string, to: string) => Promise<void>) => {
    const dir = `${folder}/${++n}`;
    await mkdir(dir);
    const out = `${dir}/${name}`;
    await run(current, out);
    current = out;
  };
  try {
    await mkdir(folder);
    if ((edit.pageOrder?.length ?? 0) > 0 || hasRotations(edit)) {
      await step((from, to) => pdfReorderPages(from, to, edit.pageOrder ?? [], (edit.rotations ?? {}) as Record<number, number>));
    }
    if (edit.imageQuality != null) await step((from, to) => compressPdf(from, to, pdfQualityPreset(edit.imageQuality!)));
    if (hasMetadata(edit)) await step((from, to) => pdfSetMetadata(from, to, pdfMetadataOf(edit.metadata!)));
    if (edit.splitRange) await step((from, to) => pdfSplit(from, edit.splitRange!.start, edit.splitRange!.end, to));
  } catch (err) {
    await removeQuietly(folder);
    throw err;
  }
  return { output: current, cleanup: () => removeQuietly(folder) };
}

const hasImageEdit = (f: StagedFile) =>
  f.imageLayers != null || f.imageResize != null || f.cropW !== undefined || (typeof f.rotate === 'number' && f.rotate !== 0) || f.flipH === true || f.flipV === true;

/** Reads the output for its preview; large or unplayable videos only get their size. */
async function keepOutput(outputPath: string): Promise<{ outputSize?: number; outputBlob?: Blob }> {
  try {
    const ext = extensionOf(outputPath);
    if (FORMAT_FAMILIES.Video.includes(ext)) {
      const size = (await detectFormat(outputPath)).size;
      if (!PLAYABLE_VIDEO.has(ext) || size > PREVIEW_LIMIT) return { outputSize: size };
      return { outputSize: size, outputBlob: new Blob([(await readFile(outputPath)) as BlobPart]) };
    }
    const bytes = await readFile(outputPath);
    return { outputSize: bytes.length, outputBlob: new Blob([bytes as BlobPart]) };
  } catch {
    return {};
  }
}

export async function convertSingleFile(path: string, outputFormat: string): Promise<void> {
  const sequential = store().queueTotal > 0;
  if (!sequential) useConversion.setState({ processing: true });
  update(path, { ...PENDING_PATCH, status: 'converting', progress: 0 });
  const finish = () => {
    cancelMarks.delete(path);
    if (!sequential) useConversion.setState({ processing: store().files.some((f) => f.status === 'converting') });
  };
  const file = find(path);
  if (!file) return finish();
  const input = file.format.toLowerCase();
  const out = outputFormat.toLowerCase();
  if (input === out && REPROCESS_REFUSED.has(input)) {
    update(path, { status: 'failed', error: REPROCESS_MESSAGE });
    return finish();
  }
  try {
    const settings = useSettings.getState();
    const started = Date.now();
    const root = await workRoot();
    const edit = file.documentEdit as DocumentEdit | undefined;
    let inputPath = file.path;
    let cleanup: (() => Promise<void>) | null = null;
    const pdfSteps = input === 'pdf' && needsPdfEditSteps(edit);
    if (pdfSteps) {
      const steps = await runPdfEditSteps(file.path, edit!, root);
      inputPath = steps.output;
      cleanup = steps.cleanup;
    }
    let result: ConversionResult;
    try {
      if (pdfSteps && out === 'pdf') {
        const bytes = await readFile(inputPath);
        const written = await withWebviewWriteSlot(() =>
          writePdfBytes(file.path, bytes, outputFolder(file, settings, true), settings.autoOverwrite),
        );
        result = { outputPath: written, engine: 'ghostscript', durationMs: Date.now() - started };
      } else if (rendersInPage(input, out)) {
        result = await withWebviewWriteSlot(() =>
          convertInWebView({
            inputPath,
            inputFormat: input,
            outputPath: file.outputPath,
            outputDir: outputFolder(file, settings),
            autoOverwrite: settings.autoOverwrite,
            documentEdit: edit,
          }),
        );
      } else {
        const request = buildConvertRequest(file, outputFormat, settings, { inputPath, pdfStepsRan: pdfSteps });
        if (hasImageEdit(file)) {
          const prepared = await prepareImageEditRequest(inputPath, file, outputFormat, request.outputDir ?? undefined);
          try {
            result = await convertFile({ ...request, ...prepared.request });
          } finally {
            await prepared.cleanup();
          }
        } else {
          result = await convertFile(request);
        }
      }
    } finally {
      if (cleanup) await cleanup();
    }
    const kept = await keepOutput(result.outputPath);
    update(path, { status: 'completed', progress: 1, result, ...kept, completedAt: Date.now() });
    void incrementMetrics(file.size);
  } catch (err) {
    if (cancelMarks.has(path)) {
      cancelMarks.delete(path);
      update(path, { ...PENDING_PATCH });
    } else {
      const text = errorText(err);
      const mapped = mapErrorText(text);
      update(path, { status: 'failed', progress: undefined, error: mapped.summary, errorDetail: mapped.detail });
      const tool = missingToolName(text);
      if (tool && INSTALLABLE_TOOLS.includes(tool)) useConversion.setState({ toolRequiredForConversion: { fileId: path, tool } });
    }
  } finally {
    finish();
  }
}

export async function convertBatch(): Promise<void> {
  const files = store().files.filter((f) => f.outputFormat && f.status !== 'completed' && f.status !== 'converting');
  stopFlag = false;
  const workers = parallelLimit(useSettings.getState().maxParallelConversions, files.length);
  let next = 0;
  const work = async () => {
    for (;;) {
      if (stopFlag) return;
      const file = files[next++];
      if (!file || !file.outputFormat) return;
      await convertSingleFile(file.path, file.outputFormat);
    }
  };
  await Promise.all(Array.from({ length: Math.min(workers, files.length) }, work));
  stopFlag = false;
}

export function cancelConversion(path: string): void {
  cancelMarks.add(path);
  cancelBackend(path).catch(() => {});
  update(path, { ...PENDING_PATCH });
}

export function cancelBatch(): void {
  stopFlag = true;
  for (const f of store().files) if (f.status === 'converting') cancelConversion(f.path);
}

let queueStopped = false;

/** The sequential run for files that carry an output path; the home never sets one, so it finds none there. */
export async function startQueue(): Promise<void> {
  const ready = store().files.filter((f) => f.outputFormat && f.outputPath && f.status !== 'completed' && f.status !== 'failed');
  if (ready.length === 0 || store().queueTotal > 0) return;
  queueStopped = false;
  useConversion.setState({ processing: true, queueTotal: ready.length, queueCompleted: 0 });
  for (const f of ready) {
    if (queueStopped) break;
    await convertSingleFile(f.path, f.outputFormat!);
    useConversion.setState({ queueCompleted: store().queueCompleted + 1 });
  }
  useConversion.setState({ processing: false, queueTotal: 0, queueCompleted: 0 });
}

/** Escape: stops the sequential run after its current file, or cancels what the home is converting. */
export function stopQueue(): void {
  if (store().queueTotal > 0) {
    queueStopped = true;
    useConversion.setState({ processing: false });
  } else {
    cancelBatch();
  }
}

/** "conversion-progress" moves the staged file whose path matches; others are ignored. */
export function applyProgress(filePath: string, progress: number): void {
  if (!find(filePath) || !Number.isFinite(progress)) return;
  update(filePath, { progress: Math.min(1, Math.max(0, progress)) });
}

export const _forTests = { cancelMarks, folderOf };
