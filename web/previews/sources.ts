// Where a preview's bytes come from: the rules by kind and size, and the per-path caches of the home.
import {
  assetUrl,
  convertFile,
  joinPath,
  pdfPath,
  prepareAudioPreview,
  prepareVideoPreview,
  readFile,
  registerMediaPreview,
  renderPdfPage,
  getPdfPageCount,
  tempDir,
  writeFile,
} from '../bindings';
import { FORMAT_TRAITS } from '../bindings/formats';
import { hasTrait } from '../common/formats';
import { categoryOf, extensionOf } from '../common/families';

/** Larger files are not read into the page (300 MiB). */
export const PREVIEW_LIMIT = 314_572_800;

export const TEXT_KINDS = new Set(FORMAT_TRAITS.textPreview);

const BLOB_TYPES: Record<string, string> = { svg: 'image/svg+xml', heic: 'image/heic', heif: 'image/heif', tiff: 'image/tiff', tif: 'image/tiff' };

/** The type a file's bytes need as a blob: web views sniff most pictures but never SVG, which stays undecoded untyped. */
export function blobOptions(name: string): BlobPropertyBag {
  const type = BLOB_TYPES[extensionOf(name)];
  return type ? { type } : {};
}

export type PreviewKind = 'picture' | 'audio' | 'video' | 'pdf' | 'docx' | 'text' | 'other';

/** Inputs go by category and extension, outputs by extension alone. */
export function previewKind(name: string, role: 'input' | 'output'): PreviewKind {
  const ext = extensionOf(name);
  if (ext === 'pdf') return 'pdf';
  if (ext === 'docx') return 'docx';
  if (TEXT_KINDS.has(ext)) return 'text';
  const category = categoryOf(ext);
  if (hasTrait(ext, 'picture') && (role === 'output' || category === 'image')) return 'picture';
  if (role === 'input' ? category === 'audio' : hasTrait(ext, 'audioPreview')) return 'audio';
  if (hasTrait(ext, 'videoPreview') && (role === 'output' || category === 'video')) return 'video';
  return 'other';
}

/** Kinds that get the full-screen view. */
export const FULL_SCREEN_KINDS = new Set<PreviewKind>(['picture', 'pdf', 'docx', 'text']);

// The web view's media stack plays no custom scheme and the page's fetch may
// not reach the asset one: audio and video come as blobs or from the local
// preview server; only pictures take asset URLs.
export type InputRule =
  | { via: 'server' }
  | { via: 'prepared-picture'; format: 'jpg' | 'png' }
  | { via: 'prepared-video' }
  | { via: 'prepared-audio' }
  | { via: 'read'; type?: string }
  | { via: 'none' };

/** How the single staged file is previewed. */
export function inputRule(name: string, size: number): InputRule {
  const ext = extensionOf(name);
  const category = categoryOf(ext);
  if (category === 'video') return hasTrait(ext, 'webVideo') ? { via: 'server' } : { via: 'prepared-video' };
  // The page reads a prepared copy of audio it cannot read whole (a 45-minute FLAC passes 300 MiB; its
  // copy is a few dozen MB).
  if (category === 'audio') return hasTrait(ext, 'webAudio') && size <= PREVIEW_LIMIT ? { via: 'read' } : { via: 'prepared-audio' };
  if (!(size <= PREVIEW_LIMIT)) return { via: 'none' };
  // WebKitGTK decodes neither HEIC nor TIFF: the back end makes a copy it can show (a TIFF may be transparent).
  const copy = pageCopyOf(ext);
  if (category === 'image' && copy) return { via: 'prepared-picture', format: copy };
  return { via: 'read', ...blobOptions(name) };
}

/** The back end's copy the page shows of a picture WebKitGTK cannot decode, or null. */
export const pageCopyOf = (ext: string): 'jpg' | 'png' | null =>
  hasTrait(ext, 'pageCopyJpeg') ? 'jpg' : hasTrait(ext, 'pageCopyPng') ? 'png' : null;

