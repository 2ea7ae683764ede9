// Joining PDFs and pictures into one PDF in the page, and the page editor's merge state with one undo.
import { useRef, useState, useSyncExternalStore } from 'react';
import type { PDFDocument } from 'pdf-lib';
import { FORMAT_TRAITS } from '../bindings/formats';
import { context2d, decodeImage, encodeImage, makeCanvas } from './render';

/** The file chooser's filter for files that can be merged into a PDF. */
export const MERGE_ACCEPT = 'application/pdf,.pdf,image/*';
export const MERGE_HEAVY_BYTES = 80 * 1024 * 1024;
export const MERGE_MAX_BYTES = 500 * 1024 * 1024;

const MERGEABLE_EXTENSIONS = ['pdf', ...FORMAT_TRAITS.picture];

export function isMergeable(file: { name: string; type: string }): boolean {
  if (file.type === 'application/pdf' || file.type.startsWith('image/')) return true;
  const dot = file.name.lastIndexOf('.');
  return dot >= 0 && MERGEABLE_EXTENSIONS.includes(file.name.slice(dot + 1).toLowerCase());
}

/** Both limits are halved on machines that report 4 GB of memory or less. */
function mergeLimits(): { heavy: number; max: number } {
  const memory = typeof navigator !== 'undefined' ? (navigator as Navigator & { deviceMemory?: number }).deviceMemory : undefined;
  const k = typeof memory === 'number' && memory <= 4 ? 0.5 : 1;
  return { heavy: MERGE_HEAVY_BYTES * k, max: MERGE_MAX_BYTES * k };
}

export type MergeVerdict = 'ok' | 'heavy' | 'too-big';

export function mergeSizeVerdict(totalBytes: number): MergeVerdict {
  const { heavy, max } = mergeLimits();
  if (totalBytes > max) return 'too-big';
  if (totalBytes > heavy) return 'heavy';
  return 'ok';
}

export const tooBigText = (total: number) =>
  `That would make about ${Math.round(total / 1_048_576)} MB in one document, which is more than this can hold in memory. Add fewer files at a time.`;

export interface MergeResult {
  bytes: Uint8Array;
  addedPages: number;
  totalPages: number;
}

const startsWith = (b: Uint8Array, sig: number[]) => sig.every((v, i) => b[i] === v);
const PNG_SIGNATURE = [137, 80, 78, 71];
const JPEG_SIGNATURE = [255, 216, 255];

/** "%PDF" within the first 1024 bytes: real files often carry a few bytes of junk before it. */
export function looksLikePdf(bytes: Uint8Array): boolean {
  const end = Math.min(bytes.length, 1024) - 4;
  for (let i = 0; i <= end; i++) if (bytes[i] === 0x25 && bytes[i + 1] === 0x50 && bytes[i + 2] === 0x44 && bytes[i + 3] === 0x46) return true;
  return false;
}

async function pdfLib() {
  return import('pdf-lib');
}

const encryptedText = (name: string) => `${name} is encrypted, so its pages cannot be combined. Save a copy without its password first.`;

/** Copying pages out of an encrypted PDF gives pages whose streams nothing can read, so one is refused instead. */
async function loadPdf(bytes: Uint8Array, name: string): Promise<PDFDocument> {
  const { PDFDocument: Doc } = await pdfLib();
  let doc: PDFDocument;
  try {
    doc = await Doc.load(bytes, { ignoreEncryption: true });
  } catch (err) {
    if (new TextDecoder('latin1').decode(bytes).includes('/Encrypt')) throw encryptedText(name);
    throw err;
  }
  if (doc.isEncrypted) throw encryptedText(name);
  return doc;
}

/** Any picture the page can decode, as JPEG bytes drawn on white. */
async function reencodeAsJpeg(bytes: Uint8Array, file: File, name: string): Promise<Uint8Array> {
  if (typeof createImageBitmap !== 'function' || (typeof document === 'undefined' && typeof OffscreenCanvas === 'undefined')) throw `${name} is not a PNG or JPEG.`;
  let image: ImageBitmap;
  try {
    image = await decodeImage(bytes, file.type);
  } catch {
    throw `${name} could not be read as an image.`;
  }
  try {
    const canvas = makeCanvas(image.width, image.height);
    const ctx = context2d(canvas);
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(image, 0, 0);
    return await encodeImage(canvas, 'image/jpeg', 0.92);
  } finally {
    image.close();
  }
}

async function appendFiles(doc: PDFDocument, files: File[]): Promise<void> {
  for (const file of files) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const name = file.name || 'That file';
    if (looksLikePdf(bytes) || file.type === 'application/pdf') {
      const source = await loadPdf(bytes, name);
      const pages = await doc.copyPages(source, source.getPageIndices());
      for (const page of pages) doc.addPage(page);
      continue;
    }
    const image = startsWith(bytes, PNG_SIGNATURE)
      ? await doc.embedPng(bytes)
      : startsWith(bytes, JPEG_SIGNATURE)
        ? await doc.embedJpg(bytes)
        : await doc.embedJpg(await reencodeAsJpeg(bytes, file, name));
    const first = doc.getPageCount() > 0 ? doc.getPage(0).getSize() : null;
    const pageW = first ? first.width : image.width;
    const pageH = first ? first.height : image.height;
    const k = Math.min(pageW / image.width, pageH / image.height);
    const w = image.width * k;
    const h = image.height * k;
    const page = doc.addPage([pageW, pageH]);
    page.drawImage(image, { x: (pageW - w) / 2, y: (pageH - h) / 2, width: w, height: h });
  }
}

