// What lies under a redaction area beside the page's own content: marks and form fields. A mark made
// on text (highlight, underline, strike-out) keeps a copy of that text beside it in the file; a filled
// field keeps its value; a link its address. Where an area is redacted, each would keep what the
// redaction deletes.
import { PdfAnnotationSubtype, type PdfAnnotationObject, type Rect } from '@embedpdf/models';

export interface RedactedArea {
  page: number;
  rect: Rect;
}

const overlap = (a: Rect, b: Rect) =>
  a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width && a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;

/** The marks whose copy of their text lies, at least in part, under one of the areas (the areas themselves go with the redaction). */
export function textCopiesUnder(marks: PdfAnnotationObject[], areas: RedactedArea[]): PdfAnnotationObject[] {
  return marks.filter((m) => {
    if (m.type === PdfAnnotationSubtype.REDACT) return false;
    const text = (m.custom as { text?: unknown } | undefined)?.text;
    if (typeof text !== 'string' || text === '') return false;
    return areas.some((a) => a.page === m.pageIndex && overlap(a.rect, m.rect));
  });
}

const within = (inner: Rect, outer: Rect) =>
  inner.origin.x >= outer.origin.x &&
  inner.origin.y >= outer.origin.y &&
  inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width &&
  inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height;

/** Kinds that draw nothing worth keeping beside the cover: what they hold is an address, a note or a file. */
const NOTHING_TO_DRAW = new Set([
  PdfAnnotationSubtype.LINK,
  PdfAnnotationSubtype.TEXT,
  PdfAnnotationSubtype.POPUP,
  PdfAnnotationSubtype.FILEATTACHMENT,
  PdfAnnotationSubtype.SOUND,
  PdfAnnotationSubtype.MOVIE,
  PdfAnnotationSubtype.SCREEN,
]);

/** What a redaction does to the marks and form fields that lie, at least in part, under its areas. */
export interface UnderAreas {
  /** Object numbers of the form fields with a widget under an area: they leave the file with their values. */
  fields: number[];
  /** Marks that go: wholly under an area, or holding only an address, a note or a file. */
  remove: PdfAnnotationObject[];
  /** Marks across an area's edge: drawn into the page first, so the redaction covers and removes their part under it as it does the page's own. */
  burn: PdfAnnotationObject[];
  /**
   * Marks on text across an area's edge: they stay marks, on the stretches of their lines outside the
   * areas (drawn into the page, their colour would stay there, no longer a mark anyone can remove).
   */
  trim: { mark: PdfAnnotationObject; segmentRects: Rect[]; rect: Rect }[];
}

const TEXT_MARKS = new Set([PdfAnnotationSubtype.HIGHLIGHT, PdfAnnotationSubtype.UNDERLINE, PdfAnnotationSubtype.STRIKEOUT, PdfAnnotationSubtype.SQUIGGLY]);

/** The parts of a line's box beside an area that crosses it; an area over none of it leaves it whole. */
function beside(segment: Rect, area: Rect): Rect[] {
  if (!overlap(segment, area)) return [segment];
  const out: Rect[] = [];
  const left = area.origin.x - segment.origin.x;
  const right = segment.origin.x + segment.size.width - (area.origin.x + area.size.width);
  if (left > 0.5) out.push({ origin: { ...segment.origin }, size: { width: left, height: segment.size.height } });
  if (right > 0.5) out.push({ origin: { x: area.origin.x + area.size.width, y: segment.origin.y }, size: { width: right, height: segment.size.height } });
  return out;
}

function union(rects: Rect[]): Rect {
  const x0 = Math.min(...rects.map((r) => r.origin.x));
  const y0 = Math.min(...rects.map((r) => r.origin.y));
  const x1 = Math.max(...rects.map((r) => r.origin.x + r.size.width));
  const y1 = Math.max(...rects.map((r) => r.origin.y + r.size.height));
  return { origin: { x: x0, y: y0 }, size: { width: x1 - x0, height: y1 - y0 } };
}

export function marksUnder(marks: PdfAnnotationObject[], areas: RedactedArea[]): UnderAreas {
  const out: UnderAreas = { fields: [], remove: [], burn: [], trim: [] };
  for (const m of marks) {
    if (m.type === PdfAnnotationSubtype.REDACT) continue;
    const over = areas.filter((a) => a.page === m.pageIndex && overlap(a.rect, m.rect));
    if (!over.length) continue;
    const field = m.type === PdfAnnotationSubtype.WIDGET ? (m as { field?: { fieldObjectId?: number } }).field?.fieldObjectId : undefined;
    if (field !== undefined) {
      if (!out.fields.includes(field)) out.fields.push(field);
    } else if (m.type === PdfAnnotationSubtype.WIDGET || NOTHING_TO_DRAW.has(m.type) || over.some((a) => within(m.rect, a.rect))) out.remove.push(m);
    else if (TEXT_MARKS.has(m.type)) {
      const lines = (m as { segmentRects?: Rect[] }).segmentRects?.length ? (m as { segmentRects: Rect[] }).segmentRects : [m.rect];
      const kept = over.reduce((rects, a) => rects.flatMap((r) => beside(r, a.rect)), lines);
      if (kept.length) out.trim.push({ mark: m, segmentRects: kept, rect: union(kept) });
      else out.remove.push(m);
    } else out.burn.push(m);
  }
  return out;
}
