// The PDF text engine on the real PDFium WebAssembly module, on small PDFs made here with pdf-lib.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  PDFArray,
  PDFDocument,
  PDFName,
  PDFOperator,
  PDFOperatorNames,
  PDFString,
  StandardFonts,
  TextRenderingMode,
  beginText,
  degrees,
  endText,
  fill,
  moveText,
  rectangle,
  rgb,
  setCharacterSqueeze,
  setFillingRgbColor,
  setFontAndSize,
  setTextRenderingMode,
  showText,
  type PDFFont,
  type PDFPage,
} from 'pdf-lib';
import { beforeAll, describe, expect, it } from 'vitest';
import { addLinkAnnotations } from '../../editor/pdf/linkAnnots';
import { bandBetween, boxesTouched, editOps, snapBox, type EditDraft } from '../../editor/pdf/text/edit';
import { applyTextOps, startPdfium, TextDocument, TextEngineError, type FontSource, type Pdfium, type Subsetter } from '../../editor/pdf/text/engine';
import { startSubsetter, subsetFont } from '../../editor/pdf/text/subset';
import { faceForFont, makeFace, normaliseFontName } from '../../editor/pdf/text/fonts';
import type { TextLine } from '../../editor/pdf/text/lines';
import { linkAddress } from '../../editor/pdf/text/links';
import { changedMessage, findMatches, replaceOf, replaceOps, TextHistory, type AddOp, type TextOp } from '../../editor/pdf/text/ops';
import { TextSession } from '../../editor/pdf/text/session';
import type { AnnotatorHost } from '../../editor/pdf/annotatorPlugins';

const web = join(__dirname, '../..');
let pdfium: Pdfium;
let subset: Subsetter;
beforeAll(async () => {
  pdfium = await startPdfium(readFileSync(join(web, 'node_modules/@embedpdf/pdfium/dist/pdfium.wasm')));
  const hb = await startSubsetter(readFileSync(join(web, 'node_modules/harfbuzzjs/dist/harfbuzz-subset.wasm')));
  subset = async (font, codepoints) => subsetFont(hb, font, codepoints);
});

// The same files the build puts under /e/, read from where Debian installs them.
const debianFaces: Record<string, string> = { arimo: 'croscore/Arimo', tinos: 'croscore/Tinos', cousine: 'croscore/Cousine', carlito: 'crosextra/Carlito', caladea: 'crosextra/Caladea' };
const fonts: FontSource = async (file) => {
  const [, family, style] = /^(\w+)-(\w+)\.ttf$/.exec(file)!;
  const suffix = { regular: 'Regular', bold: 'Bold', italic: 'Italic', bolditalic: 'BoldItalic' }[style]!;
  return readFileSync(`/usr/share/fonts/truetype/${debianFaces[family]}-${suffix}.ttf`);
};

async function pdfWith(draw: (page: PDFPage, font: PDFFont, doc: PDFDocument) => void | Promise<void>) {
  const doc = await PDFDocument.create();
  const page = doc.addPage([400, 300]);
  const font = await doc.embedFont(StandardFonts.Helvetica);
  await draw(page, font, doc);
  return doc.save();
}

function raw(page: PDFPage, font: PDFFont, ops: PDFOperator[]) {
  const key = page.node.newFontDictionary('F9', font.ref);
  page.pushOperators(beginText(), setFontAndSize(key, 12), ...ops, endText());
}

const open = (bytes: Uint8Array, password = '') => TextDocument.open(pdfium, bytes, password, fonts, subset);
const texts = (lines: TextLine[]) => lines.map((l) => l.text);
const byText = (lines: TextLine[], text: string) => lines.find((l) => l.text === text)!;

function linesOf(bytes: Uint8Array, page = 0) {
  const doc = open(bytes);
  try {
    return doc.lines(page);
  } finally {
    doc.close();
  }
}

