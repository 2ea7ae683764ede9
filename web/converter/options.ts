// Which single control the options card shows for an input and output pair, and the size estimate.
import { hasTrait, rendersInPage } from '../common/formats';
import { formatNumber, parseNumber } from '../common/numbers';
import { TRANSCRIPTION_OUTPUTS } from '../bindings/formats';
import { categoryOf, type Category } from '../common/families';

export type ControlKind =
  | 'transcript'
  | 'pdfQuality'
  | 'pdfDpi'
  | 'pageSize'
  | 'orientation'
  | 'theme'
  | 'mp3'
  | 'losslessAudio'
  | 'noOptions'
  | 'gifFps'
  | 'videoTarget'
  | 'videoQuality'
  | 'losslessImage'
  | 'fit'
  | 'compression';

export interface OptionsEntry {
  extension: string;
  sizeBytes: number;
  quality?: number;
  targetBytes?: number;
  videoEdit?: { fps?: number; quality?: string; targetSizeMB?: number };
  documentEdit?: { imageDpi?: number };
}

const TRANSCRIPTS = new Set(TRANSCRIPTION_OUTPUTS);
const DOCUMENT_LIKE = new Set<Category>(['document', 'spreadsheet', 'presentation', 'ebook']);

export function isPictureOutput(input: string, output: string): boolean {
  if (categoryOf(input) !== 'image') return false;
  if (output === 'svg' || output === 'pdf') return false;
  // Every picture reaches these through text recognition.
  return !hasTrait(output, 'ocrOutput');
}

export function controlFor(inExt: string, outFmt: string, entry: Pick<OptionsEntry, 'targetBytes' | 'videoEdit'>): ControlKind {
  const IN = inExt.toLowerCase();
  const OUT = outFmt.toLowerCase();
  const cat = categoryOf(IN);
  const media = cat === 'audio' || cat === 'video';
  if (media && TRANSCRIPTS.has(OUT)) return 'transcript';
  if (IN === 'pdf' && OUT === 'pdf') return 'pdfQuality';
  if (IN === 'pdf' && (OUT === 'png' || OUT === 'jpg')) return 'pdfDpi';
  if (IN === 'docx' && OUT === 'pdf') return 'pageSize';
  if (cat === 'spreadsheet' && OUT === 'pdf') return 'orientation';
  if (rendersInPage(IN, OUT)) return 'theme';
  if (OUT === 'mp3') return 'mp3';
  if (media && hasTrait(OUT, 'losslessAudio')) return 'losslessAudio';
  // Other audio outputs take their defaults.
  if ((media && categoryOf(OUT) === 'audio') || cat === 'audio') return 'noOptions';
  if (DOCUMENT_LIKE.has(cat)) return 'noOptions';
  if (cat === 'video' && OUT === 'gif') return 'gifFps';
  if (cat === 'video' && (entry.videoEdit?.targetSizeMB ?? 0) > 0) return 'videoTarget';
  if (cat === 'video') return 'videoQuality';
  if (isPictureOutput(IN, OUT) && hasTrait(OUT, 'losslessPicture')) return 'losslessImage';
  if (isPictureOutput(IN, OUT) && entry.targetBytes !== undefined) return 'fit';
  return 'compression';
}

export const clampFps = (fps: number | undefined) => Math.min(30, Math.max(5, Math.round(fps ?? 10)));

/** Video outputs, whose size only a trial of the back end's own encode tells (editor/sizeEstimate). */
export const estimatedByBackEnd = (control: ControlKind) => control === 'gifFps' || control === 'videoTarget' || control === 'videoQuality';

/** Whether the back end is asked what a file comes to: a video, a picture made a picture (but under a size target)
 *  and a PDF's pages made pictures, unless page edits make another PDF of it first (`pdfSteps`). */
export function sizeToldByBackEnd(inExt: string, outFmt: string, entry: Pick<OptionsEntry, 'targetBytes' | 'videoEdit'>, pdfSteps = false): boolean {
  const IN = inExt.toLowerCase();
  const OUT = outFmt.toLowerCase();
  if (estimatedByBackEnd(controlFor(IN, OUT, entry))) return true;
  if (IN === 'pdf') return !pdfSteps && hasTrait(OUT, 'pdfPagePicture');
  return isPictureOutput(IN, OUT) && entry.targetBytes === undefined;
}

/** Estimated output bytes, or null when the card shows no estimate or the back end tells it. */
export function estimateSize(inExt: string, outFmt: string, entry: OptionsEntry, dims?: { w: number; h: number } | null): number | null {
  const IN = inExt.toLowerCase();
  const OUT = outFmt.toLowerCase();
  const control = controlFor(IN, OUT, entry);
  const cat = categoryOf(IN);
  if (estimatedByBackEnd(control)) return null;
  // No estimate for transcripts, audio outputs, audio inputs and PDF to PDF.
  if (control === 'transcript' || control === 'pdfQuality' || control === 'mp3' || control === 'losslessAudio') return null;
  if (cat === 'audio' || (control === 'noOptions' && cat === 'video')) return null;
  const S = entry.sizeBytes;
  const q = entry.quality ?? 85;
  const picture = isPictureOutput(IN, OUT);
  if (picture && OUT === 'png' && dims) return Math.round(dims.w * dims.h * (q >= 100 ? 1.3 : 0.2 + (q / 100) * 0.7));
  if (picture && hasTrait(OUT, 'losslessPicture')) return dims ? Math.round(dims.w * dims.h * 3) : Math.round(S * 6);
  let f: number;
  if (control === 'pdfDpi') f = ((entry.documentEdit?.imageDpi ?? 150) / 150) * 1.2;
  else if (DOCUMENT_LIKE.has(categoryOf(IN))) f = 1;
  else f = 0.15 + (q / 100) * 0.7;
  return Math.max(1024, Math.round(S * f));
}

/** The estimate of files converted together, each from its own size (the batch card's), or what the back end told
 *  for it (`told`, in the same order) where it told one; null when any has none. */
export function estimateAll(entries: OptionsEntry[], outFmt: string, dims?: { w: number; h: number } | null, told: (number | null | undefined)[] = []): number | null {
  let sum = 0;
  for (const [i, e] of entries.entries()) {
    const n = told[i] ?? estimateSize(e.extension, outFmt, e, entries.length === 1 ? dims : null);
    if (n === null) return null;
    sum += n;
  }
  return sum;
}

/** The "Largest file size" field: typed number and unit to bytes; null leaves the target unchanged. */
export function targetFromInput(value: string, unit: 'KB' | 'MB'): number | null {
  const n = parseNumber(value);
  if (n === null || n <= 0) return null;
  return Math.round(n * (unit === 'KB' ? 1024 : 1_048_576));
}

export function targetDisplay(bytes: number): { unit: 'KB' | 'MB'; value: string } {
  if (bytes >= 1_048_576) return { unit: 'MB', value: formatNumber(bytes / 1_048_576, { max: 2, grouping: false }) };
  return { unit: 'KB', value: formatNumber(Math.round(bytes / 1024), { grouping: false }) };
}
