import { describe, expect, it } from 'vitest';
import { PdfAnnotationSubtype as T, type PdfAnnotationObject } from '@embedpdf/models';
import { marksUnder, textCopiesUnder } from '../../editor/pdf/redactedText';

const box = (x: number, y: number, width: number, height: number) => ({ origin: { x, y }, size: { width, height } });
const mark = (id: string, type: T, rect: ReturnType<typeof box>, text?: string, pageIndex = 0) =>
  ({ id, type, pageIndex, rect, ...(text !== undefined && { custom: { text } }) }) as unknown as PdfAnnotationObject;

describe('marks over a redaction', () => {
  const area = { page: 0, rect: box(140, 160, 150, 16) };
  it.each<[string, PdfAnnotationObject, boolean]>([
    ['a strike-out across the area', mark('a', T.STRIKEOUT, box(72, 161, 215, 14), 'Konto 5001 0517'), true],
    ['a highlight only touching its corner', mark('b', T.HIGHLIGHT, box(280, 170, 40, 14), 'für'), true],
    ['a highlight beside it', mark('c', T.HIGHLIGHT, box(300, 160, 40, 14), 'Rückfragen'), false],
    ['a highlight on another page at the same place', mark('d', T.HIGHLIGHT, box(140, 160, 150, 16), 'Konto', 1), false],
    ['a drawing, which holds no text', mark('e', T.INK, box(140, 160, 150, 16)), false],
    ['a mark whose copy is already gone', mark('f', T.UNDERLINE, box(140, 160, 150, 16), ''), false],
    ['the redaction made on that text, which the redaction removes', mark('g', T.REDACT, box(140, 160, 150, 16), 'Konto'), false],
  ])('%s', (_, m, under) => {
    expect(textCopiesUnder([m], [area]).map((x) => x.id)).toEqual(under ? [m.id] : []);
  });
});

describe('what a redaction takes with it', () => {
  const area = { page: 0, rect: box(100, 100, 200, 100) };
  const widget = (id: string, rect: ReturnType<typeof box>, fieldObjectId?: number) => ({ ...mark(id, T.WIDGET, rect), field: { fieldObjectId } }) as unknown as PdfAnnotationObject;
  it.each<[string, PdfAnnotationObject, 'fields' | 'remove' | 'burn' | null]>([
    ['a filled field under it', widget('a', box(120, 120, 100, 20), 8), 'fields'],
    ['a field only partly under it', widget('b', box(280, 120, 100, 20), 9), 'fields'],
    ['a field beside it', widget('c', box(320, 120, 100, 20), 10), null],
    ['a widget the engine names no field for', widget('d', box(120, 120, 100, 20)), 'remove'],
    ['a link across its edge', mark('e', T.LINK, box(280, 150, 60, 12)), 'remove'],
    ['a note across its edge', mark('f', T.TEXT, box(290, 150, 20, 20)), 'remove'],
    ['a drawing wholly under it', mark('g', T.INK, box(150, 150, 40, 20)), 'remove'],
    ['a rectangle across its edge', mark('h', T.SQUARE, box(250, 150, 100, 30)), 'burn'],
    ['a rectangle on another page', mark('i', T.SQUARE, box(250, 150, 100, 30), undefined, 1), null],
    ['the area itself', mark('j', T.REDACT, box(100, 100, 200, 100)), null],
  ])('%s', (_, m, where) => {
    const under = marksUnder([m], [area]);
    const found = under.fields.length ? 'fields' : under.remove.length ? 'remove' : under.burn.length ? 'burn' : null;
    expect(found).toBe(where);
  });
});

describe('a mark on text across a redaction', () => {
  const area = { page: 0, rect: box(140, 100, 60, 40) };
  const highlight = (segmentRects: ReturnType<typeof box>[]) => ({ ...mark('h', T.HIGHLIGHT, box(72, 100, 300, 40), 'words'), segmentRects }) as unknown as PdfAnnotationObject;
  it('stays a mark on the stretches of its lines outside the area, and goes where none are left', () => {
    const lines = [box(72, 102, 300, 14), box(72, 120, 100, 14), box(150, 124, 40, 10)];
    const under = marksUnder([highlight(lines)], [area]);
    expect(under.burn).toEqual([]);
    expect(under.trim).toHaveLength(1);
    // The first line keeps both ends, the second its start; the third lay wholly under the area.
    expect(under.trim[0].segmentRects).toEqual([box(72, 102, 68, 14), box(200, 102, 172, 14), box(72, 120, 68, 14)]);
    expect(under.trim[0].rect).toEqual(box(72, 102, 300, 32));
    const gone = marksUnder([highlight([box(150, 110, 40, 12)])], [{ page: 0, rect: box(140, 100, 60, 20) }, { page: 0, rect: box(60, 60, 80, 80) }]);
    expect(gone.trim).toEqual([]);
    expect(gone.remove.map((m) => m.id)).toEqual(['h']);
  });
});
