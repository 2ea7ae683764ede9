// What the bindings do beyond passing arguments: previews, cut-outs, PDF pages, web-view writes.
import {
  finishWebviewWrite,
  getPdfPageCount as pdfPageCountAt,
  packPdf,
  prepareAudioPreview,
  prepareVideoPreview,
  registerMediaPreview,
  removeBackgroundPreview,
  renderPdfPage as renderPdfPageAt,
} from './commands';
import { beginWebviewWrite, cancelWebviewWrite, type WebviewWriteTarget } from './calls';
import { joinPath, mkdir, readFile, readTextFile, tempDir, writeFile } from './plugins';
import { FORMAT_TRAITS } from './formats';
import type { ConversionResult } from './wire';

function extensionOf(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

const PLAYABLE_AUDIO = new Set(FORMAT_TRAITS.webAudio);

/** Audio the page can play: read directly, or transcoded first; null = no preview. */
export async function audioForPlaying(path: string): Promise<Blob | null> {
  if (PLAYABLE_AUDIO.has(extensionOf(path))) {
    return new Blob([(await readFile(path)) as BlobPart]);
  }
  const copy = await prepareAudioPreview(path).catch(() => null);
  if (!copy) return null;
  return new Blob([(await readFile(copy)) as BlobPart], { type: 'audio/mp4' });
}

const PLAYABLE_VIDEO = new Set(FORMAT_TRAITS.webVideo);

/** A URL the page can play the video from, or null when it cannot be played here. WebKitGTK's media
 *  elements cannot read the asset scheme, so every playable video, small or large, comes from the
 *  local preview server. */
export async function videoForPlaying(path: string): Promise<string | null> {
  if (PLAYABLE_VIDEO.has(extensionOf(path))) return registerMediaPreview(path);
  return prepareVideoPreview(path).catch(() => null);
}

function cutoutExtension(blob: Blob, ext?: string): string {
  if (ext) return ext.replace(/^\./, '');
  const subtype = blob.type.startsWith('image/') ? blob.type.slice(6) : '';
  if (subtype === 'jpeg') return 'jpg';
  return subtype || 'png';
}

// The page cannot remove files, so each page writes over one staged picture per kind instead of leaving one per
// cut-out; its cut-outs take turns on it.
const stagingId = typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : `${Date.now()}-${Math.random().toString(36).slice(2)}`;
let cutoutTurn: Promise<unknown> = Promise.resolve();

/** Cuts the subject out of an in-memory picture; answers the cut-out as a PNG blob. */
export function cutOutBackground(picture: Blob, ext?: string): Promise<Blob> {
  const made = cutoutTurn.then(async () => {
    const staged = await joinPath(await tempDir(), `pw-cutout-${stagingId}.${cutoutExtension(picture, ext)}`);
    await writeFile(staged, new Uint8Array(await picture.arrayBuffer()));
    const cutout = await removeBackgroundPreview(staged);
    return new Blob([(await readFile(cutout)) as BlobPart], { type: 'image/png' });
  });
  cutoutTurn = made.catch(() => undefined);
  return made;
}

export type PdfSource = string | Uint8Array;

const writtenPdfs = new WeakMap<Uint8Array, Promise<string>>();
let pageFolderCounter = 0;

/** A path for a PDF held in memory, written once per byte object. */
export function pdfPath(source: PdfSource): Promise<string> {
  if (typeof source === 'string') return Promise.resolve(source);
  let written = writtenPdfs.get(source);
  if (!written) {
    const folderName = `plexiwander-pages-${Date.now()}-${pageFolderCounter++}`;
    written = (async () => {
      const folder = await joinPath(await tempDir(), folderName);
      await mkdir(folder);
      const file = await joinPath(folder, 'document.pdf');
      await writeFile(file, source);
      return file;
    })();
    written.catch(() => writtenPdfs.delete(source));
    writtenPdfs.set(source, written);
  }
  return written;
}

export async function renderPdfPage(source: PdfSource, page: number, dpi: number): Promise<Blob> {
  const bytes = await renderPdfPageAt(await pdfPath(source), page, dpi);
  return new Blob([bytes as BlobPart], { type: 'image/png' });
}

export async function getPdfPageCount(source: PdfSource): Promise<number> {
  return pdfPageCountAt(await pdfPath(source));
}

/** The edited PDF at `path` packed in place; its size then, or `written` when it stays as it was written (still whole). */
export async function packedSize(path: string, written: number): Promise<number> {
  try {
    return await packPdf(path);
  } catch {
    return written;
  }
}

/** After a begin, any failure cancels the pending write once and the first error goes on. */
async function guardedWrite(target: WebviewWriteTarget, makeBytes: () => Promise<Uint8Array>): Promise<string> {
  await beginWebviewWrite(target);
  try {
    return await finishWebviewWrite(await makeBytes());
  } catch (err) {
    await cancelWebviewWrite();
    throw err;
  }
}

/** Renders a text input to PDF in the page and writes it where the back end reserved. */
export async function writeRenderedDocument(
  target: WebviewWriteTarget & { autoOverwrite: boolean },
  render: (text: string) => Promise<Uint8Array>,
): Promise<ConversionResult> {
  const started = Date.now();
  const text = await readTextFile(target.inputPath);
  const outputPath = await guardedWrite(target, () => render(text));
  return { outputPath, engine: 'webview', durationMs: Date.now() - started };
}

/** Writes PDF bytes already made (edited PDFs); `namePath` names the output. */
export function writePdfBytes(
  namePath: string,
  bytes: Uint8Array,
  outputDir?: string,
  autoOverwrite = false,
): Promise<string> {
  return guardedWrite({ inputPath: namePath, outputDir, autoOverwrite }, async () => bytes);
}