describe('reading lines', () => {
  it('reads each drawn line with its box, baseline origin and style', async () => {
    const bytes = await pdfWith((page, font) => {
      page.drawText('Quarterly report', { x: 40, y: 250, size: 18, font, color: rgb(0.8, 0.1, 0.1) });
      page.drawText('Second line here', { x: 40, y: 220, size: 11, font });
      page.drawText('Far column', { x: 300, y: 220, size: 11, font });
    });
    const lines = linesOf(bytes);
    expect(texts(lines)).toEqual(['Quarterly report', 'Second line here', 'Far column']);
    const title = lines[0];
    expect(title.originX).toBeCloseTo(40, 1);
    expect(title.originY).toBeCloseTo(250, 1);
    expect(title.style.fontSize).toBeCloseTo(18, 1);
    expect(title.style.fontName).toMatch(/Helvetica/);
    expect(title.style.color).toMatchObject({ r: 204, g: 26, b: 26 });
    expect(title.rect.left).toBeGreaterThanOrEqual(39);
    expect(title.rect.top).toBeGreaterThan(250);
    expect(title.rect.bottom).toBeLessThan(250);
    expect(lines.every((l) => l.editable && !l.scanned)).toBe(true);
  });

  it('marks lines it cannot rewrite: one text object drawing two lines, stretched text', async () => {
    const bytes = await pdfWith((page, font) => {
      // One TJ whose gap throws the second word far to the right: two lines, one text object.
      raw(page, font, [
        moveText(40, 250),
        PDFOperator.of(PDFOperatorNames.ShowTextAdjusted, [page.doc.context.obj([font.encodeText('Left'), -12000, font.encodeText('Right')])]),
      ]);
      raw(page, font, [setCharacterSqueeze(160), moveText(40, 200), showText(font.encodeText('Stretched words')), setCharacterSqueeze(100)]);
      page.drawText('Plain words', { x: 40, y: 150, size: 12, font });
    });
    const lines = linesOf(bytes);
    expect(lines.map((l) => [l.text, l.editable])).toEqual([
      ['Left', false],
      ['Right', false],
      ['Stretched words', false],
      ['Plain words', true],
    ]);
  });

  it('a word broken at a line end keeps its hyphen, which PDFium reads as its own mark', async () => {
    const bytes = await pdfWith((page, font) => {
      page.drawText('Distinguished Encoding Rules manip-', { x: 40, y: 250, size: 12, font });
      page.drawText('ulation of the tree.', { x: 40, y: 236, size: 12, font });
    });
    expect(texts(linesOf(bytes))).toEqual(['Distinguished Encoding Rules manip-', 'ulation of the tree.']);
    // TeX's own: Debian's libtasn1 manual breaks "management" on its fourth page.
    const manual = [0, 1, 2, 3].flatMap((p) => texts(linesOf(readFileSync('/usr/share/doc/libtasn1-doc/libtasn1.pdf'), p)));
    expect(manual).toContain('(ASN.1, as specified by the X.680 ITU-T recommendation) parsing and structures man-');
    expect(manual.filter((l) => /[\u0000-\u001f]/.test(l))).toEqual([]);
  });
});

describe('pages turned by their /Rotate', () => {
  it('reads, measures and draws them in page space, and a retyped line keeps its place and the turn', async () => {
    const bytes = await pdfWith((page, font) => {
      page.drawText('Turned words', { x: 40, y: 250, size: 18, font });
      page.drawRectangle({ x: 300, y: 40, width: 60, height: 40, color: rgb(0, 0, 0.6) });
      page.setRotation(degrees(90));
    });
    const doc = open(bytes);
    try {
      expect(doc.pageSize(0)).toEqual({ width: 400, height: 300 });
      const [line] = doc.lines(0);
      expect([line.text, Math.round(line.originX), Math.round(line.originY)]).toEqual(['Turned words', 40, 250]);
      // Drawn unturned: the box lies where page space has it, seen from the page's top-left corner.
      expect(pixelAt(doc, 330, 60)).toEqual([0, 0, 153]);
      expect(pixelAt(doc, 200, 150)).toEqual([255, 255, 255]);
      expect(doc.render(0, 1).width).toBe(400);
    } finally {
      doc.close();
    }
    const saved = await applyTextOps(pdfium, bytes, [replaceOf(0, linesOf(bytes)[0], { text: 'Retyped words' })], '', fonts, subset);
    expect((await PDFDocument.load(saved)).getPage(0).getRotation().angle).toBe(90);
    const [retyped] = linesOf(saved);
    expect([retyped.text, Math.round(retyped.originX), Math.round(retyped.originY)]).toEqual(['Retyped words', 40, 250]);
  });
});

