// The text engine: a copy of the document opened directly on PDFium, read as lines of text and
// rewritten as page objects (annotations cannot change a document's own text).
import type { WrappedPdfiumModule } from '@embedpdf/pdfium';
import pdfiumWasm from '@embedpdf/pdfium/pdfium.wasm?url';
import { inkExtent, scanColours, type Pixels } from './colours';
import type { Face } from './fonts';
import { findLine, groupLines, growRect, rectHeight, rectInside, type PageChar, type Rect, type Rgba, type TextLine } from './lines';
import type { TextOp } from './ops';
import { codepointsOf, HB_SUBSET_WASM, startSubsetter, subsetFont } from './subset';

export type Pdfium = WrappedPdfiumModule;

/** The PDFium WebAssembly module the viewer uses too: one asset of the page. */
export const PDFIUM_WASM_URL = pdfiumWasm;

export class TextEngineError extends Error {}

/** The module's memory as bytes, looked up each time: it is replaced when the memory grows. */
const heapOf = (m: Pdfium) => (m.pdfium as unknown as { HEAPU8: Uint8Array }).HEAPU8;

/**
 * A WebAssembly module of the page's own assets, downloaded and started once; a failed load is
 * forgotten so the next call tries again. `what` names it in the error a failed download gives.
 */
export function loadedOnce<T>(what: string, start: (wasm: Uint8Array) => Promise<T>): (url: string, fetchImpl?: typeof fetch) => Promise<T> {
  let loading: Promise<T> | null = null;
  return (url, fetchImpl = fetch) => {
    if (!loading) {
      loading = (async () => {
        const response = await fetchImpl(url);
        if (!response.ok) throw new TextEngineError(`${what} download failed (${response.status})`);
        return start(new Uint8Array(await response.arrayBuffer()));
      })();
      loading.catch(() => {
        loading = null;
      });
    }
    return loading;
  };
}

const pdfiumOnce = loadedOnce('PDF engine', (wasm) => startPdfium(wasm));

/** The PDFium module, downloaded and started once. */
export const loadPdfium = (url = PDFIUM_WASM_URL, fetchImpl: typeof fetch = fetch): Promise<Pdfium> => pdfiumOnce(url, fetchImpl);

/** Starts a module from the WebAssembly bytes (tests hand them in directly). */
export async function startPdfium(wasm: Uint8Array): Promise<Pdfium> {
  const { init } = await import('@embedpdf/pdfium');
  const module = await init({ wasmBinary: wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength) as ArrayBuffer });
  module.PDFiumExt_Init();
  return module;
}

/** Where the face files come from: the application's /e/ assets, or files in tests. */
export type FontSource = (file: string) => Promise<Uint8Array>;

/** What cuts a face down to the characters written with it. */
export type Subsetter = (font: Uint8Array, codepoints: Set<number>) => Promise<Uint8Array>;

const subsetterOnce = loadedOnce('Font subsetter', startSubsetter);

export const hbSubsetter: Subsetter = async (font, codepoints) => subsetFont(await subsetterOnce(HB_SUBSET_WASM), font, codepoints);

export const fetchFont: FontSource = async (file) => {
  const response = await fetch(`/e/${file}`);
  if (!response.ok) throw new TextEngineError(`Font ${file} was rejected by the PDF engine`);
  return new Uint8Array(await response.arrayBuffer());
};

const PDFIUM_PASSWORD_ERROR = 4;
const PAGEOBJ_TEXT = 1;
const PAGEOBJ_FORM = 5;
const TEXT_RENDER_INVISIBLE = 3;
const FONT_TRUETYPE = 2;
const FILL_WINDING = 2;
const RENDER_RGBA = 0x10;
const SCAN_SCALE = 2;


interface PlacedObject {
  object: number;
  /** The form object that holds it, or 0 for the page itself. */
  parent: number;
}

export class TextDocument {
  /** Loaded pages stay open: the lines hold their text objects' handles. */
  private loaded = new Map<number, number>();
  private lineCache = new Map<number, TextLine[]>();
  /** The faces loaded into the document, each cut down to the characters it covers. */
  private fonts = new Map<string, { handle: number; covers: Set<number> }[]>();
  /** Characters a list of operations about to be applied writes in each face: one cut of the face serves them all. */
  private planned = new Map<string, Set<number>>();
  private held: number[] = [];
  private closed = false;

  private constructor(
    private readonly m: Pdfium,
    private readonly doc: number,
    private readonly dataPtr: number,
    private readonly fontSource: FontSource,
    private readonly subsetter: Subsetter,
  ) {}

