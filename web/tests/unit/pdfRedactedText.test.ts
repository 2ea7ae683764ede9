import { describe, expect, it } from 'vitest';
import { PdfAnnotationSubtype as T, type PdfAnnotationObject } from '@embedpdf/models';
import { textCopiesUnder } from '../../editor/pdf/redactedText';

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