/** A page that looks like a scan: a tinted paper with dark marks, an invisible text layer over them. */
async function scannedPdf() {
  return pdfWith((page, font) => {
    page.pushOperators(setFillingRgbColor(0.92, 0.89, 0.78), rectangle(0, 0, 400, 300), fill());
    page.pushOperators(setFillingRgbColor(0.2, 0.1, 0.35), rectangle(42, 202, 110, 8), fill());
    raw(page, font, [setTextRenderingMode(TextRenderingMode.Invisible), moveText(40, 200), showText(font.encodeText('Scanned words here'))]);
  });
}

function pixelAt(doc: TextDocument, x: number, y: number) {
  const px = doc.render(0, 1, { left: x, right: x + 1, bottom: y - 1, top: y });
  return Array.from(px.data.slice(0, 3));
}

describe('scanned lines', () => {
  it('reads the paper and ink colours, and a retyped line is covered in paper and written in ink', async () => {
    const bytes = await scannedPdf();
    const [line] = linesOf(bytes);
    expect(line).toMatchObject({ text: 'Scanned words here', editable: true, scanned: true });
    expect(line.paper).toMatchObject({ r: 235, g: 227, b: 199 });
    expect(line.style.color).toMatchObject({ r: 51, g: 26, b: 89 });

    const out = await applyTextOps(pdfium, bytes, [replaceOf(0, line, { text: 'Fresh' })], '', fonts, subset);
    const doc = open(out);
    try {
      expect(pixelAt(doc, 120, 206)).toEqual([235, 227, 199]); // the old mark is covered in paper
      const fresh = byText(doc.lines(0), 'Fresh');
      expect(fresh.scanned).toBe(false);
      expect(fresh.style.color).toMatchObject({ r: 51, g: 26, b: 89 });
      expect(texts(doc.lines(0))).not.toContain('Scanned words here');
    } finally {
      doc.close();
    }
  });
});

describe('a page recognised by tesseract', () => {
  it('retypes a line over all of its ink, even where the recognised boxes fall short, in a proportional face', async () => {
    // A name in a large serif, rendered as a scan and recognised: tesseract's boxes end before the last letter's ink.
    const dir = mkdtempSync(join(tmpdir(), 'pdfscan-'));
    writeFileSync(join(dir, 'letter.ps'), '%!PS\n<< /PageSize [595 842] >> setpagedevice\n/Times-Roman findfont 22 scalefont setfont 72 740 moveto (Thomas Leonard) show\n/Times-Roman findfont 13 scalefont setfont 72 700 moveto (14 Harbour Street, Portsmouth) show\nshowpage\n');
    execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pnggray', '-r300', `-sOutputFile=${join(dir, 'page.png')}`, join(dir, 'letter.ps')]);
    execFileSync('tesseract', [join(dir, 'page.png'), join(dir, 'scan'), '-l', 'eng', 'pdf'], { stdio: 'ignore', env: { ...process.env, OMP_THREAD_LIMIT: '1' } });
    const bytes = new Uint8Array(readFileSync(join(dir, 'scan.pdf')));
    const name = byText(linesOf(bytes), 'Thomas Leonard');
    expect(name.scanned).toBe(true);
    const op = replaceOf(0, name, { text: 'Jane Example' });
    // The recogniser's stand-in font is fixed-pitch; the scan is not.
    expect(op.face.family).toBe('arimo');
    writeFileSync(join(dir, 'out.pdf'), await applyTextOps(pdfium, bytes, [op], '', fonts, subset));
    // The old name's whole width, as the scan shows it, past where the new name ends.
    const ink = (file: string) => {
      execFileSync('pdftoppm', ['-r', '72', '-gray', '-x', '195', '-y', '80', '-W', '45', '-H', '30', join(dir, file), join(dir, 'crop')]);
      const pgm = readFileSync(join(dir, 'crop-1.pgm'));
      return [...pgm.subarray(pgm.length - 45 * 30)].filter((v) => v < 128).length;
    };
    expect(ink('scan.pdf')).toBeGreaterThan(20);
    expect(ink('out.pdf')).toBe(0);
    rmSync(dir, { recursive: true, force: true });
  });
});