  static open(m: Pdfium, bytes: Uint8Array, password: string, fontSource: FontSource = fetchFont, subsetter: Subsetter = hbSubsetter): TextDocument {
    const ptr = m.pdfium.wasmExports.malloc(Math.max(1, bytes.length));
    heapOf(m).set(bytes, ptr);
    const doc = m.FPDF_LoadMemDocument(ptr, bytes.length, password);
    if (!doc) {
      const code = m.FPDF_GetLastError();
      m.pdfium.wasmExports.free(ptr);
      throw new TextEngineError(code === PDFIUM_PASSWORD_ERROR ? 'This PDF is password protected' : `This PDF could not be opened (${code})`);
    }
    return new TextDocument(m, doc, ptr, fontSource, subsetter);
  }

  /** The document's PDFium handle, for work on it beside the text engine's own (a form's appearances). */
  get handle(): number {
    return this.doc;
  }

  get pageCount(): number {
    return this.m.FPDF_GetPageCount(this.doc);
  }

  pageSize(page: number): { width: number; height: number } {
    return this.withPage(page, (p) => ({ width: this.m.FPDF_GetPageWidthF(p), height: this.m.FPDF_GetPageHeightF(p) }));
  }

  /** Whether the page's lines are read (and kept). */
  hasLines(page: number): boolean {
    return this.lineCache.has(page);
  }

  /** The page's lines, read once and kept until the page changes. */
  lines(page: number): TextLine[] {
    const known = this.lineCache.get(page);
    if (known) return known;
    const lines = this.withPage(page, (p) => {
      const read = groupLines(this.readChars(p));
      if (read.some((l) => l.scanned)) this.measureScans(p, read);
      return read;
    });
    this.lineCache.set(page, lines);
    return lines;
  }

  /** Applies one operation; a failure leaves the document as it was before the operation where it can. */
  async apply(op: TextOp): Promise<void> {
    const face = op.text ? await this.font(op.face, op.text) : 0;
    const lines = op.kind === 'replace' ? this.lines(op.page) : [];
    this.withPage(op.page, (p) => {
      const remove: PlacedObject[] = [];
      let x: number;
      let y: number;
      if (op.kind === 'replace') {
        const line = findLine(lines, op.sig);
        if (!line) throw new TextEngineError('The line to edit was not found in the document');
        if (!line.editable) throw new TextEngineError('This text cannot be edited');
        const placed = this.textObjects(p);
        for (const object of line.objects) {
          const found = placed.find((o) => o.object === object);
          if (!found) throw new TextEngineError('This text cannot be edited');
          remove.push(found);
        }
        if (line.scanned) {
          this.cover(p, line.ink ?? line.rect, line.paper ?? { r: 255, g: 255, b: 255, a: 255 });
        } else {
          const around = growRect(line.rect, rectHeight(line.rect) / 2);
          for (const o of placed) {
            if (remove.some((r) => r.object === o.object)) continue;
            const bounds = this.bounds(o.object);
            if (bounds && rectInside(bounds, around)) remove.push(o);
          }
        }
        x = line.originX + op.dx;
        y = line.originY + op.dy;
      } else {
        x = op.x;
        y = op.y;
      }
      if (op.text) this.writeText(p, face, op.text, op.fontSize, op.color, x, y);
      for (const o of remove) {
        const ok = o.parent ? this.m.FPDFFormObj_RemoveObject(o.parent, o.object) : this.m.FPDFPage_RemoveObject(p, o.object);
        if (ok) this.m.FPDFPageObj_Destroy(o.object);
      }
      if (!this.m.FPDFPage_GenerateContent(p)) throw new TextEngineError('The page could not be rewritten');
      this.lineCache.delete(op.page);
    });
  }

  /** Tells the document the operations about to be applied, so that each face is cut once for all of them. */
  plan(ops: TextOp[]) {
    for (const op of ops) {
      if (!op.text) continue;
      const set = this.planned.get(op.face.file) ?? new Set<number>();
      for (const c of codepointsOf(op.text)) set.add(c);
      this.planned.set(op.face.file, set);
    }
  }

  /** The document's security handler's revision and what its user may do, or null when it has none. */
  lock(): { revision: number; permissions: number } | null {
    const revision = this.m.FPDF_GetSecurityHandlerRevision(this.doc);
    return revision < 0 ? null : { revision, permissions: this.m.FPDF_GetDocUserPermissions(this.doc) };
  }

