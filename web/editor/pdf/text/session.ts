// One open document's text editing: the text engine's copy, the applied operations and their undo,
// the open edit, the selection of select mode, the links, and the areas redrawn over the viewer.
import type { AnnotatorHost } from '../annotatorPlugins';
import { PasswordNeeded } from '../annotatorPlugins';
import type { PdfLink } from '../linkAnnots';
import { throughPlainCopy } from '../unlocked';
import { commonColour, fromHex, toHex } from './colours';
import { clampFontSize, editOps, nearestLine, type EditDraft } from './edit';
import { applyTextOps, fetchFont, hbSubsetter, loadPdfium, TextDocument, TextEngineError, type FontSource, type Pdfium, type Subsetter } from './engine';
import { faceForFont, makeFace } from './fonts';
import { findLine, growRect, rectHeight, type Rect, type TextLine } from './lines';
import { findMatches, replaceOf, replaceOps, TextHistory, type LineMatch, type RepaintArea, type TextOp } from './ops';

export const TEXT_PLUGIN_ID = 'pdftext';

/** Clicks on empty space this soon after an edit closed only close it. */
const CLICK_AFTER_CLOSE_MS = 400;
const DEFAULT_TEXT_COLOUR = { r: 17, g: 17, b: 17, a: 255 };

export interface OpenEdit extends EditDraft {
  /** The background behind the line, "#RRGGBB". */
  background: string;
  /** Screen pixels a point when the edit opened. */
  scale: number;
}

export interface FinderState {
  menu: boolean;
  open: boolean;
  search: string;
  replacement: string;
  matchCase: boolean;
  status: string;
  index: number;
}

export const lineKey = (page: number, line: TextLine) => `${page}:${line.text}:${Math.round(line.rect.left)}:${Math.round(line.rect.top)}`;

export class TextSession {
  doc: TextDocument | null = null;
  private m: Pdfium | null = null;
  private origin: Uint8Array = new Uint8Array();
  readonly history = new TextHistory();
  /** How many applied operations are already in the viewer's document. */
  baked = 0;
  links: PdfLink[] = [];
  edit: OpenEdit | null = null;
  selected = new Set<string>();
  /** The line find and replace stepped to. */
  currentMatch: LineMatch | null = null;
  /** The "Text tools" menu and the find bar, kept here so they outlive the toolbar's re-renders. */
  finder: FinderState = { menu: false, open: false, search: '', replacement: '', matchCase: false, status: '', index: -1 };
  /** Text work asked for and not yet finished; it runs one piece at a time, in the order asked. */
  private queued = 0;
  private tail: Promise<void> = Promise.resolve();
  private closedAt = 0;
  private version = 0;
  private listeners = new Set<() => void>();

  constructor(
    readonly host: AnnotatorHost,
    private readonly engine: { pdfium?: () => Promise<Pdfium>; fonts?: FontSource; subsetter?: Subsetter } = {},
  ) {}

  private get fonts(): FontSource {
    return this.engine.fonts ?? fetchFont;
  }

  private get subsetter(): Subsetter {
    return this.engine.subsetter ?? hbSubsetter;
  }

  get busy() {
    return this.queued > 0;
  }

  /** Settles once every piece of text work asked for so far has finished. */
  idle(): Promise<void> {
    return this.tail;
  }

  /**
   * Runs text work after all the work asked before it: an operation waiting for its font must not
   * meet an undo that reopens the document, or a save that reads the operation list.
   */
  private serial<T>(work: () => Promise<T>): Promise<T> {
    if (this.queued++ === 0) this.emit();
    const done = this.tail.then(work);
    this.tail = done.then(
      () => this.settle(),
      () => this.settle(),
    );
    return done;
  }

  private settle() {
    if (--this.queued === 0) this.emit();
  }

  subscribe = (fn: () => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };
  snapshot = () => this.version;
  emit() {
    this.version++;
    for (const fn of this.listeners) fn();
    this.host.changed();
  }

  async open() {
    this.m = await (this.engine.pdfium ?? loadPdfium)();
    this.origin = this.host.bytes.slice();
    try {
      this.doc = this.openDoc(this.origin);
    } catch (err) {
      if (err instanceof TextEngineError && err.message === 'This PDF is password protected') throw new PasswordNeeded();
      throw err;
    }
  }

  private openDoc(bytes: Uint8Array) {
    return TextDocument.open(this.m!, bytes, this.host.password ?? '', this.fonts, this.subsetter);
  }

  close() {
    this.doc?.close();
    this.doc = null;
  }

  lines(page: number): TextLine[] {
    try {
      return this.doc?.lines(page) ?? [];
    } catch {
      return [];
    }
  }

  /** Pages whose lines are about to be read. */
  private toRead = new Set<number>();