describe('applying operations', () => {
  const sample = () =>
    pdfWith((page, font) => {
      page.drawText('First line', { x: 40, y: 250, size: 12, font });
      page.drawText('Second line', { x: 40, y: 220, size: 12, font });
    });

  it('applies replaces and adds in order, a later operation finding what an earlier one wrote', async () => {
    const bytes = await sample();
    const lines = linesOf(bytes);
    const face = makeFace('tinos', true);
    const add: AddOp = { kind: 'add', page: 0, x: 40, y: 120, text: 'Added line', face, fontSize: 14, color: { r: 0, g: 0, b: 255, a: 255 } };
    const first: TextOp[] = [
      replaceOf(0, byText(lines, 'First line'), { text: 'Retyped line', face }),
      replaceOf(0, byText(lines, 'Second line'), { dx: 100, dy: -50 }),
      add,
    ];
    const once = await applyTextOps(pdfium, bytes, first, '', fonts, subset);
    const after = linesOf(once);
    expect(texts(after).sort()).toEqual(['Added line', 'Retyped line', 'Second line']);
    expect(byText(after, 'Second line').originX).toBeCloseTo(140, 1);
    expect(byText(after, 'Second line').originY).toBeCloseTo(170, 1);
    expect(byText(after, 'Retyped line').style.fontName).toMatch(/Tinos/);
    expect(byText(after, 'Added line').style).toMatchObject({ fontSize: 14, color: { r: 0, g: 0, b: 255 } });

    // Retyping the added line only works after the add: the order of the list matters.
    const retypeAdded = replaceOf(0, byText(after, 'Added line'), { text: 'Added and retyped' });
    expect(texts(linesOf(await applyTextOps(pdfium, bytes, [...first, retypeAdded], '', fonts, subset)))).toContain('Added and retyped');
    await expect(applyTextOps(pdfium, bytes, [retypeAdded, ...first], '', fonts, subset)).rejects.toThrow('The line to edit was not found in the document');
  });

  it('an empty text deletes the line; the face is embedded once for many lines', async () => {
    const bytes = await sample();
    const lines = linesOf(bytes);
    const face = makeFace('arimo');
    const ops: TextOp[] = [
      replaceOf(0, lines[0], { text: '' }),
      replaceOf(0, lines[1], { text: 'One', face }),
      { kind: 'add', page: 0, x: 40, y: 100, text: 'Two', face, fontSize: 12, color: { r: 0, g: 0, b: 0, a: 255 } },
    ];
    const out = await applyTextOps(pdfium, bytes, ops, '', fonts, subset);
    expect(texts(linesOf(out)).sort()).toEqual(['One', 'Two']);
    const dir = mkdtempSync(join(tmpdir(), 'pdftext-'));
    writeFileSync(join(dir, 'out.pdf'), out);
    const faces = execFileSync('pdffonts', [join(dir, 'out.pdf')], { encoding: 'utf8' }).split('\n').filter((l) => /Arimo/.test(l));
    expect(faces).toHaveLength(1);
    expect(faces[0]).toMatch(/CID TrueType\s+Identity-H\s+yes/);
  });

  it('embeds each face cut down to the characters written, whose text reads back as typed', async () => {
    const bytes = await pdfWith((page, font) => page.drawText('Original line', { x: 40, y: 250, size: 12, font }));
    const tool = (cmd: string, args: string[]) => execFileSync(cmd, args, { encoding: 'utf8' });
    const dir = mkdtempSync(join(tmpdir(), 'pdftext-'));
    const file = join(dir, 'out.pdf');
    // Arimo draws U+002D and U+00AD with one glyph: a full map reads a typed hyphen back as the soft one.
    const typed = 'ASN-1 Größe – 3½';
    writeFileSync(file, await applyTextOps(pdfium, bytes, [replaceOf(0, linesOf(bytes)[0], { text: typed, face: makeFace('arimo') })], '', fonts, subset));
    expect(tool('pdftotext', [file, '-']).trim()).toBe(typed);
    const [arimo] = tool('pdffonts', [file]).split('\n').filter((l) => /Arimo/.test(l));
    // Name, type, encoding, embedded, subset.
    expect(arimo).toMatch(/^[A-Z]{6}\+Arimo\S*\s+CID TrueType\s+Identity-H\s+yes\s+yes/);
    // The whole face is over 400 KB.
    expect(statSync(file).size - bytes.length).toBeLessThan(30_000);
    rmSync(dir, { recursive: true, force: true });
  });

  it('says why an operation or a document fails', async () => {
    const bytes = await pdfWith((page, font) => {
      raw(page, font, [moveText(40, 250), PDFOperator.of(PDFOperatorNames.ShowTextAdjusted, [page.doc.context.obj([font.encodeText('Left'), -12000, font.encodeText('Right')])])]);
    });
    const [left] = linesOf(bytes);
    await expect(applyTextOps(pdfium, bytes, [replaceOf(0, left, { text: 'x' })], '', fonts, subset)).rejects.toThrow('This text cannot be edited');
    const moved = replaceOf(0, left, { text: 'x' });
    moved.sig.rect.left += 2;
    await expect(applyTextOps(pdfium, bytes, [moved], '', fonts, subset)).rejects.toThrow('The line to edit was not found in the document');
    await expect(applyTextOps(pdfium, bytes, [{ ...replaceOf(0, left), page: 5 }], '', fonts, subset)).rejects.toThrow('Page 6 could not be loaded');

    const dir = mkdtempSync(join(tmpdir(), 'pdftext-'));
    writeFileSync(join(dir, 'plain.pdf'), bytes);
    execFileSync('qpdf', ['--encrypt', 'secret', 'secret', '256', '--', join(dir, 'plain.pdf'), join(dir, 'locked.pdf')]);
    const locked = readFileSync(join(dir, 'locked.pdf'));
    expect(() => open(locked)).toThrow(new TextEngineError('This PDF is password protected'));
    const unlocked = open(locked, 'secret');
    expect(texts(unlocked.lines(0))).toEqual(['Left', 'Right']);
    unlocked.close();
    expect(() => open(new TextEncoder().encode('not a pdf at all'))).toThrow('This PDF could not be opened (3)');
  });
});