export type OutputRule = { via: 'text' } | { via: 'server' } | { via: 'prepared-video' } | { via: 'prepared-picture'; format: 'jpg' | 'png' } | { via: 'direct' };

/** How a finished output is previewed; `size` is the output's size in bytes. */
export function outputRule(outputPath: string, size: number): OutputRule {
  const ext = extensionOf(outputPath);
  if (TEXT_KINDS.has(ext) || ext === 'docx') return { via: 'text' };
  if (categoryOf(ext) === 'video' || hasTrait(ext, 'videoPreview')) {
    if (!hasTrait(ext, 'webVideo')) return { via: 'prepared-video' };
    if (size > PREVIEW_LIMIT) return { via: 'server' };
  }
  const copy = pageCopyOf(ext);
  if (copy && size <= PREVIEW_LIMIT) return { via: 'prepared-picture', format: copy };
  return { via: 'direct' };
}

/** A preview source: a URL the page can load, or bytes in memory; `path` is the file it stands for. */
export interface PreviewSource {
  path: string;
  url?: string;
  blob?: Blob;
}

const blobPaths = new WeakMap<Blob, string>();
const writtenBlobs = new WeakMap<Blob, Promise<string>>();

/** Marks a blob as standing for a file, so PDF pages are rendered from the file itself. */
export function registerBlobPath(blob: Blob, path: string): Blob {
  blobPaths.set(blob, path);
  return blob;
}

/** A path for a PDF source: its own, the one registered for its blob, or a copy written once. */
export function pdfPathFor(source: PreviewSource): Promise<string> {
  if (!source.blob) return Promise.resolve(source.path);
  const registered = blobPaths.get(source.blob);
  if (registered) return Promise.resolve(registered);
  const blob = source.blob;
  let written = writtenBlobs.get(blob);
  if (!written) {
    written = blob.arrayBuffer().then((buf) => pdfPath(new Uint8Array(buf)));
    written.catch(() => writtenBlobs.delete(blob));
    writtenBlobs.set(blob, written);
  }
  return written;
}

export async function renderPreviewPage(source: PreviewSource, page: number, dpi: number): Promise<Blob> {
  return renderPdfPage(await pdfPathFor(source), page, dpi);
}

export async function previewPageCount(source: PreviewSource): Promise<number> {
  return getPdfPageCount(await pdfPathFor(source));
}

async function readBlob(path: string, type?: string): Promise<Blob> {
  const bytes = await readFile(path);
  return registerBlobPath(new Blob([bytes as BlobPart], type ? { type } : {}), path);
}

// The copy is made from a copy of the file, so its progress never shows on the staged file's card.
async function preparedPicture(path: string, ext: string, format: 'jpg' | 'png'): Promise<Blob> {
  return pictureCopy(await readFile(path), ext, format);
}

/** A picture the page can decode: a HEIC or TIFF one (by its name) as the back end's JPEG or PNG copy, any other as it is. */
export async function decodablePicture(picture: Blob, name: string): Promise<Blob> {
  const ext = extensionOf(name);
  const format = pageCopyOf(ext);
  return format ? pictureCopy(new Uint8Array(await picture.arrayBuffer()), ext, format) : picture;
}

/**
 * Whether a decoded picture of `name`'s format, one without transparency, drew no opaque pixel: WebKit decodes a JPEG
 * cut short, once it has read its header, to a picture of its size with nothing drawn.
 */
export function drawsNothing(picture: CanvasImageSource, name: string): boolean {
  if (!hasTrait(extensionOf(name), 'opaque')) return false;
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 32;
  const g = canvas.getContext('2d', { willReadFrequently: true });
  if (!g) return false;
  g.drawImage(picture, 0, 0, 32, 32);
  const pixels = g.getImageData(0, 0, 32, 32).data;
  for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) return false;
  return true;
}

// The page cannot remove files, so each page writes over one copy per kind instead of leaving one per picture;
// its decodes take turns on them.
const copyId = typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : `${Date.now()}-${Math.random().toString(36).slice(2)}`;
let copyTurn: Promise<unknown> = Promise.resolve();