  /**
   * The page's lines once they are read; until then null, and they are read soon, a page a task, so
   * that the pages are drawn first (reading a page of text takes a while).
   */
  linesRead(page: number): TextLine[] | null {
    if (!this.doc) return null;
    if (this.doc.hasLines(page)) return this.lines(page);
    if (!this.toRead.has(page)) {
      this.toRead.add(page);
      window.setTimeout(() => {
        this.toRead.delete(page);
        this.lines(page);
        this.emit();
      }, 0);
    }
    return null;
  }

  pageHeight(page: number, fallback: number) {
    try {
      return this.doc?.pageSize(page).height ?? fallback;
    } catch {
      return fallback;
    }
  }

  /** Areas of the page redrawn from the text engine: what changed since the viewer's document was made. */
  areas(page: number): RepaintArea[] {
    return this.history.applied.slice(this.baked).flatMap((e) => e.areas.filter((a) => a.page === page));
  }

  get dirty() {
    return this.history.applied.length > 0 || this.links.length > 0;
  }

  // Editing

  canStartNewAt() {
    return Date.now() - this.closedAt > CLICK_AFTER_CLOSE_MS;
  }

  startLine(page: number, line: TextLine, scale: number) {
    const face = faceForFont(line.style.fontName, line.style.fontFlags);
    const color = line.style.color;
    this.edit = {
      page,
      line,
      anchorX: line.originX,
      anchorY: line.originY,
      text: line.text,
      face,
      fontSize: clampFontSize(line.style.fontSize),
      color,
      initial: { text: line.text, face, fontSize: clampFontSize(line.style.fontSize), color },
      dragX: 0,
      dragY: 0,
      background: this.background(page, line.rect),
      scale,
    };
    this.emit();
  }

  startNew(page: number, x: number, y: number, scale: number) {
    const near = nearestLine(this.lines(page), y);
    const face = near ? faceForFont(near.style.fontName, near.style.fontFlags) : makeFace('arimo');
    const fontSize = near ? clampFontSize(near.style.fontSize) : 12;
    const color = near ? near.style.color : DEFAULT_TEXT_COLOUR;
    this.edit = {
      page,
      line: null,
      anchorX: x,
      anchorY: y,
      text: '',
      face,
      fontSize,
      color,
      initial: { text: '', face, fontSize, color },
      dragX: 0,
      dragY: 0,
      background: this.background(page, { left: x, right: x + 40, bottom: y - fontSize * 0.3, top: y + fontSize }),
      scale,
    };
    this.emit();
  }

  update(patch: Partial<OpenEdit>) {
    if (!this.edit) return;
    this.edit = { ...this.edit, ...patch };
    this.emit();
  }

  setColour(hex: string) {
    this.update({ color: fromHex(hex) });
  }

  cancel() {
    if (!this.edit) return;
    this.edit = null;
    this.closedAt = Date.now();
    this.emit();
  }

  /** Commits the open edit; settles when it and all text work asked before it are done. */
  async commit() {
    const e = this.edit;
    if (e) {
      this.edit = null;
      this.closedAt = Date.now();
      this.emit();
      await this.run(editOps(e, e.scale));
    }
    await this.idle();
  }

  async deleteEdited() {
    const e = this.edit;
    if (!e?.line) return;
    this.edit = null;
    this.closedAt = Date.now();
    await this.run([replaceOf(e.page, e.line, { text: '' })]);
  }

  /** Moves lines of one page by a distance in points (select mode). */
  async move(page: number, lines: TextLine[], dx: number, dy: number) {
    if (dx === 0 && dy === 0) return;
    await this.run(lines.filter((l) => l.editable).map((l) => replaceOf(page, l, { dx, dy })));
  }

  async resize(page: number, line: TextLine, fontSize: number) {
    await this.run([replaceOf(page, line, { fontSize: clampFontSize(fontSize) })]);
  }

  async remove(page: number, lines: TextLine[]) {
    this.selected.clear();
    await this.run(lines.map((l) => replaceOf(page, l, { text: '' })));
  }

  /** Applies operations one at a time, after any text work already asked for: each is one undo entry. */
  run(ops: TextOp[]): Promise<void> {
    if (!ops.length) return this.idle();
    return this.serial(() => this.applyOps(ops));
  }

  private async applyOps(ops: TextOp[]) {
    if (!this.doc) return;
    try {
      for (const op of ops) {
        const areas: RepaintArea[] = op.kind === 'replace' ? [{ page: op.page, rect: growRect(this.coveredBy(op), 3) }] : [];
        const at = this.target(op);
        await this.doc.apply(op);
        const written = this.writtenLine(op, at);
        if (written) areas.push({ page: op.page, rect: growRect(written.rect, 3) });
        this.history.push({ op, areas });
        this.host.pushHistory({ kind: 'text', owner: TEXT_PLUGIN_ID, data: null });
      }
    } catch (err) {
      this.host.fail(err instanceof Error ? err.message : String(err));
    }
  }

  /** What replacing a line changes on the page: its box, or, on a scan, the cover over all of its ink. */
  private coveredBy(op: TextOp & { kind: 'replace' }): Rect {
    const line = findLine(this.lines(op.page), op.sig);
    if (!line?.scanned) return op.sig.rect;
    const r = line.ink ?? line.rect;
    return growRect(r, 0.15 * rectHeight(r));
  }