  /** The next save writes the document without its encryption. */
  unlock() {
    if (!this.m.EPDF_RemoveEncryption(this.doc)) throw new TextEngineError('The edited PDF could not be saved');
  }

  /** The next save encrypts the document (AES-256) with these passwords, allowing what `allowed` allows. */
  relock(userPassword: string, ownerPassword: string, allowed: number) {
    if (!this.m.EPDF_SetEncryption(this.doc, userPassword, ownerPassword, allowed)) throw new TextEngineError('The edited PDF could not be saved');
  }

  save(): Uint8Array {
    const writer = this.m.PDFiumExt_OpenFileWriter();
    try {
      if (!this.m.PDFiumExt_SaveAsCopy(this.doc, writer)) throw new TextEngineError('The edited PDF could not be saved');
      const size = this.m.PDFiumExt_GetFileWriterSize(writer);
      const buf = this.m.pdfium.wasmExports.malloc(size);
      try {
        this.m.PDFiumExt_GetFileWriterData(writer, buf, size);
        return heapOf(this.m).slice(buf, buf + size);
      } finally {
        this.m.pdfium.wasmExports.free(buf);
      }
    } finally {
      this.m.PDFiumExt_CloseFileWriter(writer);
    }
  }

  /** Renders a page (or the part of it in `clip`, points) at `scale` pixels a point, RGBA. */
  render(page: number, scale: number, clip?: Rect): Pixels & { originX: number; originY: number } {
    return this.withPage(page, (p) => this.renderPage(p, scale, clip));
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    for (const p of this.loaded.values()) this.m.FPDF_ClosePage(p);
    for (const cuts of this.fonts.values()) for (const font of cuts) this.m.FPDFFont_Close(font.handle);
    this.m.FPDF_CloseDocument(this.doc);
    for (const ptr of [this.dataPtr, ...this.held]) this.m.pdfium.wasmExports.free(ptr);
  }

  private withPage<T>(page: number, run: (p: number) => T): T {
    let p = this.loaded.get(page);
    if (!p) {
      // In page space, as the viewer has it: a /Rotate page is read, drawn and measured unturned
      // (the saved file keeps its /Rotate).
      p = this.m.EPDF_LoadPageNormalized(this.doc, page, 0);
      if (!p) throw new TextEngineError(`Page ${page + 1} could not be loaded`);
      this.loaded.set(page, p);
    }
    return run(p);
  }

  private readChars(p: number): PageChar[] {
    const m = this.m;
    const tp = m.FPDFText_LoadPage(p);
    if (!tp) return [];
    const scratch = m.pdfium.wasmExports.malloc(96);
    const modes = new Map<number, number>();
    const heap = () => m.pdfium;
    try {
      const count = m.FPDFText_CountChars(tp);
      const chars: PageChar[] = [];
      for (let i = 0; i < count; i++) {
        const code = m.FPDFText_GetUnicode(tp, i);
        m.FPDFText_GetCharBox(tp, i, scratch, scratch + 8, scratch + 16, scratch + 24);
        const box = {
          left: heap().getValue(scratch, 'double'),
          right: heap().getValue(scratch + 8, 'double'),
          bottom: heap().getValue(scratch + 16, 'double'),
          top: heap().getValue(scratch + 24, 'double'),
        };
        m.FPDFText_GetCharOrigin(tp, i, scratch, scratch + 8);
        const originX = heap().getValue(scratch, 'double');
        const originY = heap().getValue(scratch + 8, 'double');
        let h = 1;
        let v = 1;
        if (m.FPDFText_GetMatrix(tp, i, scratch + 32)) {
          const [a, b, c, d] = [0, 4, 8, 12].map((o) => heap().getValue(scratch + 32 + o, 'float'));
          h = Math.hypot(a, b);
          v = Math.hypot(c, d);
        }
        let fontSize = m.FPDFText_GetFontSize(tp, i);
        if (v > 0) fontSize *= v;
        const object = m.FPDFText_GetTextObject(tp, i);
        const flagsLen = m.FPDFText_GetFontInfo(tp, i, 0, 0, scratch + 64);
        let fontName = '';
        if (flagsLen > 0) {
          const buf = m.pdfium.wasmExports.malloc(flagsLen);
          m.FPDFText_GetFontInfo(tp, i, buf, flagsLen, scratch + 64);
          fontName = m.pdfium.UTF8ToString(buf);
          m.pdfium.wasmExports.free(buf);
        }
        const fontFlags = heap().getValue(scratch + 64, 'i32');
        let color: Rgba = { r: 0, g: 0, b: 0, a: 255 };
        if (m.FPDFText_GetFillColor(tp, i, scratch + 68, scratch + 72, scratch + 76, scratch + 80)) {
          color = {
            r: heap().getValue(scratch + 68, 'i32'),
            g: heap().getValue(scratch + 72, 'i32'),
            b: heap().getValue(scratch + 76, 'i32'),
            a: heap().getValue(scratch + 80, 'i32'),
          };
        }
        let mode = 0;
        if (object) {
          if (!modes.has(object)) modes.set(object, m.FPDFTextObj_GetTextRenderMode(object));
          mode = modes.get(object)!;
        }
        chars.push({
          code,
          box,
          originX,
          originY,
          fontSize,
          stretched: Math.abs(h - v) > 0.02 * Math.max(h, v),
          invisible: mode === TEXT_RENDER_INVISIBLE,
          fontName,
          fontFlags,
          color,
          object,
        });
      }
      return chars;
    } finally {
      m.pdfium.wasmExports.free(scratch);
      m.FPDFText_ClosePage(tp);
    }
  }

