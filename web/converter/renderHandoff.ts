// Where the queue hands documents to the in-window PDF renderer and image edits to their preparation.
import {
  assetUrl,
  beginWebviewWrite,
  cancelWebviewWrite,
  finishWebviewWrite,
  readTextFile,
  type ConversionResult,
  type ConvertRequest,
} from '../bindings';
import type { RenderOptions } from './webview-pdf';
import { imageEditOfEntry } from '../editor/edit';
import type { StagedOptions } from './staged';

export interface WebViewConversion {
  inputPath: string;
  inputFormat: string;
  outputPath?: string;
  outputDir?: string;
  autoOverwrite?: boolean;
  documentEdit?: unknown;
}

/** The renderer is a separate chunk, fetched on the first document conversion. */
function loadRenderer() {
  return import('./webview-pdf');
}

function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut > 0 ? path.slice(0, cut) : cut === 0 ? path.slice(0, 1) : '.';
}

/** Render options from a document edit; members it lacks keep the renderer's defaults. */
export function renderOptionsFromEdit(edit: unknown): RenderOptions {
  const e = (edit && typeof edit === 'object' ? edit : {}) as Record<string, unknown>;
  const str = (v: unknown) => (typeof v === 'string' && v ? v : undefined);
  const opts: RenderOptions = {
    pageSize: (str(e.pageSize) as RenderOptions['pageSize']) ?? 'a4',
    fontFamily: (str(e.fontFamily) as RenderOptions['fontFamily']) ?? 'sans',
  };
  const theme = str(e.theme);
  if (theme) opts.theme = theme as RenderOptions['theme'];
  if (typeof e.fontSize === 'number' && e.fontSize > 0) opts.fontSize = e.fontSize;
  if (e.metadata && typeof e.metadata === 'object') opts.metadata = e.metadata as RenderOptions['metadata'];
  return opts;
}

/** Callers hold the page's write slot (`withWebviewWriteSlot`) around this. */
export async function convertInWebView(job: WebViewConversion): Promise<ConversionResult> {
  const started = Date.now();
  const text = await readTextFile(job.inputPath);
  await beginWebviewWrite({
    inputPath: job.inputPath,
    outputPath: job.outputPath,
    outputDir: job.outputDir,
    autoOverwrite: job.autoOverwrite ?? false,
  });
  try {
    const renderer = await loadRenderer();
    const options: RenderOptions = { ...renderOptionsFromEdit(job.documentEdit), baseDir: folderOf(job.inputPath), assetUrl: (p) => assetUrl(p) };
    const format = job.inputFormat.toLowerCase();
    const pdf =
      format === 'html' || format === 'htm'
        ? await renderer.renderHtmlToPdf(text, options)
        : format === 'txt'
          ? await renderer.renderTextToPdf(text, options)
          : await renderer.renderMarkdownToPdf(text, options);
    const outputPath = await finishWebviewWrite(new Uint8Array(await pdf.arrayBuffer()));
    return { outputPath, engine: 'webview', durationMs: Date.now() - started };
  } catch (err) {
    await cancelWebviewWrite().catch(() => {});
    throw err;
  }
}

export interface WebViewPdfWrite {
  namePath: string;
  /** Where it goes; without one the back end plans the name from `namePath` in `outputDir`. */
  outputPath?: string;
  bytes: Uint8Array;
  outputDir?: string;
  autoOverwrite?: boolean;
}

/** Writes PDF bytes made in the page as a conversion output; callers hold the write slot. */
export async function writeWebViewPdf(w: WebViewPdfWrite): Promise<string> {
  await beginWebviewWrite({ inputPath: w.namePath, outputPath: w.outputPath, outputDir: w.outputDir, autoOverwrite: w.autoOverwrite ?? false });
  try {
    return await finishWebviewWrite(w.bytes);
  } catch (err) {
    await cancelWebviewWrite().catch(() => {});
    throw err;
  }
}

export interface PreparedImageEdit {
  request: Partial<ConvertRequest>;
  cleanup: () => Promise<void> | void;
}

/** The staged file's picture edit as request fields, drawing it into a temporary PNG first when it has layers. */
export async function prepareImageEditRequest(inputPath: string, file: StagedOptions, outputFormat: string, outputDir?: string): Promise<PreparedImageEdit> {
  const { prepareImageEditRequest: prepare } = await import('../editor/render');
  const prepared = await prepare(inputPath, imageEditOfEntry(file), outputFormat, outputDir);
  return { request: prepared.fields as Partial<ConvertRequest>, cleanup: prepared.cleanup };
}
