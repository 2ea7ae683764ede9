// How one staged file converts: the PDF edit steps, the route (in the page or the back end) and the output
// read back for its preview. State, batches and cancelling belong to the store (./store).
import { convertFile, detectFormat, readFile, writePdfBytes, type ConversionResult } from '../bindings';
import { ENGINE_FAMILIES, FORMAT_TRAITS } from '../bindings/formats';
import { hasTrait, rendersInPage } from '../common/formats';
import { useSettings } from '../common/settings';
import { extensionOf, FORMAT_FAMILIES } from '../common/families';
import { convertInWebView, prepareImageEditRequest } from './renderHandoff';
import { needsPdfEditSteps, runPdfEditSteps, workRoot } from '../editor/document/pdfSteps';
import { buildConvertRequest, outputFolder } from './request';
import type { StagedFile } from './staged';
import { blobOptions, PREVIEW_LIMIT } from '../previews/sources';
import { withWebviewWriteSlot } from './writeSlot';

/** Same-format runs of these only copy the file, so they are refused. */
export const REPROCESS_REFUSED = new Set([
  'svg',
  ...FORMAT_TRAITS.rawCamera,
  ...ENGINE_FAMILIES.filter((f) => f.name === 'archive').flatMap((f) => f.reads),
]);
export const REPROCESS_MESSAGE = 'Re-processing is not supported for this format';

const hasImageEdit = (f: StagedFile) =>
  f.imageLayers != null || f.imageResize != null || f.cropW !== undefined || (typeof f.rotate === 'number' && f.rotate !== 0) || f.flipH === true || f.flipV === true;

/** Reads the output for its preview; large or unplayable videos only get their size. */
export async function keepOutput(outputPath: string): Promise<{ outputSize?: number; outputBlob?: Blob }> {
  try {
    const ext = extensionOf(outputPath);
    if (FORMAT_FAMILIES.Video.includes(ext)) {
      const size = (await detectFormat(outputPath)).size;
      if (!hasTrait(ext, 'webVideo') || size > PREVIEW_LIMIT) return { outputSize: size };
      return { outputSize: size, outputBlob: new Blob([(await readFile(outputPath)) as BlobPart]) };
    }
    const bytes = await readFile(outputPath);
    return { outputSize: bytes.length, outputBlob: new Blob([bytes as BlobPart], blobOptions(outputPath)) };
  } catch {
    return {};
  }
}

/** Runs one file's conversion by its route; throws the back end's error. */
export async function convertStaged(file: StagedFile, outputFormat: string): Promise<ConversionResult> {
  const input = file.format.toLowerCase();
  const out = outputFormat.toLowerCase();
  const settings = useSettings.getState();
  const started = Date.now();
  const root = await workRoot();
  const edit = file.documentEdit;
  let inputPath = file.path;
  let cleanup: (() => Promise<void>) | null = null;
  const pdfSteps = input === 'pdf' && needsPdfEditSteps(edit);
  if (pdfSteps) {
    const steps = await runPdfEditSteps(file.path, edit!, root);
    inputPath = steps.output;
    cleanup = steps.cleanup;
  }
  try {
    if (pdfSteps && out === 'pdf') {
      const bytes = await readFile(inputPath);
      const written = await withWebviewWriteSlot(() =>
        writePdfBytes(file.path, bytes, outputFolder(file, settings, true), settings.autoOverwrite),
      );
      return { outputPath: written, engine: 'ghostscript', durationMs: Date.now() - started };
    }
    if (rendersInPage(input, out)) {
      return await withWebviewWriteSlot(() =>
        convertInWebView({
          inputPath,
          inputFormat: input,
          outputPath: file.outputPath,
          outputDir: outputFolder(file, settings),
          autoOverwrite: settings.autoOverwrite,
          documentEdit: edit,
        }),
      );
    }
    const request = buildConvertRequest(file, outputFormat, settings, { inputPath, pdfStepsRan: pdfSteps });
    if (!hasImageEdit(file)) return await convertFile(request);
    const prepared = await prepareImageEditRequest(inputPath, file, outputFormat, request.outputDir ?? undefined);
    try {
      return await convertFile({ ...request, ...prepared.request });
    } finally {
      await prepared.cleanup();
    }
  } finally {
    if (cleanup) await cleanup();
  }
}