  /** Paper and ink of the lines over a scan, measured on the page rendered at scale 2. */
  private measureScans(p: number, lines: TextLine[]) {
    const height = this.m.FPDF_GetPageHeightF(p);
    const px = this.renderPage(p, SCAN_SCALE);
    for (const line of lines) {
      if (!line.scanned) continue;
      // The recogniser's font says nothing of how the line looks (it is often a fixed-pitch stand-in):
      // the line is retyped in the plain sans face.
      line.style = { ...line.style, fontName: '', fontFlags: 0 };
      const box = {
        x0: line.rect.left * SCAN_SCALE,
        x1: line.rect.right * SCAN_SCALE,
        y0: (height - line.rect.top) * SCAN_SCALE,
        y1: (height - line.rect.bottom) * SCAN_SCALE,
      };
      const measured = scanColours(px, box);
      if (!measured) continue;
      line.paper = measured.paper;
      line.style = { ...line.style, color: measured.ink };
      const ink = inkExtent(px, box, measured.paper);
      line.ink = { left: ink.x0 / SCAN_SCALE, right: ink.x1 / SCAN_SCALE, top: height - ink.y0 / SCAN_SCALE, bottom: height - ink.y1 / SCAN_SCALE };
    }
  }

  private renderPage(p: number, scale: number, clip?: Rect): Pixels & { originX: number; originY: number } {
    const m = this.m;
    const pageW = m.FPDF_GetPageWidthF(p);
    const pageH = m.FPDF_GetPageHeightF(p);
    const area = clip ?? { left: 0, right: pageW, bottom: 0, top: pageH };
    const width = Math.max(1, Math.ceil((area.right - area.left) * scale));
    const height = Math.max(1, Math.ceil((area.top - area.bottom) * scale));
    const bitmap = m.FPDFBitmap_Create(width, height, 1);
    if (!bitmap) throw new TextEngineError('The page could not be drawn');
    const scratch = m.pdfium.wasmExports.malloc(48);
    try {
      m.FPDFBitmap_FillRect(bitmap, 0, 0, width, height, 0xffffffff);
      // PDFium first maps the page to a top-down space one unit a point; scale that and move the clip's
      // top-left corner to (0, 0).
      const matrix = [scale, 0, 0, scale, -area.left * scale, -(pageH - area.top) * scale];
      matrix.forEach((v, i) => m.pdfium.setValue(scratch + i * 4, v, 'float'));
      [0, 0, width, height].forEach((v, i) => m.pdfium.setValue(scratch + 24 + i * 4, v, 'float'));
      m.FPDF_RenderPageBitmapWithMatrix(bitmap, p, scratch, scratch + 24, RENDER_RGBA);
      const stride = m.FPDFBitmap_GetStride(bitmap);
      const buffer = m.FPDFBitmap_GetBuffer(bitmap);
      const data = new Uint8ClampedArray(width * height * 4);
      for (let y = 0; y < height; y++) data.set(heapOf(m).subarray(buffer + y * stride, buffer + y * stride + width * 4), y * width * 4);
      return { data, width, height, originX: area.left, originY: area.top };
    } finally {
      m.pdfium.wasmExports.free(scratch);
      m.FPDFBitmap_Destroy(bitmap);
    }
  }