describe('find and replace', () => {
  it('replaces every occurrence in each matching line, one operation per changed line', async () => {
    const bytes = await pdfWith((page, font) => {
      page.drawText('Cat and cat food', { x: 40, y: 250, size: 12, font });
      page.drawText('The CAT sat', { x: 40, y: 220, size: 12, font });
      page.drawText('No pets here', { x: 40, y: 190, size: 12, font });
    });
    const pages = [linesOf(bytes)];
    const cases = [
      { matchCase: false, search: 'cat', lines: ['Dog and Dog food', 'The Dog sat'], message: '2 lines changed' },
      { matchCase: true, search: 'cat', lines: ['Cat and Dog food'], message: '1 line changed' },
      { matchCase: true, search: 'dog', lines: [], message: 'No matches' },
    ];
    for (const c of cases) {
      const ops = replaceOps(findMatches(pages, c.search, c.matchCase), c.search, 'Dog', c.matchCase);
      expect(ops.map((o) => o.text)).toEqual(c.lines);
      expect(changedMessage(ops.length)).toBe(c.message);
    }
    // Lines that would not change are not counted.
    expect(replaceOps(findMatches(pages, 'cat', true), 'cat', 'cat', true)).toHaveLength(0);
    expect(replaceOps(findMatches(pages, 'cat', false), 'cat', 'cat', false).map((o) => o.text)).toEqual(['cat and cat food', 'The cat sat']);
    const all = replaceOps(findMatches(pages, 'cat', false), 'cat', 'Dog', false);
    expect(texts(linesOf(await applyTextOps(pdfium, bytes, all, '', fonts, subset)))).toEqual(expect.arrayContaining(['Dog and Dog food', 'The Dog sat', 'No pets here']));
  });
});

