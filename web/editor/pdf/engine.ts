// The viewer's PDF engine: PDFium from the page's own asset, started once per page load and kept for
// later editors. A failed start is forgotten so the next editor tries again.
import { createPdfiumEngine } from '@embedpdf/engines/pdfium-worker-engine';
import type { Logger, PdfEngine } from '@embedpdf/models';
// The module the package itself asks for, so the page carries it once.
import pdfiumWasm from '@embedpdf/pdfium/pdfium.wasm?url';

/** The PDFium WebAssembly module, one of the page's own assets. */
export const PDFIUM_WASM = pdfiumWasm;

/** Only warnings and errors reach the console. */
export const viewerLogger: Logger = {
  isEnabled: (level) => level === 'warn' || level === 'error',
  debug() {},
  info() {},
  warn: (source, category, ...args) => console.warn(`[pdf-editor ${source}/${category}]`, ...args),
  error: (source, category, ...args) => console.error(`[pdf-editor ${source}/${category}]`, ...args),
  perf() {},
};

/** A promise of one of the engine's tasks, keeping its failure reason. */
export function done<T>(task: { wait(ok: (v: T) => void, fail: (e: { type: string; reason: unknown }) => void): void }): Promise<T> {
  return new Promise((resolve, reject) => task.wait(resolve, (e) => reject(e.reason ?? e)));
}

let started: Promise<PdfEngine<Blob>> | null = null;

export function viewerEngine(): Promise<PdfEngine<Blob>> {
  if (!started) {
    // The worker is made from a blob, so the module's address has to be absolute.
    const url = new URL(PDFIUM_WASM, location.href).href;
    started = Promise.resolve()
      .then(() => createPdfiumEngine(url, { logger: viewerLogger, encoderPoolSize: 2, fontFallback: null }))
      .catch((err) => {
        started = null;
        throw err;
      });
  }
  return started;
}
