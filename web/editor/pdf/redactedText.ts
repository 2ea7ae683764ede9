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
}

export function marksUnder(marks: PdfAnnotationObject[], areas: RedactedArea[]): UnderAreas {
  const out: UnderAreas = { fields: [], remove: [], burn: [] };
  for (const m of marks) {
    if (m.type === PdfAnnotationSubtype.REDACT) continue;
    const over = areas.filter((a) => a.page === m.pageIndex && overlap(a.rect, m.rect));
    if (!over.length) continue;
    const field = m.type === PdfAnnotationSubtype.WIDGET ? (m as { field?: { fieldObjectId?: number } }).field?.fieldObjectId : undefined;
    if (field !== undefined) {
      if (!out.fields.includes(field)) out.fields.push(field);
    } else if (m.type === PdfAnnotationSubtype.WIDGET || NOTHING_TO_DRAW.has(m.type) || over.some((a) => within(m.rect, a.rect))) out.remove.push(m);
    else out.burn.push(m);
  }
  return out;
}
