import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { PDFCheckBox, PDFDocument, PDFDropdown, PDFName, PDFRadioGroup, PDFString, PDFTextField, type PDFField } from 'pdf-lib';
import { addFormFields } from '../../editor/pdf/forms/form-fields';
import { withFieldAppearances } from '../../editor/pdf/forms/appearances';
import { startPdfium, TextDocument, type Pdfium } from '../../editor/pdf/text/engine';
import {
  groupOf,
  newField,
  nextFieldName,
  placedBox,
  renamedFields,
  resizedField,
  writeFormFields,
  type FieldKind,
  type FormField,
} from '../../editor/pdf/forms/fields';

// Two pages of text from Ghostscript, the way a real producer writes them (592 × 842 and 300 × 400).
let source: Uint8Array;
beforeAll(() => {
  const dir = mkdtempSync(join(tmpdir(), 'pw-forms-'));
  try {
    const ps = join(dir, 'in.ps');
    writeFileSync(
      ps,
      '%!PS\n<< /PageSize [592 842] >> setpagedevice /Helvetica findfont 14 scalefont setfont 72 760 moveto (Name and address) show showpage\n' +
        '<< /PageSize [300 400] >> setpagedevice 40 300 moveto (Second page) show showpage\n',
    );
    const out = join(dir, 'out.pdf');
    const gs = spawnSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${out}`, ps]);
    expect(gs.status, gs.stderr.toString()).toBe(0);
    source = new Uint8Array(readFileSync(out));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

const box = (x: number, y: number, width: number, height: number) => ({ x, y, width, height });
// pdf-lib centres the 1-point border on the box's edge, so the widget is half a point larger all round.
const widget = (x: number, y: number, width: number, height: number) => box(x - 0.5, y - 0.5, width + 1, height + 1);
const field = (kind: FieldKind, name: string, page: number, rect: ReturnType<typeof box>, more: Partial<FormField> = {}): FormField => ({
  kind,
  name,
  page,
  ...rect,
  ...more,
});

const typeOf = (f: PDFField) =>
  f instanceof PDFTextField ? 'text' : f instanceof PDFDropdown ? 'dropdown' : f instanceof PDFCheckBox ? 'checkbox' : f instanceof PDFRadioGroup ? 'radio' : 'other';

async function readBack(bytes: Uint8Array) {
  const doc = await PDFDocument.load(bytes);
  const pageRefs = doc.getPages().map((p) => p.ref.toString());
  return doc
    .getForm()
    .getFields()
    .map((f) => {
      const widgets = f.acroField.getWidgets();
      const da = f.acroField.dict.lookup(PDFName.of('DA'));
      return {
        name: f.getName(),
        type: typeOf(f),
        pages: widgets.map((w) => pageRefs.indexOf(w.P()?.toString() ?? '')),
        rects: widgets.map((w) => w.getRectangle()),
        options: f instanceof PDFDropdown || f instanceof PDFRadioGroup ? f.getOptions() : undefined,
        multiline: f instanceof PDFTextField ? f.isMultiline() : undefined,
        multiSelect: f instanceof PDFDropdown ? f.isMultiselect() : undefined,
        required: f.isRequired(),
        appearance: da instanceof PDFString ? da.decodeText() : undefined,
      };
    });
}

describe('writing fields into a PDF', () => {
  it('writes each kind with its name, box, options and flags, and leaves out what cannot be written', async () => {
    const fields: FormField[] = [
      field('text', 'full_name', 0, box(72, 700, 160, 22), { fontSize: 14, textColor: '#0000ff', required: true }),
      field('multiline', 'address', 0, box(72, 600, 200, 64), { fontSize: 11 }),
      field('dropdown', 'colour', 1, box(20, 200, 160, 22), { options: ['Red', '', '  Blue ', '   '], multiSelect: true }),
      field('checkbox', 'agree', 0, box(72, 560, 14, 14), { required: true }),
      field('radio', 'size', 0, box(72, 520, 14, 14), { required: true }),
      field('radio', 'size', 0, box(92, 520, 14, 14)),
      field('radio', 'size', 1, box(112, 300, 14, 14)),
      // Not written: a page that does not exist, and a second field of a name already taken.
      field('text', 'nowhere', 5, box(0, 0, 50, 20)),
      field('checkbox', 'full_name', 0, box(300, 300, 14, 14)),
    ];
    const got = await readBack(await addFormFields(source, fields));
    expect(got.map((f) => [f.name, f.type])).toEqual([
      ['full_name', 'text'],
      ['address', 'text'],
      ['colour', 'dropdown'],
      ['agree', 'checkbox'],
      ['size', 'radio'],
    ]);
    const by = Object.fromEntries(got.map((f) => [f.name, f]));
    expect(by.full_name).toMatchObject({ pages: [0], rects: [widget(72, 700, 160, 22)], multiline: false, required: true });
    // The size and the colour as 0-1 channels are in the field's default appearance.
    expect(by.full_name.appearance).toMatch(/ 14 Tf/);
    expect(by.full_name.appearance).toMatch(/\b0 0 1 rg/);
    expect(by.address).toMatchObject({ pages: [0], rects: [widget(72, 600, 200, 64)], multiline: true, required: false });
    expect(by.address.appearance).toMatch(/ 11 Tf/);
    expect(by.address.appearance).toMatch(/\b0 0 0 rg/);
    expect(by.colour).toMatchObject({ pages: [1], rects: [widget(20, 200, 160, 22)], options: ['Red', 'Blue'], multiSelect: true });
    expect(by.agree).toMatchObject({ pages: [0], rects: [widget(72, 560, 14, 14)], required: true });
    expect(by.size).toMatchObject({
      pages: [0, 0, 1],
      rects: [widget(72, 520, 14, 14), widget(92, 520, 14, 14), widget(112, 300, 14, 14)],
      options: ['option1', 'option2', 'option3'],
      required: true,
    });
  });

  it('keeps the fields the document already has', async () => {
    const withForm = await addFormFields(source, [field('text', 'first', 0, box(10, 10, 100, 20))]);
    const got = await readBack(await addFormFields(withForm, [field('checkbox', 'second', 1, box(10, 10, 14, 14))]));
    expect(got.map((f) => [f.name, f.type, f.pages])).toEqual([
      ['first', 'text', [0]],
      ['second', 'checkbox', [1]],
    ]);
  });

  it('measures boxes from the shown page\'s corner when the page does not start at the origin', async () => {
    const doc = await PDFDocument.load(source);
    doc.getPage(1).setCropBox(100, 200, 200, 150);
    const got = await readBack(await addFormFields(await doc.save(), [field('checkbox', 'c', 1, box(10, 20, 14, 14))]));
    expect(got[0].rects).toEqual([widget(110, 220, 14, 14)]);
  });

  // On pages turned by their /Rotate: the box kept is the widget's /Rect, and /MK /R turns it upright.
  it.each([90, 180, 270])('a field turned %i° keeps its box and carries the turn', async (rotate) => {
    const doc = await PDFDocument.load(await addFormFields(source, [field('text', 't', 0, box(100, 300, 22, 160), { rotate })]));
    const [w] = doc.getForm().getTextField('t').acroField.getWidgets();
    expect(w.getRectangle()).toEqual(widget(100, 300, 22, 160));
    expect(w.getAppearanceCharacteristics()?.getRotation()).toBe(rotate);
  });

  it('returns the very input for no fields, and fails with pdf-lib\'s error on bytes it cannot read', async () => {
    expect(await addFormFields(source, [])).toBe(source);
    expect(await writeFormFields(source, [])).toBe(source);
    await expect(addFormFields(new TextEncoder().encode('not a pdf'), [field('text', 'a', 0, box(0, 0, 10, 10))])).rejects.toThrow(/PDF/);
  });
});

describe('placing and naming fields', () => {
  // Each row places a field after the ones above it, as a person clicks them onto an empty document.
  it('a radio button right after another joins its group; anything else takes the next free number', () => {
    const placed: FormField[] = [];
    for (const kind of ['radio', 'radio', 'radio', 'text', 'radio', 'checkbox', 'radio'] as FieldKind[])
      placed.push(newField(placed, kind, 0, box(0, 0, 14, 14)));
    expect(placed.map((f) => f.name)).toEqual(['radio_1', 'radio_1', 'radio_1', 'text_4', 'radio_5', 'checkbox_6', 'radio_7']);
  });

  it.each([
    ['numbers start at the count of fields plus one', [], 'text', [], 'text_1'],
    ['a number in use is skipped', ['text_2', 'text_3'], 'text', [], 'text_4'],
    ['names the document already has are skipped too', [], 'checkbox', ['checkbox_1'], 'checkbox_2'],
    ['a radio button after a renamed radio group joins it', ['radio:choice'], 'radio', [], 'choice'],
  ] as [string, string[], FieldKind, string[], string][])('%s', (_why, names, kind, taken, want) => {
    const fields = names.map((n) => {
      const [k, name] = n.includes(':') ? n.split(':') : ['text', n];
      return field(k as FieldKind, name, 0, box(0, 0, 1, 1));
    });
    expect(nextFieldName(fields, kind, taken)).toBe(want);
  });

  it('new fields get the defaults of their kind', () => {
    expect(newField([], 'dropdown', 2, box(1, 2, 3, 4))).toEqual({
      kind: 'dropdown', page: 2, x: 1, y: 2, width: 3, height: 4, name: 'dropdown_1', options: ['Option 1', 'Option 2', 'Option 3'], fontSize: 11,
    });
    expect(newField([], 'checkbox', 0, box(1, 2, 3, 4))).toEqual({ kind: 'checkbox', page: 0, x: 1, y: 2, width: 3, height: 4, name: 'checkbox_1' });
  });

  // A page 800 points tall shown at 2 screen pixels per point.
  it.each([
    ['a drag past 6 px both ways makes the dragged box', 'text', [100, 200], [300, 260], box(50, 670, 100, 30)],
    ['dragging up and left makes the same box', 'text', [300, 260], [100, 200], box(50, 670, 100, 30)],
    ['a drag of 6 px or less one way is a click: the default size, centred', 'text', [200, 200], [400, 206], box(20, 689, 160, 22)],
    ['a click places a check box centred on the point', 'checkbox', [100, 100], [100, 100], box(43, 743, 14, 14)],
    ['a multi-line field has its own size', 'multiline', [400, 400], [401, 401], box(100, 568, 200, 64)],
    ['on a page turned on its side a click makes the default size as seen', 'text', [200, 200], [200, 200], box(89, 620, 22, 160), 1],
    ['a turned page leaves a dragged box as dragged', 'text', [100, 200], [300, 260], box(50, 670, 100, 30), 3],
  ] as [string, FieldKind, [number, number], [number, number], ReturnType<typeof box>, number?][])('%s', (_why, kind, [fx, fy], [tx, ty], want, turns) => {
    expect(placedBox(kind, { x: fx, y: fy }, { x: tx, y: ty }, 2, 800, turns)).toEqual(want);
  });

  it('resizing keeps the top edge and at least 8 points each way', () => {
    const f = field('text', 'a', 0, box(100, 500, 160, 22));
    expect(resizedField(f, 40, 20, 2)).toMatchObject(box(100, 490, 180, 32));
    expect(resizedField(f, -1000, -1000, 2)).toMatchObject(box(100, 514, 8, 8));
  });

  it('renaming a radio button renames its group as it stood when the renaming began', () => {
    const fields = [
      field('radio', 'radio_1', 0, box(0, 0, 14, 14)),
      field('radio', 'radio_1', 0, box(20, 0, 14, 14)),
      field('text', 'radio_1', 0, box(0, 50, 100, 20)),
      field('radio', 'ab', 0, box(40, 0, 14, 14)),
    ];
    const group = groupOf(fields, 1);
    expect(group).toEqual([0, 1]);
    expect(groupOf(fields, 2)).toEqual([2]);
    // Typing "abc" passes through "ab", the other group's name, without taking that group along.
    let renamed = fields;
    for (const typed of ['a', 'ab', 'abc']) renamed = renamedFields(renamed, group, typed);
    expect(renamed.map((f) => f.name)).toEqual(['abc', 'abc', 'radio_1', 'ab']);
  });
});

describe('drawing the fields of a form that leaves them to its reader', () => {
  let pdfium: Pdfium;
  beforeAll(async () => {
    pdfium = await startPdfium(readFileSync(join(__dirname, '../../node_modules/@embedpdf/pdfium/dist/pdfium.wasm')));
  });

  /** A form as Ghostscript writes one from pdfmarks: two filled text fields without appearances, NeedAppearances set. */
  const ghostscriptForm = (password?: string) => {
    const dir = mkdtempSync(join(tmpdir(), 'pw-forms-'));
    try {
      const ps = join(dir, 'form.ps');
      writeFileSync(
        ps,
        [
          '%!PS',
          '<< /PageSize [595 842] >> setpagedevice',
          '/Helvetica findfont 20 scalefont setfont 60 760 moveto (Membership form) show',
          '[ /_objdef {card} /Rect [110 710 300 734] /Subtype /Widget /FT /Tx /T (card) /V (4417 9113) /DA (/Helv 12 Tf 0 g) /F 4 /ANN pdfmark',
          '[ /_objdef {name} /Rect [110 600 300 624] /Subtype /Widget /FT /Tx /T (name) /V (Ada Lovelace) /DA (/Helv 12 Tf 0 g) /F 4 /ANN pdfmark',
          '[ {Catalog} << /AcroForm << /Fields [ {card} {name} ] /NeedAppearances true /DA (/Helv 12 Tf 0 g) >> >> /PUT pdfmark',
          'showpage',
          '',
        ].join('\n'),
      );
      const out = join(dir, 'form.pdf');
      const gs = spawnSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${out}`, ps]);
      expect(gs.status, gs.stderr.toString()).toBe(0);
      if (!password) return new Uint8Array(readFileSync(out));
      const locked = join(dir, 'locked.pdf');
      const qpdf = spawnSync('qpdf', ['--encrypt', password, 'owner', '256', '--', out, locked]);
      expect(qpdf.status, qpdf.stderr.toString()).toBe(0);
      return new Uint8Array(readFileSync(locked));
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  };

  /** What each widget of page 1 draws as its normal appearance ('' for none), as the viewer reads it. */
  const appearances = (bytes: Uint8Array, password = '') => {
    const doc = TextDocument.open(pdfium, bytes, password);
    const m = pdfium;
    const page = m.FPDF_LoadPage(doc.handle, 0);
    try {
      const seen: string[] = [];
      for (let i = 0; i < m.FPDFPage_GetAnnotCount(page); i++) {
        const annot = m.FPDFPage_GetAnnot(page, i);
        const size = m.FPDFAnnot_GetAP(annot, 0, 0, 0);
        const buf = m.pdfium.wasmExports.malloc(Math.max(2, size));
        m.FPDFAnnot_GetAP(annot, 0, buf, size);
        seen.push(size > 2 ? m.pdfium.UTF16ToString(buf) : '');
        m.pdfium.wasmExports.free(buf);
        m.FPDFPage_CloseAnnot(annot);
      }
      return seen;
    } finally {
      m.FPDF_ClosePage(page);
      doc.close();
    }
  };

  it('draws each field with its value, and keeps a locked form locked with its password', () => {
    for (const password of [undefined, 'opensesame']) {
      const given = ghostscriptForm(password);
      expect(appearances(given, password)).toEqual(['', '']);
      const drawn = withFieldAppearances(pdfium, given, password);
      expect(drawn).not.toBeNull();
      const [card, name] = appearances(drawn!, password);
      expect(card).toContain('(4417 9113) Tj');
      expect(name).toContain('(Ada Lovelace) Tj');
      if (password) expect(() => TextDocument.open(pdfium, drawn!, '')).toThrow('This PDF is password protected');
    }
  });

  it('leaves a document without a form, and a form with its own appearances, as they are', async () => {
    const own = await PDFDocument.load(source);
    own.getForm().createTextField('member').addToPage(own.getPage(0), { x: 72, y: 600, width: 160, height: 22 });
    own.getForm().getTextField('member').setText('Grace');
    const withOwn = new Uint8Array(await own.save());
    expect(appearances(withOwn)[0]).toMatch(/ Tj/);
    for (const bytes of [source, withOwn]) expect(withFieldAppearances(pdfium, bytes, undefined)).toBeNull();
    // A wrong password or bytes that are no PDF leave opening to the viewer, which says why.
    expect(withFieldAppearances(pdfium, ghostscriptForm('opensesame'), 'wrong')).toBeNull();
    expect(withFieldAppearances(pdfium, new TextEncoder().encode('not a PDF'), undefined)).toBeNull();
  });
});