export async function mergeIntoPdf(base: Uint8Array, files: File[], baseName = 'The PDF'): Promise<MergeResult> {
  const doc = await loadPdf(base, baseName);
  const before = doc.getPageCount();
  await appendFiles(doc, files);
  const totalPages = doc.getPageCount();
  return { bytes: await doc.save(), addedPages: totalPages - before, totalPages };
}

export async function mergeFilesToPdf(files: File[]): Promise<MergeResult> {
  if (files.length === 0) throw 'Nothing to merge.';
  const [first, ...rest] = files;
  const head = new Uint8Array(await first.slice(0, 1024).arrayBuffer());
  if (looksLikePdf(head) || first.type === 'application/pdf') return mergeIntoPdf(new Uint8Array(await first.arrayBuffer()), rest, first.name || 'That file');
  const { PDFDocument: Doc } = await pdfLib();
  const doc = await Doc.create();
  await appendFiles(doc, files);
  const totalPages = doc.getPageCount();
  return { bytes: await doc.save(), addedPages: totalPages, totalPages };
}

const messageOf = (err: unknown) => (typeof err === 'string' ? err : err instanceof Error ? err.message : String(err));

export interface PdfMergeOptions {
  /** The open document's bytes, or null while it loads. */
  loadBase(): Promise<Uint8Array | null> | Uint8Array | null;
  /** The document's current bytes with pending edits, or null. */
  flush?: () => Promise<Uint8Array | null> | Uint8Array | null;
  /** The page editor's order of 1-based page numbers; empty for the document's own order. */
  pageOrder: number[];
  onPageOrderChange(order: number[]): void;
}

export interface PdfMergeState {
  bytes: Uint8Array | null;
  rev: number;
  merging: boolean;
  heavy: boolean;
  error: string | null;
  addedPages: number[];
  undoLabel: string | null;
}

interface UndoEntry {
  bytes: Uint8Array | null;
  order: number[];
  label: string;
}

export function addedLabel(count: number, files: File[]): string {
  const from = files.length === 1 ? files[0].name || '1 file' : `${files.length} files`;
  return `Added ${count} ${count === 1 ? 'page' : 'pages'} from ${from}`;
}

export interface PdfMerge {
  get(): PdfMergeState;
  subscribe(fn: () => void): () => void;
  addFiles(files: File[]): Promise<void>;
  undo(): void;
  reset(): void;
}

/** The merge state outside React, so the page editor's hook and the tests drive the same code. */
export function createPdfMerge(options: () => PdfMergeOptions): PdfMerge {
  let state: PdfMergeState = { bytes: null, rev: 0, merging: false, heavy: false, error: null, addedPages: [], undoLabel: null };
  let undoEntry: UndoEntry | null = null;
  const listeners = new Set<() => void>();
  const set = (patch: Partial<PdfMergeState>) => {
    state = { ...state, ...patch };
    for (const fn of listeners) fn();
  };

  return {
    get: () => state,
    subscribe(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    async addFiles(files) {
      const wanted = files.filter(isMergeable);
      if (wanted.length === 0) {
        set({ error: 'Add PDFs or images.' });
        return;
      }
      set({ merging: true, error: null });
      try {
        const { loadBase, flush, pageOrder, onPageOrderChange } = options();
        const previous = state.bytes;
        // Unsaved annotations come first, so that adding pages never drops them.
        const base = (flush ? await flush() : null) ?? previous ?? (await loadBase());
        if (!base) throw 'The original PDF is still loading.';
        const total = base.byteLength + wanted.reduce((n, f) => n + f.size, 0);
        const verdict = mergeSizeVerdict(total);
        if (verdict === 'too-big') throw tooBigText(total);
        if (verdict === 'heavy') set({ heavy: true });
        const result = await mergeIntoPdf(base, wanted);
        const basePages = result.totalPages - result.addedPages;
        const before = pageOrder.length > 0 ? pageOrder : Array.from({ length: basePages }, (_, i) => i + 1);
        const added = Array.from({ length: result.addedPages }, (_, i) => basePages + i + 1);
        onPageOrderChange([...before, ...added]);
        const label = addedLabel(result.addedPages, wanted);
        undoEntry = { bytes: previous, order: [...pageOrder], label };
        set({ bytes: result.bytes, rev: state.rev + 1, addedPages: added, undoLabel: label });
      } catch (err) {
        set({ error: messageOf(err) });
      } finally {
        set({ merging: false, heavy: false });
      }
    },
    undo() {
      const entry = undoEntry;
      if (!entry) return;
      undoEntry = null;
      options().onPageOrderChange(entry.order);
      set({ bytes: entry.bytes, rev: state.rev + 1, addedPages: [], error: null, undoLabel: null });
    },
    reset() {
      undoEntry = null;
      set({ bytes: null, rev: state.rev + 1, addedPages: [], error: null, undoLabel: null });
    },
  };
}

export function usePdfMerge(options: PdfMergeOptions): PdfMergeState & Pick<PdfMerge, 'addFiles' | 'undo' | 'reset'> {
  const latest = useRef(options);
  latest.current = options;
  const [merge] = useState(() => createPdfMerge(() => latest.current));
  const state = useSyncExternalStore(merge.subscribe, merge.get);
  return { ...state, addFiles: merge.addFiles, undo: merge.undo, reset: merge.reset };
}