describe('undo and redo of text', () => {
  it('undoing two edits and redoing one restores exactly the first edit', async () => {
    const bytes = await pdfWith((page, font) => {
      page.drawText('Alpha', { x: 40, y: 250, size: 12, font });
      page.drawText('Beta', { x: 40, y: 220, size: 12, font });
    });
    const history = new TextHistory();
    let doc = open(bytes);
    const edit = async (op: TextOp) => {
      await doc.apply(op);
      history.push({ op, areas: [] });
    };
    const rebuild = async () => {
      doc.close();
      doc = open(bytes);
      for (const op of history.ops) await doc.apply(op);
    };
    await edit(replaceOf(0, byText(doc.lines(0), 'Alpha'), { text: 'Alpha one' }));
    const afterFirst = texts(doc.lines(0));
    await edit(replaceOf(0, byText(doc.lines(0), 'Beta'), { text: 'Beta two', dx: 20 }));
    history.undo();
    await rebuild();
    history.undo();
    await rebuild();
    expect(texts(doc.lines(0))).toEqual(['Alpha', 'Beta']);
    await doc.apply(history.redo()!.op);
    expect(texts(doc.lines(0))).toEqual(afterFirst);
    expect(history.ops.map((o) => o.text)).toEqual(['Alpha one']);
    expect(history.undone.map((e) => e.op.text)).toEqual(['Beta two']);
    doc.close();
  });
});

describe('font mapping', () => {
  it.each([
    ['ABCDEF+TimesNewRomanPSMT', 0, 'tinos', false, false, 'Times New Roman'],
    ['Arial-BoldMT', 0, 'arimo', true, false, 'Arial'],
    ['Helvetica-Oblique', 0, 'arimo', false, true, 'Arial'],
    ['Calibri', 262144, 'carlito', true, false, 'Calibri'],
    ['Lato-Semibold', 0, 'carlito', true, false, 'Calibri'],
    ['Cambria-Italic', 0, 'caladea', false, true, 'Cambria'],
    ['Georgia', 64, 'gelasio', false, true, 'Georgia'],
    ['CourierNewPS-BoldItalicMT', 0, 'cousine', true, true, 'Courier New'],
    ['DejaVuSansMono', 0, 'cousine', false, false, 'Courier New'],
    ['CMR10', 0, 'tinos', false, false, 'Times New Roman'],
    ['LiberationSans', 0, 'arimo', false, false, 'Arial'],
    ['Roboto-Black', 0, 'arimo', true, false, 'Arial'],
    ['XYZFont', 1, 'cousine', false, false, 'Courier New'],
    ['XYZFont', 2, 'tinos', false, false, 'Times New Roman'],
    ['XYZFont', 0, 'arimo', false, false, 'Arial'],
  ])('%s with flags %i → %s', (name, flags, family, bold, italic, label) => {
    expect(faceForFont(name, flags)).toEqual({ family, bold, italic, label, file: `${family}-${bold && italic ? 'bolditalic' : bold ? 'bold' : italic ? 'italic' : 'regular'}.ttf` });
  });

  it('normalises subset prefixes, PostScript endings and case changes', () => {
    expect(normaliseFontName('ABCDEF+TimesNewRomanPS-BoldMT')).toBe('times new roman ps-bold');
    expect(normaliseFontName('abcdef+Foo')).toBe('abcdef+foo');
  });
});

