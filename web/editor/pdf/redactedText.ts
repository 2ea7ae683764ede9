// A mark made on text (highlight, underline, strike-out) keeps a copy of that text beside it in the
// file. Where an area is redacted, that copy would keep the very words the redaction deletes.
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