  private textObjects(p: number): PlacedObject[] {
    const m = this.m;
    const out: PlacedObject[] = [];
    const walk = (count: number, get: (i: number) => number, parent: number) => {
      for (let i = 0; i < count; i++) {
        const object = get(i);
        const type = m.FPDFPageObj_GetType(object);
        if (type === PAGEOBJ_TEXT) out.push({ object, parent });
        else if (type === PAGEOBJ_FORM) walk(m.FPDFFormObj_CountObjects(object), (j) => m.FPDFFormObj_GetObject(object, j), object);
      }
    };
    walk(m.FPDFPage_CountObjects(p), (i) => m.FPDFPage_GetObject(p, i), 0);
    return out;
  }

  private bounds(object: number): Rect | null {
    const m = this.m;
    const s = m.pdfium.wasmExports.malloc(16);
    try {
      if (!m.FPDFPageObj_GetBounds(object, s, s + 4, s + 8, s + 12)) return null;
      const [left, bottom, right, top] = [0, 4, 8, 12].map((o) => m.pdfium.getValue(s + o, 'float'));
      return { left, bottom, right, top };
    } finally {
      m.pdfium.wasmExports.free(s);
    }
  }

  private cover(p: number, rect: Rect, paper: Rgba) {
    const m = this.m;
    const grow = 0.15 * rectHeight(rect);
    const path = m.FPDFPageObj_CreateNewRect(rect.left - grow, rect.bottom - grow, rect.right - rect.left + 2 * grow, rectHeight(rect) + 2 * grow);
    if (!path || !m.FPDFPageObj_SetFillColor(path, paper.r, paper.g, paper.b, 255) || !m.FPDFPath_SetDrawMode(path, FILL_WINDING, false)) {
      if (path) m.FPDFPageObj_Destroy(path);
      throw new TextEngineError('Could not cover the scanned text');
    }
    m.FPDFPage_InsertObject(p, path);
  }

  /**
   * The face's font for `text`, loaded into this document as a TrueType font with CID encoding, cut
   * down to the characters it writes (and those planned); a cut that covers the text already serves.
   */
  private async font(face: Face, text: string): Promise<number> {
    const wanted = codepointsOf(text);
    const covering = () => this.fonts.get(face.file)?.find((f) => [...wanted].every((c) => f.covers.has(c)))?.handle;
    const known = covering();
    if (known) return known;
    const covers = new Set([...wanted, ...(this.planned.get(face.file) ?? [])]);
    let data: Uint8Array;
    try {
      data = await this.subsetter(await this.fontSource(face.file), covers);
    } catch {
      throw new TextEngineError(`Font ${face.file} was rejected by the PDF engine`);
    }
    const again = covering();
    if (again) return again;
    const ptr = this.m.pdfium.wasmExports.malloc(data.length);
    heapOf(this.m).set(data, ptr);
    this.held.push(ptr);
    const font = this.m.FPDFText_LoadFont(this.doc, ptr, data.length, FONT_TRUETYPE, true);
    if (!font) throw new TextEngineError(`Font ${face.file} was rejected by the PDF engine`);
    this.fonts.set(face.file, [...(this.fonts.get(face.file) ?? []), { handle: font, covers }]);
    return font;
  }

  private writeText(p: number, font: number, text: string, size: number, color: Rgba, x: number, y: number) {
    const m = this.m;
    const object = m.FPDFPageObj_CreateTextObj(this.doc, font, size);
    if (!object) throw new TextEngineError('Could not create the replacement text');
    const bytes = (text.length + 1) * 2;
    const ptr = m.pdfium.wasmExports.malloc(bytes);
    try {
      m.pdfium.stringToUTF16(text, ptr, bytes);
      if (!m.FPDFText_SetText(object, ptr)) {
        m.FPDFPageObj_Destroy(object);
        throw new TextEngineError('Could not set the replacement text');
      }
    } finally {
      m.pdfium.wasmExports.free(ptr);
    }
    m.FPDFPageObj_SetFillColor(object, color.r, color.g, color.b, 255);
    m.FPDFPageObj_Transform(object, 1, 0, 0, 1, x, y);
    m.FPDFPage_InsertObject(p, object);
  }
}

/** Opens the bytes, applies every operation in order, and returns the saved copy. */
export async function applyTextOps(m: Pdfium, bytes: Uint8Array, ops: TextOp[], password = '', fonts: FontSource = fetchFont, subsetter: Subsetter = hbSubsetter): Promise<Uint8Array> {
  const doc = TextDocument.open(m, bytes, password, fonts, subsetter);
  try {
    doc.plan(ops);
    for (const op of ops) await doc.apply(op);
    return doc.save();
  } finally {
    doc.close();
  }
}