  /** Where an operation writes its text's baseline, read before it is applied. */
  private target(op: TextOp): { x: number; y: number } | null {
    if (op.kind === 'add') return { x: op.x, y: op.y };
    const line = findLine(this.lines(op.page), op.sig);
    return line ? { x: line.originX + op.dx, y: line.originY + op.dy } : null;
  }

  private writtenLine(op: TextOp, at: { x: number; y: number } | null): TextLine | undefined {
    if (!op.text.trim() || !at) return undefined;
    const candidates = this.lines(op.page).filter((l) => l.text === op.text.trim() && Math.abs(l.originY - at.y) < 1);
    return candidates.sort((a, b) => Math.abs(a.originX - at.x) - Math.abs(b.originX - at.x))[0];
  }

  // Undo and redo of text entries

  undo(): Promise<void> {
    return this.serial(async () => {
      if (!this.m || !this.doc || !this.history.undo()) return;
      await this.rebuild();
    });
  }

  redo(): Promise<void> {
    return this.serial(async () => {
      if (!this.doc) return;
      const entry = this.history.redo();
      if (!entry) return;
      try {
        await this.doc.apply(entry.op);
      } catch (err) {
        this.host.fail(err instanceof Error ? err.message : String(err));
      }
    });
  }

  /** Opens the bytes the engine started from again and applies the operations still applied. */
  private async rebuild() {
    try {
      this.doc?.close();
      this.doc = this.openDoc(this.origin);
      this.doc.plan(this.history.ops);
      for (const op of this.history.ops) await this.doc.apply(op);
      if (this.history.applied.length < this.baked) {
        // The viewer already shows the undone operation: it gets the rebuilt document.
        this.baked = this.history.applied.length;
        await this.host.reopenViewer(this.doc.save());
      }
    } catch (err) {
      this.host.fail(err instanceof Error ? err.message : String(err));
    }
  }

  /** Puts the operations into the viewer's document (leaving the text tool). */
  async bake() {
    // Queued at once, behind the open edit: a save or an undo asked right after waits for it.
    const committing = this.commit();
    const baking = this.serial(async () => {
      if (!this.doc || this.history.applied.length === this.baked) return;
      try {
        await this.host.reopenViewer(this.doc.save());
        this.baked = this.history.applied.length;
      } catch (err) {
        this.host.fail(err instanceof Error ? err.message : String(err));
      }
    });
    await Promise.all([committing, baking]);
  }

  /** Save step: the operations not yet in the viewer's copy, then the links. */
  async saveOnto(bytes: Uint8Array, password: string | undefined): Promise<Uint8Array> {
    await this.idle();
    const ops = this.history.ops.slice(this.baked);
    let out = bytes;
    if (ops.length && this.m) out = await applyTextOps(this.m, out, ops, password ?? '', this.fonts, this.subsetter);
    if (this.links.length) {
      const { addLinkAnnotations } = await import('../linkAnnots');
      out = await throughPlainCopy(out, password, (plain) => addLinkAnnotations(plain, this.links));
    }
    return out;
  }

  // Find and replace

  allLines(): TextLine[][] {
    const pages: TextLine[][] = [];
    for (let i = 0; i < (this.doc?.pageCount ?? 0); i++) pages.push(this.lines(i));
    return pages;
  }

  setFinder(patch: Partial<FinderState>) {
    this.finder = { ...this.finder, ...patch };
    this.emit();
  }

  find(search: string, matchCase: boolean) {
    return findMatches(this.allLines(), search, matchCase);
  }

  /** Replaces in the given lines; the number of lines changed. */
  async replace(matches: ReturnType<TextSession['find']>, search: string, replacement: string, matchCase: boolean): Promise<number> {
    const ops = replaceOps(matches, search, replacement, matchCase);
    await this.run(ops);
    return ops.length;
  }

  // Links

  addLink(page: number, rect: Rect, uri: string) {
    this.links = [...this.links, { page, rect: { ...rect }, uri }];
    this.emit();
  }

  /** Points a link made in this session at another address. */
  setLinkUri(link: PdfLink, uri: string) {
    this.links = this.links.map((l) => (l === link ? { ...l, uri } : l));
    this.emit();
  }

  linkAt(page: number, rect: Rect): PdfLink | undefined {
    return this.links.find((l) => l.page === page && Math.abs(l.rect.left - rect.left) < 1 && Math.abs(l.rect.top - rect.top) < 1);
  }

  /** The most common colour behind a line, from the text engine's picture at scale 1; white when that fails. */
  private background(page: number, rect: Rect): string {
    try {
      const px = this.doc!.render(page, 1, rect);
      const c = commonColour(px, { x0: 0, y0: 0, x1: px.width, y1: px.height });
      return c ? toHex(c) : '#FFFFFF';
    } catch {
      return '#FFFFFF';
    }
  }
}
