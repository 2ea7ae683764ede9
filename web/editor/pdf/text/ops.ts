// Text operations (kept in order; the whole list is the document's text changes), find and replace
// over lines, and the undo and redo of text entries.
import type { Face } from './fonts';
import { faceForFont } from './fonts';
import type { Rect, Rgba, TextLine } from './lines';

export interface ReplaceOp {
  kind: 'replace';
  page: number;
  /** The line's text and box as read, which find it again. */
  sig: { text: string; rect: Rect };
  /** Empty deletes the line. */
  text: string;
  face: Face;
  fontSize: number;
  color: Rgba;
  /** A move in PDF points (y up). */
  dx: number;
  dy: number;
}

export interface AddOp {
  kind: 'add';
  page: number;
  /** Baseline origin in PDF points. */
  x: number;
  y: number;
  text: string;
  face: Face;
  fontSize: number;
  color: Rgba;
}

export type TextOp = ReplaceOp | AddOp;

/** A replace that keeps the line's look and only changes what is given. */
export function replaceOf(page: number, line: TextLine, changes: Partial<Omit<ReplaceOp, 'kind' | 'page' | 'sig'>> = {}): ReplaceOp {
  return {
    kind: 'replace',
    page,
    sig: { text: line.text, rect: { ...line.rect } },
    text: line.text,
    face: faceForFont(line.style.fontName, line.style.fontFlags),
    fontSize: line.style.fontSize,
    color: line.style.color,
    dx: 0,
    dy: 0,
    ...changes,
  };
}

export interface LineMatch {
  page: number;
  line: TextLine;
}

/** Lines of all pages whose text contains the search. */
export function findMatches(pages: TextLine[][], search: string, matchCase: boolean): LineMatch[] {
  if (!search) return [];
  const needle = matchCase ? search : search.toLowerCase();
  const out: LineMatch[] = [];
  pages.forEach((lines, page) => {
    for (const line of lines) {
      const hay = matchCase ? line.text : line.text.toLowerCase();
      if (hay.includes(needle)) out.push({ page, line });
    }
  });
  return out;
}

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** Every occurrence replaced: literally with matchCase, else ignoring case. */
export function replaceInText(text: string, search: string, replacement: string, matchCase: boolean): string {
  if (!search) return text;
  if (matchCase) return text.split(search).join(replacement);
  return text.replace(new RegExp(escapeRegExp(search), 'gi'), () => replacement);
}

/** One replace per line that changes; lines that would stay the same, or cannot be rewritten, are skipped. */
export function replaceOps(matches: LineMatch[], search: string, replacement: string, matchCase: boolean): ReplaceOp[] {
  const ops: ReplaceOp[] = [];
  for (const { page, line } of matches) {
    if (!line.editable) continue;
    const text = replaceInText(line.text, search, replacement, matchCase);
    if (text !== line.text) ops.push(replaceOf(page, line, { text }));
  }
  return ops;
}

export function changedMessage(n: number): string {
  return n === 0 ? 'No matches' : n === 1 ? '1 line changed' : `${n} lines changed`;
}

export function matchMessage(index: number, total: number): string {
  return total === 0 ? 'No matches' : `${index + 1} of ${total}`;
}

/** An area of a page (points) redrawn from the text engine over the viewer's picture. */
export interface RepaintArea {
  page: number;
  rect: Rect;
}

export interface TextEntry {
  op: TextOp;
  areas: RepaintArea[];
}

/**
 * The applied text operations and the ones undone. Undoing reopens the original bytes and applies all
 * but the last operation; redoing applies the kept operation again.
 */
export class TextHistory {
  applied: TextEntry[] = [];
  undone: TextEntry[] = [];

  get ops(): TextOp[] {
    return this.applied.map((e) => e.op);
  }

  push(entry: TextEntry) {
    this.applied.push(entry);
    this.undone = [];
  }

  /** The entry taken back; the caller rebuilds the document from `ops`. */
  undo(): TextEntry | undefined {
    const entry = this.applied.pop();
    if (entry) this.undone.push(entry);
    return entry;
  }

  /** The entry to apply again. */
  redo(): TextEntry | undefined {
    const entry = this.undone.pop();
    if (entry) this.applied.push(entry);
    return entry;
  }

  clear() {
    this.applied = [];
    this.undone = [];
  }
}