describe('links', () => {
  it.each([
    ['  example.com/page  ', 'https://example.com/page'],
    ['http://example.com', 'http://example.com'],
    ['HTTPS://Example.com', 'HTTPS://Example.com'],
    ['mailto:someone@example.com', 'mailto:someone@example.com'],
    ['example.com:8080/x', 'https://example.com:8080/x'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['ftp://example.com', null],
    ['   ', null],
    ['https://', null],
  ])('%j → %j', (typed, expected) => {
    expect(linkAddress(typed)).toBe(expected);
  });

  it('writes link annotations after those a page already has, and leaves a list without links alone', async () => {
    const doc = await PDFDocument.create();
    const first = doc.addPage([200, 200]);
    doc.addPage([200, 200]);
    const note = doc.context.register(doc.context.obj({ Type: 'Annot', Subtype: 'Text', Rect: [1, 1, 20, 20] }));
    first.node.set(PDFName.of('Annots'), doc.context.obj([note]));
    const bytes = await doc.save();

    expect(await addLinkAnnotations(bytes, [])).toBe(bytes);
    const out = await addLinkAnnotations(bytes, [
      { page: 0, rect: { left: 10, right: 90, bottom: 40, top: 52 }, uri: 'https://example.com/a' },
      { page: 1, rect: { left: 5, right: 50, bottom: 5, top: 15 }, uri: 'mailto:a@example.com' },
      { page: 7, rect: { left: 0, right: 1, bottom: 0, top: 1 }, uri: 'https://nowhere.example' },
    ]);
    const read = await PDFDocument.load(out);
    const annots = (i: number) => read.getPages()[i].node.lookup(PDFName.of('Annots'), PDFArray).asArray().map((r) => read.context.lookup(r) as import('pdf-lib').PDFDict);
    const [kept, link] = annots(0);
    expect(kept.get(PDFName.of('Subtype'))).toEqual(PDFName.of('Text'));
    expect(link.get(PDFName.of('Subtype'))).toEqual(PDFName.of('Link'));
    expect(link.lookup(PDFName.of('Rect'), PDFArray).asArray().map(String)).toEqual(['10', '40', '90', '52']);
    expect(link.lookup(PDFName.of('Border'), PDFArray).asArray().map(String)).toEqual(['0', '0', '0']);
    expect(String(link.get(PDFName.of('F')))).toBe('4');
    const action = link.lookup(PDFName.of('A')) as import('pdf-lib').PDFDict;
    expect(action.get(PDFName.of('S'))).toEqual(PDFName.of('URI'));
    expect((action.lookup(PDFName.of('URI')) as PDFString).decodeText()).toBe('https://example.com/a');
    expect(annots(1)).toHaveLength(1);
  });
});

describe('committing an edit', () => {
  const line = { text: 'Old words', rect: { left: 40, right: 100, bottom: 248, top: 259 }, originX: 40, originY: 250, style: { fontName: 'Helvetica', fontFlags: 0, fontSize: 12, color: { r: 0, g: 0, b: 0, a: 255 } }, objects: [1], editable: true, scanned: false };
  const face = makeFace('arimo');
  const draft = (over: Partial<EditDraft>): EditDraft => ({
    page: 0, line, anchorX: 40, anchorY: 250, text: line.text, face, fontSize: 12, color: line.style.color,
    initial: { text: line.text, face, fontSize: 12, color: line.style.color }, dragX: 0, dragY: 0, ...over,
  });

  it('turns what changed into operations: nothing, a replace with the move in points, adds below for more lines', () => {
    expect(editOps(draft({}), 2)).toEqual([]);
    expect(editOps(draft({ line: null, text: '  ', initial: { text: '', face, fontSize: 12, color: line.style.color } }), 2)).toEqual([]);
    const [moved] = editOps(draft({ dragX: 20, dragY: 10 }), 2);
    expect(moved).toMatchObject({ kind: 'replace', text: 'Old words', dx: 10, dy: -5 });
    const ops = editOps(draft({ text: 'New words\n\nThird line', fontSize: 10 }), 2);
    expect(ops.map((o) => [o.kind, o.text])).toEqual([['replace', 'New words'], ['add', 'Third line']]);
    expect(ops[1]).toMatchObject({ x: 40, y: 250 - 1.2 * 10 * 2 });
    const added = editOps(draft({ line: null, anchorX: 10, anchorY: 20, text: 'Fresh', initial: { text: '', face, fontSize: 12, color: line.style.color } }), 1);
    expect(added).toEqual([expect.objectContaining({ kind: 'add', x: 10, y: 20, text: 'Fresh' })]);
    expect(editOps(draft({ text: '' }), 1)).toEqual([expect.objectContaining({ kind: 'replace', text: '' })]);
  });

  it('snaps a moved box to the other lines’ edges and baselines within 5 px', () => {
    const other = { left: 100, top: 50, width: 80, height: 12, baseline: 10 };
    const near = snapBox({ left: 97, top: 80, width: 40, height: 12, baseline: 10 }, [other]);
    expect([near.dx, near.xs]).toEqual([3, [100]]);
    expect(near.ys).toEqual([]);
    const baseline = snapBox({ left: 300, top: 44, width: 40, height: 12, baseline: 10 }, [other]);
    expect([baseline.dy, baseline.ys]).toEqual([-4, [50]]);
    expect(snapBox({ left: 110, top: 200, width: 10, height: 12, baseline: 10 }, [other])).toMatchObject({ dx: 0, dy: 0, xs: [], ys: [] });
  });
});

describe('text work in turn', () => {
  it('an edit, an undo and a save asked while an earlier edit waits for its font run after it, in order', async () => {
    const bytes = await pdfWith((page, font) => {
      page.drawText('Alpha', { x: 40, y: 250, size: 12, font });
      page.drawText('Beta', { x: 40, y: 220, size: 12, font });
    });
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const failures: string[] = [];
    const host = { bytes, password: undefined, pushHistory() {}, changed() {}, fail: (m: string) => failures.push(m), reopenViewer: async () => {} } as unknown as AnnotatorHost;
    const session = new TextSession(host, { pdfium: async () => pdfium, fonts: async (file) => (await held, fonts(file)), subsetter: subset });
    await session.open();
    const retype = (text: string, to: string) => {
      session.startLine(0, byText(session.lines(0), text), 1);
      session.update({ text: to });
      return session.commit();
    };
    const first = retype('Alpha', 'Alpha one');
    expect(session.busy).toBe(true);
    const second = retype('Beta', 'Beta two');
    const undone = session.undo();
    const saved = session.commit().then(() => session.saveOnto(bytes, undefined));
    release();
    await Promise.all([first, second, undone]);
    expect(failures).toEqual([]);
    expect(session.busy).toBe(false);
    expect(session.history.ops.map((o) => o.text)).toEqual(['Alpha one']);
    expect(texts(session.doc!.lines(0)).sort()).toEqual(['Alpha one', 'Beta']);
    expect(texts(linesOf(await saved)).sort()).toEqual(['Alpha one', 'Beta']);
    session.close();
  });
});

describe('box selection', () => {
  const boxes = [
    { left: 100, top: 50, width: 80, height: 12, baseline: 10 },
    { left: 100, top: 80, width: 60, height: 12, baseline: 10 },
    { left: 300, top: 80, width: 40, height: 12, baseline: 10 },
  ];
  it('selects the lines a box touches, dragged either way; under 4 px it is a click', () => {
    const cases: [string, [number, number, number, number], number[] | null][] = [
      ['down and right over the first two', [90, 40, 110, 85], [0, 1]],
      ['up and left, the same box', [110, 85, 90, 40], [0, 1]],
      ['meeting an edge', [180, 20, 250, 50], [0]],
      ['inside one line', [310, 82, 330, 88], [2]],
      ['between the lines', [190, 20, 290, 200], []],
      ['3 px across', [97, 60, 100, 62], null],
      ['4 px down', [97, 60, 97, 64], []],
    ];
    for (const [name, [x0, y0, x1, y1], want] of cases) {
      const band = bandBetween(x0, y0, x1, y1);
      expect(band && boxesTouched(band, boxes), name).toEqual(want);
    }
  });
});
