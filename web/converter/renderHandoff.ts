// Where the queue hands documents to the in-window PDF renderer and image edits to their preparation.
// Both arrive with their own modules; until then these say so plainly.
import type { ConversionResult, ConvertRequest } from '../bindings';

export interface WebViewConversion {
  inputPath: string;
  inputFormat: string;
  outputPath?: string;
  outputDir?: string;
  autoOverwrite?: boolean;
  documentEdit?: unknown;
}

export async function convertInWebView(_job: WebViewConversion): Promise<ConversionResult> {
  throw 'Rendering documents to PDF in the window is not available yet.';
}

export interface PreparedImageEdit {
  request: Partial<ConvertRequest>;
  cleanup: () => Promise<void> | void;
}

export async function prepareImageEditRequest(_inputPath: string, _file: unknown, _outputFormat: string, _outputDir?: string): Promise<PreparedImageEdit> {
  throw 'Image edits are not available yet.';
}

/** Merges PDFs and pictures in order into one PDF; registered by the module that builds it. */
export type PdfMerger = (files: File[]) => Promise<Uint8Array>;
let merger: PdfMerger | null = null;

export function registerPdfMerger(fn: PdfMerger | null): void {
  merger = fn;
}

export function pdfMerger(): PdfMerger | null {
  return merger;
}
