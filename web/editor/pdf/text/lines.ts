// Lines of text from a page's characters, and which of them the editor can rewrite. Pure, so the
// rules can be checked without a PDF engine.

export interface Rect {
  left: number;
  right: number;
  bottom: number;
  top: number;
}

export interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

export interface TextStyle {
  fontName: string;
  fontFlags: number;
  fontSize: number;
  color: Rgba;
}

/** One character as the engine reads it from a page. */
export interface PageChar {
  code: number;
  box: Rect;
  originX: number;
  originY: number;
  fontSize: number;
  stretched: boolean;
  invisible: boolean;
  fontName: string;
  fontFlags: number;
  color: Rgba;
  /** The text object that draws it; 0 for characters the engine made up (spaces, line ends). */
  object: number;
}

export interface TextLine {
  text: string;
  rect: Rect;
  originX: number;
  originY: number;
  style: TextStyle;
  objects: number[];
  editable: boolean;
  /** Every character is invisible, as in the text layer over a scan. */
  scanned: boolean;
  /** For a scanned line: the page colour around it. */
  paper?: Rgba;
  /** For a scanned line: where its ink lies, which the recognised text's boxes may fall short of. */
  ink?: Rect;
}

const LINE_END = new Set([10, 13]);
// PDFium reads the hyphen of a word broken at a line end as this mark; the page shows a hyphen.
const LINE_END_HYPHEN = 2;
const charText = (code: number) => (code === 0 ? ' ' : code === LINE_END_HYPHEN ? '-' : String.fromCodePoint(code));
const BLANK = new Set([0, 9, 10, 13, 32, 0xa0]);

export const isBlank = (code: number) => BLANK.has(code);

export function rectWidth(r: Rect) {
  return r.right - r.left;
}
export function rectHeight(r: Rect) {
  return r.top - r.bottom;
}

function union(a: Rect | null, b: Rect): Rect {
  if (!a) return { ...b };
  return { left: Math.min(a.left, b.left), right: Math.max(a.right, b.right), bottom: Math.min(a.bottom, b.bottom), top: Math.max(a.top, b.top) };
}

interface Building {
  chars: PageChar[];
  rect: Rect | null;
  lastInk: PageChar | null;
}

/** Groups a page's characters, in reading order, into lines. */
export function groupLines(chars: PageChar[]): TextLine[] {
  const built: Building[] = [];
  let line: Building = { chars: [], rect: null, lastInk: null };
  const close = () => {
    if (line.chars.length) built.push(line);
    line = { chars: [], rect: null, lastInk: null };
  };
  for (const ch of chars) {
    if (LINE_END.has(ch.code)) {
      close();
      continue;
    }
    const blank = isBlank(ch.code);
    const last = line.lastInk;
    if (last) {
      const size = Math.max(ch.fontSize, last.fontSize, 1);
      const jumped = Math.abs(ch.originY - last.originY) > 0.5 * size;
      const farRight = !blank && line.rect !== null && ch.box.left > line.rect.right + 1.5 * size;
      if (jumped || farRight) close();
    }
    line.chars.push(ch);
    if (!blank) {
      line.rect = union(line.rect, ch.box);
      line.lastInk = ch;
    }
  }
  close();

  const lines: TextLine[] = [];
  for (const b of built) {
    const text = b.chars.map((c) => charText(c.code)).join('').trim();
    const first = b.chars.find((c) => !isBlank(c.code));
    if (!text || !first || !b.rect) continue;
    const ink = b.chars.filter((c) => !isBlank(c.code));
    const objects = [...new Set(b.chars.map((c) => c.object).filter((o) => o !== 0))];
    const style: TextStyle = { fontName: first.fontName, fontFlags: first.fontFlags, fontSize: first.fontSize || 12, color: first.color };
    const allInvisible = ink.every((c) => c.invisible);
    lines.push({
      text,
      rect: b.rect,
      originX: first.originX,
      originY: first.originY,
      style,
      objects,
      editable: isEditableShape(b.rect, style.fontSize, objects.length, allInvisible || !ink.some((c) => c.stretched)),
      scanned: allInvisible,
    });
  }
  // A text object that draws two lines cannot be rewritten for one of them alone.
  const owners = new Map<number, number>();
  for (const l of lines) for (const o of l.objects) owners.set(o, (owners.get(o) ?? 0) + 1);
  for (const l of lines) {
    if (l.objects.some((o) => (owners.get(o) ?? 0) > 1)) l.editable = false;
    if (!l.editable) l.scanned = false;
  }
  return lines;
}

function isEditableShape(rect: Rect, fontSize: number, objectCount: number, unstretched: boolean): boolean {
  const w = rectWidth(rect);
  const h = rectHeight(rect);
  return objectCount > 0 && w > 0 && h > 0 && h <= 2.5 * Math.max(fontSize, 1) && unstretched;
}

/** The line a replace is aimed at: same text, box within a point. */
export function findLine(lines: TextLine[], sig: { text: string; rect: Rect }): TextLine | undefined {
  return lines.find(
    (l) =>
      l.text === sig.text &&
      Math.abs(l.rect.left - sig.rect.left) <= 1 &&
      Math.abs(l.rect.right - sig.rect.right) <= 1 &&
      Math.abs(l.rect.bottom - sig.rect.bottom) <= 1 &&
      Math.abs(l.rect.top - sig.rect.top) <= 1,
  );
}

export function growRect(r: Rect, by: number): Rect {
  return { left: r.left - by, right: r.right + by, bottom: r.bottom - by, top: r.top + by };
}

export function rectInside(inner: Rect, outer: Rect): boolean {
  return inner.left >= outer.left && inner.right <= outer.right && inner.bottom >= outer.bottom && inner.top <= outer.top;
}