function pictureCopy(bytes: Uint8Array, ext: string, format: 'jpg' | 'png'): Promise<Blob> {
  const made = copyTurn.then(() => writeCopy(bytes, ext, format));
  copyTurn = made.catch(() => undefined);
  return made;
}

async function writeCopy(bytes: Uint8Array, ext: string, format: 'jpg' | 'png'): Promise<Blob> {
  const folder = await tempDir();
  const copy = await joinPath(folder, `pw-preview-${copyId}.${ext}`);
  await writeFile(copy, bytes);
  const outputPath = await joinPath(folder, `pw-preview-${copyId}.${format}`);
  await convertFile({ inputPath: copy, outputFormat: format, outputPath, autoOverwrite: true, quality: format === 'jpg' ? 92 : 100 });
  return new Blob([(await readFile(outputPath)) as BlobPart], { type: format === 'jpg' ? 'image/jpeg' : 'image/png' });
}

const inputs = new Map<string, Promise<PreviewSource | null>>();
const outputs = new Map<string, Promise<PreviewSource | null>>();

/** Failures and null answers mean no preview; they are not retried until the home resets. */
function once(cache: Map<string, Promise<PreviewSource | null>>, key: string, make: () => Promise<PreviewSource | null>) {
  let pending = cache.get(key);
  if (!pending) {
    pending = make().catch(() => null);
    cache.set(key, pending);
  }
  return pending;
}

export function inputPreview(path: string, name: string, size: number): Promise<PreviewSource | null> {
  const rule = inputRule(name, size);
  // The rule is in the key: a size learnt later can move a file to another source.
  return once(inputs, `${path}|${rule.via}`, async () => {
    switch (rule.via) {
      case 'server':
        return { path, url: await registerMediaPreview(path) };
      case 'prepared-video': {
        const url = await prepareVideoPreview(path);
        return url ? { path, url } : null;
      }
      case 'prepared-audio': {
        const copy = await prepareAudioPreview(path);
        return copy ? { path, blob: registerBlobPath(await readBlob(copy, 'audio/mp4'), path) } : null;
      }
      case 'prepared-picture':
        return { path, blob: registerBlobPath(await preparedPicture(path, extensionOf(name), rule.format), path) };
      case 'read':
        return { path, blob: await readBlob(path, rule.type) };
      case 'none':
        return null;
    }
  });
}

export interface OutputInfo {
  outputPath: string;
  size: number;
  blob?: Blob;
  completedAt?: number;
}

export function outputPreview(out: OutputInfo): Promise<PreviewSource | null> {
  const path = out.outputPath;
  const rule = outputRule(path, out.size);
  const kind = previewKind(path, 'output');
  const media = kind === 'audio' || kind === 'video';
  if (rule.via === 'direct') {
    if (out.blob) return Promise.resolve({ path, blob: registerBlobPath(out.blob, path) });
    if (!media) return Promise.resolve({ path, url: assetUrl(path, out.completedAt ?? null) });
  }
  // The completion time is in the key so a second run into the same path is not shown stale.
  return once(outputs, `${path}?${out.completedAt ?? ''}`, async () => {
    if (rule.via === 'text') return { path, blob: out.blob ? registerBlobPath(out.blob, path) : await readBlob(path) };
    if (rule.via === 'prepared-picture') return { path, blob: registerBlobPath(await preparedPicture(path, extensionOf(path), rule.format), path) };
    // Audio is drawn from its bytes, which the page reads itself when they fit.
    if (rule.via === 'direct' && kind === 'audio' && out.size <= PREVIEW_LIMIT) return { path, blob: await readBlob(path) };
    if (rule.via === 'server' || rule.via === 'direct') return { path, url: await registerMediaPreview(path) };
    const url = await prepareVideoPreview(path);
    return url ? { path, url } : null;
  });
}

/** A reset of the home forgets every preview it made. */
export function dropPreviewCaches(): void {
  inputs.clear();
  outputs.clear();
}
