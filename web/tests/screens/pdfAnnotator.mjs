// Screen tests of the PDF annotator (the document editor's "Edit" tab) on a PDF made here, in the
// real PDF engine; registered by run.mjs. The bytes the editor hands over are rendered again by
// pdftoppm and compared with the original: pixels change where the marks are and nowhere else.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, PDFName, PDFString, StandardFonts, rgb } from 'pdf-lib';
import { handPicture, keepFileChooserShut, openPdfEditTab } from './pdfEditorPage.mjs';

const DOC = '/home/u/Docs/letter.pdf';
const PAGE = { width: 595, height: 842 };
// Where each line's glyphs lie, in points from the top left (baselines 82, 142, 242).
const LINES = {
  title: { text: 'Quarterly report for the northern region', x: 60, baseline: 82, size: 20 },
  account: { text: 'Account number 4417 1234 5678 9113', x: 60, baseline: 142, size: 16 },
  signed: { text: 'Signed on behalf of the board', x: 60, baseline: 242, size: 14 },
};

// A pale yellow band behind the account number, in points from the top left.
const BAND = { x0: 180, y0: 120, x1: 380, y1: 152, rgb: [255, 235, 150] };

async function letter({ band = false } = {}) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([PAGE.width, PAGE.height]);
  if (band) page.drawRectangle({ x: BAND.x0, y: PAGE.height - BAND.y1, width: BAND.x1 - BAND.x0, height: BAND.y1 - BAND.y0, color: rgb(...BAND.rgb.map((c) => c / 255)) });
  for (const l of Object.values(LINES)) page.drawText(l.text, { x: l.x, y: PAGE.height - l.baseline, size: l.size, font, color: rgb(0, 0, 0) });
  return new Uint8Array(await doc.save());
}

// A redaction area's drag over the account number (on the band), and a point inside it.
const OVER_NUMBER = [
  { x: 190, y: 124 },
  { x: 300, y: 138 },
  { x: 360, y: 148 },
];
const IN_AREA = { x: 275, y: 136 };

// A text field of the document's own ("member"), in points from the top left.
const FIELD = { x: 330, y: 160, width: 200, height: 24 };

async function letterWithField() {
  const doc = await PDFDocument.load(await letter());
  doc.getForm().createTextField('member').addToPage(doc.getPage(0), { x: FIELD.x, y: PAGE.height - FIELD.y - FIELD.height, width: FIELD.width, height: FIELD.height });
  return new Uint8Array(await doc.save());
}

/** Page 1 of a PDF rendered at one pixel per point by `draw` (which writes out.ppm in the folder it is given): { width, height, data (RGB) }. */
function renderedBy(bytes, draw) {
  const dir = mkdtempSync(join(tmpdir(), 'pw-pa-'));
  try {
    writeFileSync(join(dir, 'in.pdf'), bytes);
    draw(dir);
    const ppm = readFileSync(join(dir, 'out.ppm'));
    // Ghostscript puts a comment line after the magic number.
    const head = /^P6\s+(?:#[^\n]*\n)?(\d+)\s+(\d+)\s+\d+\s/.exec(ppm.subarray(0, 120).toString('latin1'));
    return { width: Number(head[1]), height: Number(head[2]), data: ppm.subarray(head[0].length) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** Page 1 as a reader shows it (pdftoppm). */
const rendered = (bytes) => renderedBy(bytes, (dir) => execFileSync('pdftoppm', ['-r', '72', '-f', '1', '-l', '1', '-singlefile', join(dir, 'in.pdf'), join(dir, 'out')]));

/** Page 1 as a printer gets it: Ghostscript in its printing mode draws only the marks flagged for print. */
const printed = (bytes) =>
  renderedBy(bytes, (dir) => execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-dPrinted', '-sDEVICE=ppmraw', '-r72', '-dFirstPage=1', '-dLastPage=1', `-sOutputFile=${join(dir, 'out.ppm')}`, join(dir, 'in.pdf')]));

/** The box of the pixels that differ clearly between two renderings, and how many they are. */
function changes(a, b) {
  let n = 0;
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -1;
  let y1 = -1;
  for (let y = 0; y < a.height; y++)
    for (let x = 0; x < a.width; x++) {
      const i = (y * a.width + x) * 3;
      if (Math.abs(a.data[i] - b.data[i]) + Math.abs(a.data[i + 1] - b.data[i + 1]) + Math.abs(a.data[i + 2] - b.data[i + 2]) > 60) {
        n++;
        x0 = Math.min(x0, x);
        y0 = Math.min(y0, y);
        x1 = Math.max(x1, x);
        y1 = Math.max(y1, y);
      }
    }
  return { n, box: n ? { x0, y0, x1, y1 } : null };
}

/** A part of a rendering, as its own rendering. */
function crop(img, x, y, w, h) {
  const data = Buffer.alloc(w * h * 3);
  for (let r = 0; r < h; r++) img.data.copy(data, r * w * 3, ((y + r) * img.width + x) * 3, ((y + r) * img.width + x + w) * 3);
  return { width: w, height: h, data };
}

const inside = (box, r) => box.x0 >= r.x0 && box.y0 >= r.y0 && box.x1 <= r.x1 && box.y1 <= r.y1;
const fmt = (b) => (b ? `${b.x0},${b.y0}–${b.x1},${b.y1}` : 'nothing');

export default function register({ test, context, base, fakeBridge, outDir, assert, until }) {
  let original = null;

  /** The editor on the "Edit" tab of `bytes` (the letter by default), once its page shows unless told not to wait. */
  async function openEditor({ bytes: given, waitForPage = true } = {}) {
    const bytes = given ?? (await letter());
    if (!given) original ??= rendered(bytes);
    const { page, dialog } = await openPdfEditTab({ context, base, fakeBridge, name: '__pa', doc: DOC, bytes, waitForPage });
    if (!waitForPage) return { page, dialog };
    // Measured afresh each time: the page moves when a scroll bar comes or goes.
    const at = async (x, y) => {
      const box = await page.locator('.pw-annot__page[data-page="1"]').boundingBox();
      const k = box.width / PAGE.width;
      return { x: box.x + x * k, y: box.y + y * k };
    };
    const drag = async (points) => {
      const [first, ...rest] = await Promise.all(points.map((p) => at(p.x, p.y)));
      await page.mouse.move(first.x, first.y);
      await page.mouse.down();
      for (const p of rest) await page.mouse.move(p.x, p.y, { steps: 8 });
      await page.mouse.up();
    };
    const hint = () => dialog.getByTestId('annotator-hint').textContent();
    return { page, dialog, at, drag, hint };
  }

  /** Clicks the redaction area over the number and deletes it with the Delete key, once its cover has gone. */
  const deleteArea = async (page, at) => {
    const mid = await at(IN_AREA.x, IN_AREA.y);
    await page.mouse.click(mid.x, mid.y);
    await enabled(page, 'Delete selected (Backspace)');
    await page.keyboard.press('Delete');
    await page.getByTestId('redaction-cover').waitFor({ state: 'detached' });
  };

  /** Waits until the toolbar's button `name` can be pressed: "Undo" once a change is recorded, "Delete selected (Backspace)" once a mark is selected. */
  const enabled = (page, name) => page.waitForFunction((n) => [...document.querySelectorAll('button')].some((b) => b.textContent === n && !b.disabled), name, { timeout: 30000 });

  /** A rectangle (from 300,160 to 400,200 unless told), drawn with the Shapes menu, once the viewer has recorded it. */
  async function drawRectangle(
    page,
    dialog,
    drag,
    points = [
      { x: 300, y: 160 },
      { x: 350, y: 180 },
      { x: 400, y: 200 },
    ],
  ) {
    await dialog.getByRole('button', { name: 'Shapes' }).click();
    await dialog.getByRole('menuitemradio', { name: 'Rectangle' }).click();
    await drag(points);
    await enabled(page, 'Undo');
  }

  /**
   * From the next write of a mark on (or the next call of the engine's methods matching `from`), the
   * engine's worker gets no messages until `window.__release()`: that write is under way meanwhile.
   */
  const hold = (page, from = 'PageAnnotation') =>
    page.evaluate((from) => {
      const post = Worker.prototype.postMessage;
      const held = [];
      Worker.prototype.postMessage = function (...args) {
        if (held.length || new RegExp(from).test(args[0]?.method ?? '')) held.push([this, args]);
        else post.apply(this, args);
      };
      window.__release = () => {
        Worker.prototype.postMessage = post;
        for (const [worker, args] of held) post.apply(worker, args);
      };
    }, from);

  /** The saved annotations of a PDF, from qpdf's JSON: subtype and /Rect. */
  function savedAnnots(bytes) {
    const dir = mkdtempSync(join(tmpdir(), 'pw-pa-'));
    try {
      writeFileSync(join(dir, 'x.pdf'), bytes);
      const objects = JSON.parse(execFileSync('qpdf', ['--json', join(dir, 'x.pdf')], { encoding: 'utf8' })).qpdf[1];
      return Object.values(objects)
        .map((o) => o.value ?? o.stream?.dict)
        .filter((d) => d?.['/Type'] === '/Annot')
        .map((d) => ({ subtype: d['/Subtype'], rect: d['/Rect'], colour: d['/C'] }));
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }

  /** Apply hands the edited bytes to the converter, which writes them as the new input. */
  async function applied(page, dialog) {
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached', timeout: 30000 });
    const bytes = await page.evaluate(() => window.__pa.written);
    assert(bytes && String.fromCharCode(...bytes.slice(0, 5)) === '%PDF-', 'the edited PDF was handed over');
    return new Uint8Array(bytes);
  }

  /** The top of the title's first word on page 1, in points from the top (pdftotext's word boxes). */
  const titleTop = (bytes) => {
    const dir = mkdtempSync(join(tmpdir(), 'pw-pa-'));
    try {
      writeFileSync(join(dir, 'x.pdf'), bytes);
      const html = execFileSync('pdftotext', ['-bbox', '-f', '1', '-l', '1', join(dir, 'x.pdf'), '-']).toString();
      return Number(/<word xMin="[\d.]+" yMin="([\d.]+)"[^>]*>Quarterly</.exec(html)?.[1] ?? NaN);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  };

  const pdfText = (bytes) => {
    const dir = mkdtempSync(join(tmpdir(), 'pw-pa-'));
    try {
      writeFileSync(join(dir, 'x.pdf'), bytes);
      return execFileSync('pdftotext', [join(dir, 'x.pdf'), '-']).toString().replace(/\s+/g, ' ').trim();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  };

  /**
   * Undo or Redo pressed with its keys once the text tool was left; `done` and `undone` follow the
   * person's changes ('text' for the text edit). A key pressed while text work runs does nothing,
   * so the step waits for the title it leaves on the page, and the next one for its button.
   */
  async function pressStep(page, dialog, step, done, undone, label) {
    const EDITED = 'Report for the region';
    const name = step === 'undo' ? 'Undo' : 'Redo';
    await until(() => dialog.getByRole('button', { name, exact: true }).isEnabled(), Boolean, () => `${label}: ${name} is on again`);
    await page.keyboard.press(step === 'undo' ? 'Control+z' : 'Control+Shift+z');
    const [from, to] = step === 'undo' ? [done, undone] : [undone, done];
    to.push(from.pop());
    const title = done.includes('text') ? EDITED : LINES.title.text;
    await until(() => page.getByRole('button', { name: `Move text: ${title}` }).count(), (n) => n > 0, () => `${label}: the title reads "${title}" after ${step}`);
  }

  test('pdf annotator: a highlight over a line', async () => {
    const { page, dialog, drag, hint } = await openEditor();
    await dialog.getByRole('button', { name: 'Annotate' }).click();
    await dialog.getByRole('menuitemradio', { name: 'Highlight' }).first().click();
    assert((await hint()) === 'Select text in the document to highlight it.', `hint: ${await hint()}`);
    const l = LINES.title;
    await drag([
      { x: l.x + 1, y: l.baseline - 6 },
      { x: 300, y: l.baseline - 6 },
      { x: 448, y: l.baseline - 6 },
    ]);
    await enabled(page, 'Undo');
    await page.screenshot({ path: join(outDir, 'pdf-annotator-highlight.png') });
    const after = rendered(await applied(page, dialog));
    const { n, box } = changes(original, after);
    assert(n > 2000, `the highlight shows: ${n} pixels changed`);
    assert(inside(box, { x0: l.x - 6, y0: l.baseline - l.size - 6, x1: 460, y1: l.baseline + 8 }), `only over the line: ${fmt(box)}`);
    assert(box.x1 - box.x0 > 300, `across the line: ${fmt(box)}`);
    await page.close();
  });

  test('pdf annotator: a highlight, an underline and a strike-out are printed with the page', async () => {
    const { page, dialog, drag } = await openEditor();
    const cases = [
      ['Highlight', LINES.title],
      ['Underline', LINES.account],
      ['Strike out', LINES.signed],
    ];
    const marks = () => page.locator('.pw-annot__page[data-page="1"] .pw-annot__marks > div').count();
    for (const [tool, l] of cases) {
      await dialog.getByRole('button', { name: 'Annotate' }).click();
      await dialog.getByRole('menuitemradio', { name: tool }).first().click();
      const before = await marks();
      await drag([
        { x: l.x + 1, y: l.baseline - 5 },
        { x: 250, y: l.baseline - 5 },
        { x: 380, y: l.baseline - 5 },
      ]);
      await until(marks, (n) => n > before, (n) => `${tool}: the mark on the page (${n})`);
    }
    const plain = printed(await letter());
    const after = printed(await applied(page, dialog));
    for (const [tool, l] of cases) {
      const band = [40, l.baseline - l.size - 4, 420, l.size + 12];
      const { n } = changes(crop(plain, ...band), crop(after, ...band));
      assert(n > 100, `${tool}: printed with its line: ${n} pixels changed`);
    }
    await page.close();
  });

  test('pdf annotator: an ink stroke', async () => {
    const { page, dialog, drag, hint } = await openEditor();
    await dialog.getByRole('button', { name: 'Annotate' }).click();
    await dialog.getByRole('menuitemradio', { name: 'Draw' }).click();
    assert((await hint()) === 'Drag to draw. Pick a colour and a weight above.', `hint: ${await hint()}`);
    await dialog.getByRole('button', { name: 'Stroke width 8' }).click();
    await dialog.getByRole('button', { name: 'Red', exact: true }).click();
    await drag([
      { x: 300, y: 170 },
      { x: 400, y: 215 },
      { x: 510, y: 180 },
    ]);
    // The stroke is kept once the pen rests.
    await page.waitForFunction(() => ![...document.querySelectorAll('button')].find((b) => b.textContent === 'Undo')?.disabled, null, { timeout: 30000 });
    await page.screenshot({ path: join(outDir, 'pdf-annotator-ink.png') });
    const after = rendered(await applied(page, dialog));
    const { n, box } = changes(original, after);
    assert(n > 800, `the stroke shows: ${n} pixels changed`);
    assert(inside(box, { x0: 290, y0: 160, x1: 520, y1: 225 }), `only along the stroke: ${fmt(box)}`);
    // The stroke is red.
    const i = ((box.y0 + box.y1) / 2) | 0;
    const reds = [];
    for (let x = box.x0; x <= box.x1; x++) for (let y = box.y0; y <= box.y1; y++) {
      const k = (y * after.width + x) * 3;
      if (after.data[k] > 180 && after.data[k + 1] < 110 && after.data[k + 2] < 110) reds.push(x);
    }
    assert(reds.length > 300, `red ink: ${reds.length} pixels (row ${i})`);
    await page.close();
  });

  test('pdf annotator: a stroke drawn just before Apply is saved', async () => {
    // The viewer holds a finished stroke back for a moment, waiting for the next one to join it.
    const { page, dialog, drag, hint } = await openEditor();
    await dialog.getByRole('button', { name: 'Annotate' }).click();
    await dialog.getByRole('menuitemradio', { name: 'Draw' }).click();
    assert((await hint()) === 'Drag to draw. Pick a colour and a weight above.', `hint: ${await hint()}`);
    await drag([
      { x: 300, y: 170 },
      { x: 400, y: 215 },
      { x: 510, y: 180 },
    ]);
    const annots = savedAnnots(await applied(page, dialog));
    const ink = annots.find((a) => a.subtype === '/Ink');
    assert(ink, `the stroke is saved: ${JSON.stringify(annots)}`);
    const [x0, , x1] = ink.rect.map(Number);
    assert(Math.abs(x0 - 300) < 6 && Math.abs(x1 - 510) < 6, `along the stroke: ${ink.rect}`);
    await page.close();
  });

  /** "Ada Lovelace" typed in blue ink and placed around 430,110, once recorded; the viewer leaves it selected. */
  async function placeSignature(page, dialog, at, hint) {
    await dialog.getByRole('button', { name: 'Signature or image' }).click();
    const sign = page.getByRole('dialog', { name: 'Your signature' });
    await sign.getByText('Your signature stays on this device and is forgotten when you close the page.').waitFor();
    await sign.getByRole('tab', { name: 'Type' }).click();
    await sign.getByRole('textbox', { name: 'Your name' }).fill('Ada Lovelace');
    await sign.getByRole('radio', { name: 'Blue ink' }).click();
    await sign.getByRole('button', { name: 'Place signature' }).click();
    await sign.waitFor({ state: 'detached' });
    assert((await hint()).startsWith('Click where your signature goes.'), `hint: ${await hint()}`);
    const spot = await at(430, 110);
    await page.mouse.click(spot.x, spot.y);
    await enabled(page, 'Undo');
    return spot;
  }

  test('pdf annotator: a typed signature placed and moved', async () => {
    const { page, dialog, at, hint } = await openEditor();
    const first = await placeSignature(page, dialog, at, hint);
    // Moved with the Select tool: from where it was placed to 110 points lower.
    await dialog.getByRole('button', { name: 'Select', exact: true }).click();
    await page.mouse.click(first.x, first.y);
    await enabled(page, 'Delete selected (Backspace)');
    const to = await at(430, 220);
    await page.mouse.move(first.x, first.y);
    await page.mouse.down();
    await page.mouse.move((first.x + to.x) / 2, (first.y + to.y) / 2, { steps: 6 });
    await page.mouse.move(to.x, to.y, { steps: 6 });
    await page.mouse.up();
    // The small "Delete" sits under the selected signature once it shows at its new spot.
    await page.waitForFunction((y) => (document.querySelector('.pw-annot__mini-delete')?.getBoundingClientRect().top ?? 0) > y, to.y);
    await page.screenshot({ path: join(outDir, 'pdf-annotator-signature.png') });
    const after = rendered(await applied(page, dialog));
    const { n, box } = changes(original, after);
    assert(n > 300, `the signature shows: ${n} pixels changed`);
    // 160 points wide around the new spot; nothing left where it was placed first.
    assert(inside(box, { x0: 430 - 100, y0: 220 - 60, x1: 430 + 100, y1: 220 + 60 }), `only at the new spot: ${fmt(box)}`);
    let blue = 0;
    for (let y = box.y0; y <= box.y1; y++)
      for (let x = box.x0; x <= box.x1; x++) {
        const k = (y * after.width + x) * 3;
        if (after.data[k + 2] > 150 && after.data[k] < 120) blue++;
      }
    assert(blue > 100, `blue ink: ${blue}`);
    await page.close();
  });

  test('pdf annotator: a mark pressed at once after choosing Select is selected', async () => {
    const { page, dialog, at, hint } = await openEditor();
    const spot = await placeSignature(page, dialog, at, hint);
    // The press comes in the same task as the click on Select: after the renders of the click itself,
    // before any work the page queued behind it.
    await page.evaluate(async ({ x, y }) => {
      [...document.querySelectorAll('[data-testid=pdf-annotator] button')].find((b) => b.textContent === 'Select').click();
      for (let i = 0; i < 20; i++) await null;
      const init = { bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y, pointerId: 1, pointerType: 'mouse', isPrimary: true, button: 0 };
      const target = document.elementFromPoint(x, y);
      target.dispatchEvent(new PointerEvent('pointerdown', { ...init, buttons: 1 }));
      target.dispatchEvent(new PointerEvent('pointerup', { ...init, buttons: 0 }));
      target.dispatchEvent(new MouseEvent('click', init));
    }, spot);
    await enabled(page, 'Delete selected (Backspace)');
    await page.close();
  });

  test('pdf annotator: a redaction applied', async () => {
    const { page, dialog, drag, hint } = await openEditor();
    await dialog.getByRole('button', { name: 'Redact' }).click();
    assert((await hint()).startsWith('Drag over anything you want gone.'), `hint: ${await hint()}`);
    const l = LINES.account;
    // Only the number: "Account number " ends near x 185.
    await drag([
      { x: 190, y: l.baseline - l.size - 2 },
      { x: 300, y: l.baseline - 4 },
      { x: 360, y: l.baseline + 4 },
    ]);
    await dialog.getByText('1 covered. Click one and press Delete to bring it back.').waitFor();
    await page.getByTestId('redaction-cover').waitFor();
    const cover = await page.getByTestId('redaction-cover').evaluate((el) => getComputedStyle(el).backgroundColor);
    assert(cover === 'rgb(255, 255, 255)', `covered in the page's own white: ${cover}`);
    await page.screenshot({ path: join(outDir, 'pdf-annotator-redaction.png') });
    const saved = await applied(page, dialog);
    const after = rendered(saved);
    const { n, box } = changes(original, after);
    assert(n > 200, `the number is gone from the page: ${n} pixels changed`);
    assert(inside(box, { x0: 186, y0: l.baseline - l.size - 4, x1: 364, y1: l.baseline + 6 }), `only within the area: ${fmt(box)}`);
    const text = pdfText(saved);
    assert(!/4417|1234|5678|9113/.test(text), `the redacted words are gone from the text: ${text}`);
    assert(text.includes('Quarterly report for the northern region') && text.includes('Signed on behalf of the board') && text.includes('Account number'), `the rest stays: ${text}`);
    await page.close();
  });

  test('pdf annotator: a redaction dragged from inside a highlight covers what it is dragged over', async () => {
    const { page, dialog, drag } = await openEditor();
    const l = LINES.account;
    await dialog.getByRole('button', { name: 'Annotate' }).click();
    await dialog.getByRole('menuitemradio', { name: 'Highlight' }).first().click();
    await drag([
      { x: l.x + 1, y: l.baseline - 5 },
      { x: 250, y: l.baseline - 5 },
      { x: 380, y: l.baseline - 5 },
    ]);
    await enabled(page, 'Undo');
    await dialog.getByRole('button', { name: 'Redact' }).click();
    // From a point on the highlighted number, as a person marks the part of a line they highlighted.
    await drag([
      { x: 190, y: l.baseline - l.size + 4 },
      { x: 300, y: l.baseline - 4 },
      { x: 360, y: l.baseline + 4 },
    ]);
    await dialog.getByText('1 covered. Click one and press Delete to bring it back.').waitFor({ timeout: 30000 });
    const saved = await applied(page, dialog);
    const text = pdfText(saved);
    assert(!/4417|1234|5678|9113/.test(text) && text.includes('Account number'), `the number is gone, its line stays: ${text}`);
    // The highlight crosses the area's edge, so it is drawn into the page: beside the area it still shows.
    const band = crop(rendered(saved), 62, l.baseline - l.size, 120, l.size);
    let yellow = 0;
    for (let i = 0; i < band.data.length; i += 3) if (band.data[i] > 200 && band.data[i + 1] > 170 && band.data[i + 2] < 150) yellow++;
    assert(yellow > 300, `the highlight shows beside the area: ${yellow} yellow pixels`);
    await page.close();
  });

  test('pdf annotator: a solid arrow and a tick; Escape ends the tool and the dialog stays', async () => {
    const { page, dialog, drag, at, hint } = await openEditor();
    await dialog.getByRole('button', { name: 'Shapes' }).click();
    await dialog.getByRole('menuitemradio', { name: 'Arrow', exact: true }).click();
    assert((await hint()) === 'Drag from the tail to the tip. The arrow tapers as you go.', `hint: ${await hint()}`);
    await drag([
      { x: 300, y: 180 },
      { x: 400, y: 180 },
      { x: 500, y: 180 },
    ]);
    await dialog.getByRole('button', { name: 'Forms and marks' }).click();
    await dialog.getByRole('menuitemradio', { name: /Tick/ }).click();
    assert((await hint()) === 'Click to stamp a tick. Escape when you are done.', `hint: ${await hint()}`);
    const spot = await at(100, 180);
    // The tick is made as the page is pressed.
    await page.mouse.click(spot.x, spot.y);
    await page.keyboard.press('Escape');
    assert((await hint()) === 'Click any line of text to retype it, or empty space to add text.', `after Escape: ${await hint()}`);
    assert(await dialog.isVisible(), 'the dialog stays open');
    const after = rendered(await applied(page, dialog));
    const arrow = changes(original, after);
    assert(arrow.n > 500, `marks drawn: ${arrow.n}`);
    // The arrow's head is 28.8 points long and 26 wide at width 2; the tick 14 points around its centre.
    assert(inside(arrow.box, { x0: 85, y0: 160, x1: 505, y1: 200 }), `only the arrow and the tick: ${fmt(arrow.box)}`);
    const tick = changes(crop(original, 80, 160, 40, 40), crop(after, 80, 160, 40, 40));
    assert(tick.n > 20 && inside(tick.box, { x0: 10, y0: 10, x1: 30, y1: 30 }), `the tick around its spot: ${tick.n} ${fmt(tick.box)}`);
    const head = changes(crop(original, 460, 160, 50, 40), crop(after, 460, 160, 50, 40));
    assert(head.box && head.box.y1 - head.box.y0 > 18, `the head is wider than the shaft: ${fmt(head.box)}`);
    await page.close();
  });

  test('pdf annotator: an arrow let go before its last moves have drawn reaches where the pointer was let go', async () => {
    const { page, dialog, at } = await openEditor();
    await dialog.getByRole('button', { name: 'Shapes' }).click();
    await dialog.getByRole('menuitemradio', { name: 'Arrow', exact: true }).click();
    const tail = await at(300, 180);
    const tip = await at(500, 180);
    await page.mouse.move(tail.x, tail.y);
    await page.mouse.down();
    // The moves and the release come in one task, as on a machine too busy to draw between them.
    await page.evaluate(({ tail, tip }) => {
      const layer = document.querySelector('[data-testid=annotator-page-layer]');
      const init = (p, buttons) => ({ bubbles: true, cancelable: true, composed: true, clientX: p.x, clientY: p.y, pointerId: 1, pointerType: 'mouse', isPrimary: true, button: 0, buttons });
      layer.dispatchEvent(new PointerEvent('pointermove', init({ x: (tail.x + tip.x) / 2, y: tail.y }, 1)));
      layer.dispatchEvent(new PointerEvent('pointermove', init(tip, 1)));
      layer.dispatchEvent(new PointerEvent('pointerup', init(tip, 0)));
    }, { tail, tip });
    await page.mouse.up();
    await enabled(page, 'Undo');
    const after = rendered(await applied(page, dialog));
    const arrow = changes(original, after);
    assert(arrow.box && arrow.box.x0 < 310 && arrow.box.x1 > 490 && inside(arrow.box, { x0: 290, y0: 160, x1: 505, y1: 200 }), `from the tail to the tip: ${fmt(arrow.box)}`);
    await page.close();
  });

  test('pdf annotator: leaving the text tool keeps the zoom and the place on the page', async () => {
    const { page, dialog } = await openEditor();
    await page.getByRole('button', { name: `Edit text: ${LINES.title.text}` }).click();
    await page.getByRole('textbox', { name: 'Text', exact: true }).fill('Report for the region');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByRole('button', { name: 'Edit text: Report for the region' }).waitFor();
    const width = () => page.evaluate(() => document.querySelector('.pw-annot__page[data-page="1"]').getBoundingClientRect().width);
    const fitted = await width();
    // The viewer scrolls to the zoom's middle in the frame after its pages have grown, and learns of a
    // scroll in the frame after it: a look at the layout alone comes before either.
    const drawn = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    await dialog.getByRole('button', { name: 'Zoom in' }).click();
    await page.waitForFunction((w) => document.querySelector('.pw-annot__page[data-page="1"]').getBoundingClientRect().width > w + 20, fitted);
    await drawn();
    // The edit shows redrawn over the page until it is baked into the document.
    await page.locator('.pw-text__repaint').first().waitFor();
    // Scrolled by hand after the zoom.
    const before = await page.evaluate(() => {
      document.querySelector('.pw-annot__viewport').scrollTo({ top: 250, left: 40 });
      return { zoomed: document.querySelector('.pw-annot__page[data-page="1"]').getBoundingClientRect().width };
    });
    await drawn();
    const scrolled = await page.evaluate(() => {
      const view = document.querySelector('.pw-annot__viewport');
      return { top: view.scrollTop, left: view.scrollLeft };
    });
    assert(scrolled.top === 250 && scrolled.left === 40, `the scroll by hand stays: ${JSON.stringify(scrolled)}`);
    await dialog.getByRole('button', { name: 'Select', exact: true }).click();
    // The edit is baked into a new document, shown where the old one was left.
    await until(
      () =>
        page.evaluate(() => {
          const view = document.querySelector('.pw-annot__viewport');
          const sheet = document.querySelector('.pw-annot__page[data-page="1"]');
          return view && sheet && { baked: !document.querySelector('.pw-text__repaint'), width: sheet.getBoundingClientRect().width, top: view.scrollTop, left: view.scrollLeft };
        }),
      (v) => v?.baked && Math.abs(v.width - before.zoomed) < 2 && Math.abs(v.top - 250) < 2 && Math.abs(v.left - 40) < 2,
      (v) => `the baked view: ${JSON.stringify(v)}, zoomed width ${before.zoomed}, fitted ${fitted}`,
      20000,
    );
    await page.getByRole('button', { name: 'Move text: Report for the region' }).waitFor();
    await page.close();
  });

  test('pdf annotator: undo and redo across redactions and marks leave in the file what the page shows', async () => {
    const NUMBER = /4417|1234|5678|9113/;
    const cases = [
      // Redoing the redaction gave its cover a colour again, a new change that ended the redo of the mark after it.
      { steps: ['redact', 'mark', 'undo', 'undo', 'redo', 'redo'], covers: 1, square: true, number: false },
      // The cover's colour and the area are undone together; the area stayed in the file.
      { steps: ['redact', 'undo'], covers: 0, square: false, number: true },
    ];
    for (const c of cases) {
      const { page, dialog, drag } = await openEditor();
      const button = (name) => dialog.getByRole('button', { name, exact: true });
      for (const step of c.steps) {
        if (step === 'redact') {
          await button('Redact').click();
          await drag([
            { x: 190, y: 124 },
            { x: 300, y: 138 },
            { x: 360, y: 146 },
          ]);
          await page.getByTestId('redaction-cover').waitFor();
        } else if (step === 'mark') await drawRectangle(page, dialog, drag);
        else await button(step === 'undo' ? 'Undo' : 'Redo').click();
      }
      const label = c.steps.join(', ');
      // Undo and redo take their turns after the clicks.
      await until(() => page.getByTestId('redaction-cover').count(), (n) => n === c.covers, (n) => `${label}: ${n} covers on the page`, 10000);
      const saved = await applied(page, dialog);
      const annots = savedAnnots(saved);
      const text = pdfText(saved);
      assert(annots.some((a) => a.subtype === '/Square') === c.square, `${label}: the rectangle: ${JSON.stringify(annots)}`);
      assert(!annots.some((a) => a.subtype === '/Redact'), `${label}: no redaction area is left in the file: ${JSON.stringify(annots)}`);
      assert(NUMBER.test(text) === c.number, `${label}: the number: ${text}`);
      await page.close();
    }
  });

  test('pdf annotator: marks made before the text tool is left are undone and redone after it, and a save right after any step keeps what the page shows', async () => {
    const EDITED = 'Report for the region';
    const cases = [
      // The save waits for the edits to be baked into the new document.
      { steps: ['mark', 'text', 'leave'], square: true, edited: true },
      // The undo of the edit, once the bake is done, opens the document again with the mark.
      { steps: ['mark', 'text', 'leave', 'undo'], square: true, edited: false },
      // The mark was in the history of the document the bake replaced.
      { steps: ['mark', 'text', 'leave', 'undo', 'undo'], square: false, edited: false },
      { steps: ['mark', 'text', 'leave', 'undo', 'undo', 'redo'], square: true, edited: false },
      { steps: ['mark', 'text', 'leave', 'undo', 'undo', 'redo', 'redo'], square: true, edited: true },
    ];
    for (const c of cases) {
      const { page, dialog, drag } = await openEditor();
      const label = c.steps.join(', ');
      for (const step of c.steps) {
        if (step === 'mark') {
          await drawRectangle(page, dialog, drag);
          await page.keyboard.press('Escape');
        } else if (step === 'text') {
          await page.getByRole('button', { name: `Edit text: ${LINES.title.text}` }).click();
          await page.getByRole('textbox', { name: 'Text', exact: true }).fill(EDITED);
          await page.getByRole('button', { name: 'Save', exact: true }).click();
          await page.getByRole('button', { name: `Edit text: ${EDITED}` }).waitFor();
        } else if (step === 'leave') await dialog.getByRole('button', { name: 'Select', exact: true }).click();
        else {
          // The keys are off with the buttons while text work runs (the bake, a text undo).
          const name = step === 'undo' ? 'Undo' : 'Redo';
          await until(() => dialog.getByRole('button', { name, exact: true }).isEnabled(), Boolean, () => `${label}: ${name} is on again`);
          await page.keyboard.press(step === 'undo' ? 'Control+z' : 'Control+Shift+z');
        }
      }
      const saved = await applied(page, dialog);
      const annots = savedAnnots(saved);
      const text = pdfText(saved);
      assert(annots.filter((a) => a.subtype === '/Square').length === (c.square ? 1 : 0), `${label}: the rectangle: ${JSON.stringify(annots)}`);
      assert(text.includes(EDITED) === c.edited && text.includes(LINES.title.text) === !c.edited, `${label}: the title: ${text}`);
      await page.close();
    }
  });

  test('pdf annotator: undo and redo keys pressed at once after a change take the steps the page shows', async () => {
    const EDITED = 'Report for the region';
    const cases = [
      // The redo came while the undo's text work ran, and was lost.
      { label: 'an edit baked, then undo and redo', steps: ['text', 'leave', 'keys'], keys: ['Control+z', 'Control+Shift+z'], square: false, ink: false, edited: true },
      // The undo came while the stroke was held back for the next one: it took the rectangle, and the
      // stroke, recorded after it, ended the rectangle's redo.
      { label: 'a rectangle and a stroke, then undo', steps: ['mark', 'stroke', 'keys'], keys: ['Control+z'], square: true, ink: false, edited: false },
      // The undo came while the move was being applied, and was lost.
      { label: 'a rectangle and the title moved, then undo', steps: ['mark', 'leave', 'move', 'keys'], keys: ['Control+z'], square: true, ink: false, edited: false, titleStays: true },
    ];
    for (const c of cases) {
      const { page, dialog, drag, at } = await openEditor();
      const button = (name) => dialog.getByRole('button', { name, exact: true });
      let release = null;
      for (const step of c.steps) {
        if (step === 'text') {
          await page.getByRole('button', { name: `Edit text: ${LINES.title.text}` }).click();
          await page.getByRole('textbox', { name: 'Text', exact: true }).fill(EDITED);
          await button('Save').click();
          await page.getByRole('button', { name: `Edit text: ${EDITED}` }).waitFor();
        } else if (step === 'leave') {
          await button('Select').click();
          await page.getByRole('button', { name: `Move text: ${c.steps.includes('text') ? EDITED : LINES.title.text}` }).waitFor();
          await until(() => button('Undo').isEnabled(), Boolean, () => `${c.label}: Undo is on`);
        } else if (step === 'move') {
          // 40 points down; the release and the keys come in tasks right after one another.
          const box = await page.getByRole('button', { name: `Move text: ${LINES.title.text}` }).boundingBox();
          const [from, to] = [await at(LINES.title.x + 20, LINES.title.baseline - 6), await at(LINES.title.x + 20, LINES.title.baseline + 34)];
          assert(from.y > box.y && from.y < box.y + box.height, `${c.label}: pressed on the title`);
          await page.mouse.move(from.x, from.y);
          await page.mouse.down();
          await page.mouse.move(to.x, to.y, { steps: 6 });
          release = to;
        } else if (step === 'mark') await drawRectangle(page, dialog, drag);
        else if (step === 'stroke') {
          await dialog.getByRole('button', { name: 'Annotate' }).click();
          await dialog.getByRole('menuitemradio', { name: 'Draw' }).click();
          await drag([
            { x: 80, y: 180 },
            { x: 150, y: 215 },
            { x: 250, y: 190 },
          ]);
        } else {
          // Each key a task of its own, one right after the other, as fast fingers send them.
          await page.evaluate(async ({ keys, release }) => {
            if (release) {
              document.body.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, cancelable: true, clientX: release.x, clientY: release.y, pointerId: 1, pointerType: 'mouse', isPrimary: true, button: 0, buttons: 0 }));
              await new Promise((r) => setTimeout(r, 0));
            }
            for (const key of keys) {
              const init = { key: key.at(-1), ctrlKey: true, shiftKey: key.includes('Shift'), bubbles: true, cancelable: true };
              document.body.dispatchEvent(new KeyboardEvent('keydown', init));
              document.body.dispatchEvent(new KeyboardEvent('keyup', init));
              await new Promise((r) => setTimeout(r, 0));
            }
          }, { keys: c.keys, release });
          if (release) await page.mouse.up();
        }
      }
      const saved = await applied(page, dialog);
      const annots = savedAnnots(saved);
      assert(annots.some((a) => a.subtype === '/Square') === c.square, `${c.label}: the rectangle: ${JSON.stringify(annots)}`);
      assert(annots.some((a) => a.subtype === '/Ink') === c.ink, `${c.label}: the stroke: ${JSON.stringify(annots)}`);
      assert(pdfText(saved).includes(EDITED) === c.edited, `${c.label}: the title: ${pdfText(saved)}`);
      if (c.titleStays) {
        const top = titleTop(saved);
        assert(Math.abs(top - (LINES.title.baseline - LINES.title.size)) < 8, `${c.label}: the title stays where it was: its top at ${top}`);
      }
      await page.close();
    }
  });

  test('pdf annotator: a redaction area changed while the viewer still writes it is saved as the page shows it', async () => {
    const NUMBER = /4417|1234|5678|9113/;
    const cases = [
      // Applied at once: the save waits for the cover sampled from the band under the area.
      { steps: ['area', 'apply'], redacted: true },
      // Deleted at once: the area's write finished after the deletion, which the viewer then never wrote.
      { steps: ['area', 'delete', 'apply'], redacted: false },
    ];
    for (const c of cases) {
      const { page, dialog, drag, at } = await openEditor({ bytes: await letter({ band: true }) });
      const original = rendered(await letter({ band: true }));
      const deleteSelected = dialog.getByRole('button', { name: 'Delete selected (Backspace)' });
      await dialog.getByRole('button', { name: 'Redact', exact: true }).click();
      await hold(page);
      for (const step of c.steps) {
        if (step === 'area') {
          await drag(OVER_NUMBER);
          await dialog.getByText('1 covered. Click one and press Delete to bring it back.').waitFor();
        } else if (step === 'delete') {
          const mid = await at(IN_AREA.x, IN_AREA.y);
          await page.mouse.click(mid.x, mid.y);
          await until(() => deleteSelected.isEnabled(), Boolean, () => 'the area is selected');
          await page.keyboard.press('Delete');
          await dialog.getByText('1 covered. Click one and press Delete to bring it back.').waitFor({ state: 'detached' });
        } else {
          await dialog.getByRole('button', { name: 'Apply' }).click();
          await page.evaluate(() => window.__release());
        }
      }
      const label = c.steps.join(', ');
      await dialog.waitFor({ state: 'detached', timeout: 30000 });
      const saved = new Uint8Array(await page.evaluate(() => window.__pa.written));
      const annots = savedAnnots(saved);
      const text = pdfText(saved);
      assert(!annots.some((a) => a.subtype === '/Redact'), `${label}: no area is left in the file: ${JSON.stringify(annots)}`);
      assert(NUMBER.test(text) === !c.redacted, `${label}: the number: ${text}`);
      const after = rendered(saved);
      const { box } = changes(original, after);
      if (c.redacted) {
        // The cover is the band's own yellow: the number is gone and nothing else shows.
        assert(box && inside(box, { x0: 186, y0: 118, x1: 364, y1: 152 }), `${label}: only the number went: ${fmt(box)}`);
        const k = (136 * after.width + 275) * 3;
        const px = [...after.data.subarray(k, k + 3)];
        assert(px.every((v, i) => Math.abs(v - BAND.rgb[i]) < 12), `${label}: the cover is the band's colour: ${px}`);
      } else assert(!box, `${label}: the page is unchanged: ${fmt(box)}`);
      await page.close();
    }
  });

  test('pdf annotator: undo and redo after a mark changed while the viewer wrote it leave in the file what the page shows', async () => {
    // Between "hold" and "release" the viewer's writes wait: what is done meanwhile races them.
    const NUMBER = /4417|1234|5678|9113/;
    const cases = [
      // The deletion came while the picked colour was being written: the viewer never wrote it, so the
      // undo made the mark a second time in the file, and the last redo took away only one of the two.
      { steps: ['area', 'hold', 'colour', 'delete', 'release', 'undo', 'undo', 'undo', 'redo', 'redo', 'redo'], left: 0 },
      // Deleted while the viewer made it: the undo made it a second time.
      { steps: ['hold', 'area', 'delete', 'release', 'undo', 'undo'], left: 0 },
      { steps: ['mark', 'hold', 'colour', 'delete', 'release', 'undo', 'undo', 'undo', 'redo', 'redo'], left: 1 },
    ];
    for (const c of cases) {
      const label = c.steps.join(', ');
      const area = c.steps.includes('area');
      const { page, dialog, drag, at } = await openEditor({ bytes: await letter({ band: true }) });
      const button = (name) => dialog.getByRole('button', { name, exact: true });
      const shown = () => (area ? page.getByTestId('redaction-cover') : page.locator('.pw-annot__page[data-page="1"] .pw-annot__marks > div')).count();
      if (area) await button('Redact').click();
      for (const [i, step] of c.steps.entries()) {
        if (step === 'area') {
          await drag(OVER_NUMBER);
          await enabled(page, 'Undo');
        } else if (step === 'mark') await drawRectangle(page, dialog, drag);
        else if (step === 'colour') await dialog.getByRole('group', { name: 'Colour' }).getByRole('button', { name: area ? 'White' : 'Red', exact: true }).click();
        else if (step === 'delete') {
          if (area) {
            const mid = await at(IN_AREA.x, IN_AREA.y);
            await page.mouse.click(mid.x, mid.y);
          }
          await enabled(page, 'Delete selected (Backspace)');
          await page.keyboard.press('Delete');
          await until(shown, (n) => n === 0, (n) => `${label}: deleted, ${n} left on the page`);
        } else if (step === 'hold') await hold(page);
        else if (step === 'release') await page.evaluate(() => window.__release());
        else {
          const name = step === 'undo' ? 'Undo' : 'Redo';
          await until(() => button(name).isEnabled(), Boolean, () => `${label}: ${name} is on at step ${i + 1}`);
          await button(name).click();
        }
      }
      await until(shown, (n) => n === c.left, (n) => `${label}: ${n} on the page`, 10000);
      const saved = await applied(page, dialog);
      const annots = savedAnnots(saved);
      if (area) {
        assert(!annots.some((a) => a.subtype === '/Redact'), `${label}: no area is left in the file: ${JSON.stringify(annots)}`);
        assert(NUMBER.test(pdfText(saved)) === !c.left, `${label}: the number: ${pdfText(saved)}`);
      } else {
        const squares = annots.filter((a) => a.subtype === '/Square');
        assert(squares.length === c.left, `${label}: ${c.left} rectangles in the file: ${JSON.stringify(annots)}`);
        assert(squares.every((a) => Number(a.colour[0]) > 0.8 && Number(a.colour[1]) < 0.4), `${label}: in red: ${JSON.stringify(squares)}`);
      }
      await page.close();
    }
  });

  test('pdf annotator: the document\'s own link and mark are saved once after the text tool is left', async () => {
    // They load again with the baked document; the old document's copies came on top of them.
    const doc = await PDFDocument.load(await letter());
    const page1 = doc.getPage(0);
    const link = doc.context.register(doc.context.obj({ Type: 'Annot', Subtype: 'Link', Rect: [60, 755, 300, 770], Border: [0, 0, 0], A: { Type: 'Action', S: 'URI', URI: PDFString.of('https://example.org/') } }));
    const sq = doc.context.register(doc.context.obj({ Type: 'Annot', Subtype: 'Square', NM: PDFString.of('square-1'), Rect: [300, 500, 400, 560], C: [1, 0, 0], Border: [0, 0, 2] }));
    page1.node.set(PDFName.of('Annots'), doc.context.obj([link, sq]));
    const { page, dialog } = await openEditor({ bytes: new Uint8Array(await doc.save()) });
    await page.getByRole('button', { name: `Edit text: ${LINES.title.text}` }).click();
    await page.getByRole('textbox', { name: 'Text', exact: true }).fill('Report for the region');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByRole('button', { name: 'Edit text: Report for the region' }).waitFor();
    await dialog.getByRole('button', { name: 'Select', exact: true }).click();
    await page.getByRole('button', { name: 'Move text: Report for the region' }).waitFor();
    const saved = await applied(page, dialog);
    const annots = savedAnnots(saved);
    assert(annots.filter((a) => a.subtype === '/Link').length === 1 && annots.filter((a) => a.subtype === '/Square').length === 1 && annots.length === 2, `each once: ${JSON.stringify(annots)}`);
    assert(pdfText(saved).includes('Report for the region'), 'the edit is saved');
    await page.close();
  });

  test('pdf annotator: a redaction cover keeps in the file the colour the page shows through undo and redo', async () => {
    const NUMBER = /4417|1234|5678|9113/;
    const YELLOW = '#FFEB96';
    const WHITE = '#FFFFFF';
    // The area lies on the band: sampled, its cover is the band's yellow; "White" is the colour picked.
    const cases = [
      { steps: ['area', 'pick', 'undo'], covers: [YELLOW] },
      { steps: ['area', 'pick', 'undo', 'redo'], covers: [WHITE] },
      { steps: ['area', 'pick', 'delete', 'undo'], covers: [WHITE] },
      { steps: ['area', 'pick', 'delete', 'undo', 'undo'], covers: [YELLOW] },
      { steps: ['area', 'pick', 'delete', 'undo', 'undo', 'redo'], covers: [WHITE] },
      { steps: ['area', 'pick', 'undo', 'undo', 'redo', 'redo'], covers: [WHITE] },
      { steps: ['area', 'pick', 'undo', 'undo'], covers: [] },
      { steps: ['pick', 'area', 'delete', 'undo'], covers: [WHITE] },
      { steps: ['pick', 'area', 'undo', 'redo'], covers: [WHITE] },
    ];
    const original = rendered(await letter({ band: true }));
    for (const c of cases) {
      const label = c.steps.join(', ');
      const { page, dialog, drag, at } = await openEditor({ bytes: await letter({ band: true }) });
      const button = (name) => dialog.getByRole('button', { name, exact: true });
      await button('Redact').click();
      for (const [i, step] of c.steps.entries()) {
        if (step === 'area') {
          await drag(OVER_NUMBER);
          await page.getByTestId('redaction-cover').waitFor();
          await enabled(page, 'Undo');
        } else if (step === 'pick') {
          // Once the swatches are the page's own (the band's yellow among them): the row is redrawn then.
          const swatches = dialog.getByRole('group', { name: 'Colour' });
          await swatches.getByRole('button', { name: YELLOW, exact: true }).waitFor();
          await swatches.getByRole('button', { name: 'White', exact: true }).click();
        }
        else if (step === 'delete') await deleteArea(page, at);
        else {
          const name = step === 'undo' ? 'Undo' : 'Redo';
          await until(() => button(name).isEnabled(), Boolean, () => `${label}: ${name} is on at step ${i + 1}`);
          await button(name).click();
        }
      }
      const hexOf = (css) => '#' + css.match(/\d+/g).slice(0, 3).map((n) => Number(n).toString(16).padStart(2, '0').toUpperCase()).join('');
      const shown = await until(
        () => page.getByTestId('redaction-cover').evaluateAll((els) => els.map((el) => getComputedStyle(el).backgroundColor)),
        (v) => v.length === c.covers.length && v.every((css, k) => hexOf(css) === c.covers[k]),
        (v) => `${label}: the covers on the page: ${v.map(hexOf)}`,
        10000,
      );
      const saved = await applied(page, dialog);
      const annots = savedAnnots(saved);
      const text = pdfText(saved);
      assert(!annots.some((a) => a.subtype === '/Redact'), `${label}: no area is left in the file: ${JSON.stringify(annots)}`);
      assert(NUMBER.test(text) === (c.covers.length === 0), `${label}: the number: ${text}`);
      const after = rendered(saved);
      if (c.covers.length) {
        const k = (136 * after.width + 275) * 3;
        const px = [...after.data.subarray(k, k + 3)];
        const want = [1, 3, 5].map((j) => parseInt(c.covers[0].slice(j, j + 2), 16));
        assert(px.every((v, j) => Math.abs(v - want[j]) < 12), `${label}: the file's cover is ${shown.map(hexOf)} as on the page: ${px}`);
      } else assert(!changes(original, after).box, `${label}: the page is unchanged`);
      await page.close();
    }
  });

  test('pdf annotator: a colour picked while the cover is still sampled from the page wins, and the sample is the area\'s own', async () => {
    const YELLOW = '#FFEB96';
    const WHITE = '#FFFFFF';
    // The engine's pictures of the page are held back from the area on, as on a busy machine, and
    // let go after the pick: the band's yellow, sampled under the area, comes after the "White" picked.
    const cases = [
      { steps: ['area', 'pick', 'let go'], covers: [WHITE] },
      { steps: ['area', 'pick', 'let go', 'undo'], covers: [YELLOW] },
      { steps: ['area', 'pick', 'let go', 'undo', 'redo'], covers: [WHITE] },
      { steps: ['area', 'pick', 'undo', 'let go'], covers: [YELLOW] },
      { steps: ['area', 'pick', 'delete', 'let go', 'undo'], covers: [WHITE] },
      { steps: ['area', 'pick', 'delete', 'let go', 'undo', 'undo'], covers: [YELLOW] },
      // The area and its sampled cover go in one step.
      { steps: ['area', 'pick', 'let go', 'undo', 'undo'], covers: [] },
    ];
    for (const c of cases) {
      const label = c.steps.join(', ');
      const { page, dialog, drag, at } = await openEditor({ bytes: await letter({ band: true }) });
      const button = (name) => dialog.getByRole('button', { name, exact: true });
      await button('Redact').click();
      const swatches = dialog.getByRole('group', { name: 'Colour' });
      await swatches.getByRole('button', { name: YELLOW, exact: true }).waitFor();
      await page.evaluate(() => {
        const held = (window.__heldPictures = { on: true, sends: [] });
        const post = Worker.prototype.postMessage;
        Worker.prototype.postMessage = function (message, ...rest) {
          if (held.on && message?.type === 'execute' && message.method === 'renderPageRaw') held.sends.push(() => post.call(this, message, ...rest));
          else post.call(this, message, ...rest);
        };
      });
      const undoSteps = async (name, i) => {
        await until(() => button(name).isEnabled(), Boolean, () => `${label}: ${name} is on at step ${i + 1}`);
        await button(name).click();
      };
      for (const [i, step] of c.steps.entries()) {
        if (step === 'area') {
          await drag(OVER_NUMBER);
          await enabled(page, 'Undo');
          await until(() => page.evaluate(() => window.__heldPictures.sends.length), (n) => n > 0, () => `${label}: the cover is not being sampled`, 10000);
        } else if (step === 'pick') await swatches.getByRole('button', { name: 'White', exact: true }).click();
        else if (step === 'delete') await deleteArea(page, at);
        else if (step === 'let go')
          await page.evaluate(() => {
            window.__heldPictures.on = false;
            window.__heldPictures.sends.splice(0).forEach((send) => send());
          });
        else await undoSteps(step === 'undo' ? 'Undo' : 'Redo', i);
      }
      const hexOf = (css) => '#' + css.match(/\d+/g).slice(0, 3).map((n) => Number(n).toString(16).padStart(2, '0').toUpperCase()).join('');
      await until(
        () => page.getByTestId('redaction-cover').evaluateAll((els) => els.map((el) => getComputedStyle(el).backgroundColor)),
        (v) => v.length === c.covers.length && v.every((css, k) => hexOf(css) === c.covers[k]),
        (v) => `${label}: the covers on the page: ${v.map(hexOf)}`,
        10000,
      );
      // Nothing is left to undo once the area is: its sampled cover made no step of its own.
      if (!c.covers.length) assert(!(await button('Undo').isEnabled()), `${label}: Undo is off`);
      await page.close();
    }
  });

  test('pdf annotator: a value filled into the document\'s own field is saved once through the bake, undo and redo', async () => {
    const EDITED = 'Report for the region';
    const bytes = await letterWithField();
    const cases = [
      { steps: ['fill', 'text', 'leave'], value: 'Ada', edited: true },
      { steps: ['fill', 'text', 'leave', 'undo'], value: 'Ada', edited: false },
      // The value was filled into the document the bake replaced.
      { steps: ['fill', 'text', 'leave', 'undo', 'undo'], value: '', edited: false },
      { steps: ['fill', 'text', 'leave', 'undo', 'undo', 'redo'], value: 'Ada', edited: false },
      { steps: ['fill', 'text', 'leave', 'undo', 'undo', 'redo', 'redo'], value: 'Ada', edited: true },
    ];
    for (const c of cases) {
      const { page, dialog } = await openEditor({ bytes });
      const label = c.steps.join(', ');
      const input = page.locator('input[name="member"]');
      const [done, undone] = [[], []];
      for (const step of c.steps) {
        if (!['leave', 'undo', 'redo'].includes(step)) done.push(step);
        if (step === 'fill') {
          // The viewer draws the field's picture again once it holds the value, as it records the change.
          const picture = () =>
            input.evaluate((el) => {
              const r = el.getBoundingClientRect();
              const img = [...document.querySelectorAll('.pw-annot__marks img')].find((i) => {
                const b = i.getBoundingClientRect();
                return Math.abs(b.left + b.width / 2 - (r.left + r.width / 2)) < 4 && Math.abs(b.top + b.height / 2 - (r.top + r.height / 2)) < 4;
              });
              return img?.src ?? null;
            });
          const drawn = await until(picture, Boolean, () => `${label}: the field is drawn`);
          // Filled in at once (a paste): each keystroke would be a change of its own.
          await input.click();
          await input.evaluate((el) => {
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, 'Ada');
            el.dispatchEvent(new Event('input', { bubbles: true }));
          });
          await page.keyboard.press('Escape');
          await until(picture, (src) => src && src !== drawn, () => `${label}: the field is drawn with its value`);
        } else if (step === 'text') {
          await page.getByRole('button', { name: `Edit text: ${LINES.title.text}` }).click();
          await page.getByRole('textbox', { name: 'Text', exact: true }).fill(EDITED);
          await page.getByRole('button', { name: 'Save', exact: true }).click();
          await page.getByRole('button', { name: `Edit text: ${EDITED}` }).waitFor();
        } else if (step === 'leave') {
          await dialog.getByRole('button', { name: 'Select', exact: true }).click();
          await page.getByRole('button', { name: `Move text: ${EDITED}` }).waitFor();
        } else await pressStep(page, dialog, step, done, undone, label);
      }
      await until(() => input.inputValue(), (v) => v === c.value, (v) => `${label}: the field shows ${JSON.stringify(v)}`, 10000);
      const raw = await applied(page, dialog);
      const fields = (await PDFDocument.load(raw)).getForm().getFields();
      assert(fields.length === 1 && fields[0].getName() === 'member', `${label}: one field: ${fields.map((f) => f.getName())}`);
      assert((fields[0].getText() ?? '') === c.value, `${label}: its value: ${fields[0].getText()}`);
      const widgets = savedAnnots(raw).filter((a) => a.subtype === '/Widget');
      assert(widgets.length === 1, `${label}: one widget: ${JSON.stringify(widgets)}`);
      const text = pdfText(raw);
      assert(text.includes(EDITED) === c.edited, `${label}: the title: ${text}`);
      await page.close();
    }
  });

  test('pdf annotator: the document\'s own field moved before the text tool is left stays where it was put, and its move is undone and redone after it', async () => {
    const EDITED = 'Report for the region';
    const bytes = await letterWithField();
    const cases = [
      // The field came back where the file had it: it is the new document's own.
      { steps: ['field', 'text', 'leave'], field: 40, edited: true },
      { steps: ['field', 'text', 'leave', 'undo', 'undo'], field: 0, edited: false },
      { steps: ['field', 'text', 'leave', 'undo', 'undo', 'redo'], field: 40, edited: false },
    ];
    for (const c of cases) {
      const { page, dialog, at } = await openEditor({ bytes });
      const label = c.steps.join(', ');
      const button = (name) => dialog.getByRole('button', { name, exact: true });
      const [done, undone] = [[], []];
      for (const step of c.steps) {
        if (!['leave', 'undo', 'redo'].includes(step)) done.push(step);
        if (step === 'field') {
          // Moved 40 points down with the field tool.
          await dialog.getByRole('button', { name: 'Forms and marks' }).click();
          await dialog.getByRole('menuitemradio', { name: 'Text', exact: true }).click();
          const from = await at(FIELD.x + 100, FIELD.y + 12);
          const to = await at(FIELD.x + 100, FIELD.y + 52);
          await page.mouse.click(from.x, from.y);
          await page.mouse.move(from.x, from.y);
          await page.mouse.down();
          await page.mouse.move(from.x, (from.y + to.y) / 2, { steps: 5 });
          await page.mouse.move(to.x, to.y, { steps: 5 });
          await page.mouse.up();
          await enabled(page, 'Undo');
          await button('Edit text').click();
        } else if (step === 'text') {
          await page.getByRole('button', { name: `Edit text: ${LINES.title.text}` }).click();
          await page.getByRole('textbox', { name: 'Text', exact: true }).fill(EDITED);
          await page.getByRole('button', { name: 'Save', exact: true }).click();
          await page.getByRole('button', { name: `Edit text: ${EDITED}` }).waitFor();
        } else if (step === 'leave') {
          await button('Select').click();
          await page.getByRole('button', { name: `Move text: ${EDITED}` }).waitFor();
        } else await pressStep(page, dialog, step, done, undone, label);
      }
      const raw = await applied(page, dialog);
      const widgets = savedAnnots(raw).filter((a) => a.subtype === '/Widget');
      assert(widgets.length === 1, `${label}: one widget: ${JSON.stringify(widgets)}`);
      const [, y0, , y1] = widgets[0].rect.map(Number);
      const y = PAGE.height - (y0 + y1) / 2;
      assert(Math.abs(y - (FIELD.y + FIELD.height / 2 + c.field)) < 4, `${label}: the field moved by ${c.field}: its middle at ${y}`);
      assert(pdfText(raw).includes(EDITED) === c.edited, `${label}: the title: ${pdfText(raw)}`);
      await page.close();
    }
  });

  test('pdf annotator: an undo pressed at once after typing into the document\'s own field takes back that typing, all of it', async () => {
    const bytes = await letterWithField();
    const cases = [
      { steps: ['Ada', 'undo'], value: '', square: true },
      { steps: ['Ada', 'undo', 'undo'], value: '', square: false },
      { steps: ['Ada', 'undo', 'redo'], value: 'Ada', square: true },
      // Typing again after leaving the field is a step of its own.
      { steps: ['Ada', ' Lovelace', 'undo'], value: 'Ada', square: true },
      { steps: ['Ada', ' Lovelace', 'undo', 'undo'], value: '', square: true },
    ];
    for (const c of cases) {
      const { page, dialog, drag, at } = await openEditor({ bytes });
      const label = c.steps.join(', ');
      const input = page.locator('input[name="member"]');
      await drawRectangle(page, dialog, drag, [
        { x: 70, y: 190 },
        { x: 120, y: 205 },
        { x: 170, y: 222 },
      ]);
      await dialog.getByRole('button', { name: 'Select', exact: true }).click();
      const inField = await at(FIELD.x + 100, FIELD.y + 12);
      // Each typing with the undo and redo keys after it, up to the next typing.
      const bursts = [];
      for (const step of c.steps) {
        if (step === 'undo' || step === 'redo') bursts.at(-1).keys.push(step);
        else bursts.push({ text: step, keys: [] });
      }
      let typed = '';
      for (const { text, keys } of bursts) {
        // Typed on once the field shows what was typed before: the field left shows what the viewer holds.
        await until(() => input.inputValue(), (v) => v === typed, (v) => `${label}: the field shows ${JSON.stringify(v)} before typing on`);
        typed += text;
        await page.mouse.click(inField.x, inField.y);
        await until(() => page.evaluate(() => document.activeElement?.getAttribute('name')), (n) => n === 'member', () => `${label}: the field took the click`);
        // Typed key by key: the first key is written on its own, the rest in one write after it. The
        // last keys, leaving the field and the keys after it come in one task, so the last write has
        // not ended by then, as it would not for a person typing fast on a busy machine.
        await page.evaluate(
          async ({ text, keys }) => {
            const el = document.activeElement;
            const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
            const type = (chars) => {
              for (const ch of chars) {
                set.call(el, el.value + ch);
                el.dispatchEvent(new Event('input', { bubbles: true }));
              }
            };
            type(text[0]);
            await new Promise((r) => setTimeout(r, 0));
            type(text.slice(1));
            el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
            for (const k of keys) document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, shiftKey: k === 'redo', bubbles: true }));
          },
          { text, keys },
        );
      }
      await until(() => input.inputValue(), (v) => v === c.value, (v) => `${label}: the field shows ${JSON.stringify(v)}`, 10000);
      const raw = await applied(page, dialog);
      const [field] = (await PDFDocument.load(raw)).getForm().getFields();
      assert((field.getText() ?? '') === c.value, `${label}: its value: ${field.getText()}`);
      const squares = savedAnnots(raw).filter((a) => a.subtype === '/Square');
      assert(squares.length === (c.square ? 1 : 0), `${label}: the rectangle: ${JSON.stringify(squares)}`);
      await page.close();
    }
  });

  test('pdf annotator: the document\'s own field taken again at once after typing into it shows what was typed, and typing on keeps it', async () => {
    const { page, dialog, at } = await openEditor({ bytes: await letterWithField() });
    await dialog.getByRole('button', { name: 'Select', exact: true }).click();
    const inField = await at(FIELD.x + 100, FIELD.y + 12);
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute('name') === 'member' && document.activeElement.value);
    await page.mouse.click(inField.x, inField.y);
    await until(focused, (v) => v === '', () => 'the field took the click');
    // Typed and left in one task, then clicked again at once: the viewer is still writing it, and
    // goes on writing it until the engine's worker hears from the page again.
    await hold(page, '');
    await page.evaluate(async () => {
      const el = document.activeElement;
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      for (const ch of 'Ada') {
        set.call(el, el.value + ch);
        el.dispatchEvent(new Event('input', { bubbles: true }));
        await new Promise((r) => setTimeout(r, 0));
      }
      el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    });
    await page.mouse.click(inField.x, inField.y);
    await until(focused, (v) => v === 'Ada', (v) => `the field taken again while it is written shows ${JSON.stringify(v)}`, 10000);
    await page.evaluate(() => window.__release());
    await page.keyboard.press('End');
    await page.keyboard.type(' Lovelace');
    await page.keyboard.press('Escape');
    const [field] = (await PDFDocument.load(await applied(page, dialog))).getForm().getFields();
    assert(field.getText() === 'Ada Lovelace', `its value: ${field.getText()}`);
    await page.close();
  });

  test('pdf annotator: Escape closes the Annotate, Shapes and Forms menus and gives the focus back to their button, and leaves the tool and the editor as they were', async () => {
    const { page, dialog, hint } = await openEditor();
    await dialog.getByRole('button', { name: 'Shapes' }).click();
    await dialog.getByRole('menuitemradio', { name: 'Rectangle' }).click();
    const RECTANGLE = await hint();
    const focused = () => page.evaluate(() => document.activeElement?.textContent ?? null);
    for (const [name, within] of [
      ['Annotate', false],
      ['Annotate', true],
      ['Shapes', true],
      ['Forms and marks', false],
      ['Forms and marks', true],
    ]) {
      const label = `${name}${within ? ', from an entry' : ''}`;
      const button = dialog.getByRole('button', { name, exact: true });
      const menu = dialog.getByRole('menu', { name });
      await button.click();
      await menu.waitFor();
      if (within) await menu.locator('[role^="menuitem"]').first().focus();
      else await button.focus();
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached', timeout: 5000 });
      assert((await focused()) === name, `${label}: the focus is on ${JSON.stringify(await focused())}`);
      assert((await hint()) === RECTANGLE, `${label}: the tool stays: ${await hint()}`);
      assert(await dialog.isVisible(), `${label}: the editor stays open`);
    }
    // With no menu open, Escape ends the tool again.
    await page.keyboard.press('Escape');
    await until(hint, (h) => h === 'Click any line of text to retype it, or empty space to add text.', (h) => `the tool ended: ${h}`);
    await page.close();
  });

  test('pdf annotator: a password-protected PDF opens after its password; a broken one says why', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'pw-pa-'));
    let locked;
    try {
      writeFileSync(join(dir, 'in.pdf'), await letter());
      execFileSync('qpdf', ['--encrypt', 'opensesame', 'owner-pass', '256', '--', join(dir, 'in.pdf'), join(dir, 'out.pdf')]);
      locked = new Uint8Array(readFileSync(join(dir, 'out.pdf')));
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
    const { page, dialog } = await openEditor({ bytes: locked, waitForPage: false });
    await dialog.getByText('This PDF is password protected').waitFor({ timeout: 30000 });
    await dialog.getByText('Enter the password to open it. It never leaves this device.').waitFor();
    const open = dialog.getByRole('button', { name: 'Open', exact: true });
    assert(await open.isDisabled(), '"Open" waits for a password');
    const field = page.locator('input[aria-label="PDF password"]');
    await field.fill('wrong');
    await dialog.getByRole('button', { name: 'Show password' }).click();
    assert((await field.getAttribute('type')) === 'text', 'shown');
    await open.click();
    await dialog.getByText('That password did not work. Try again.').waitFor({ timeout: 30000 });
    await page.locator('input[aria-label="PDF password"]').fill('opensesame');
    await dialog.getByRole('button', { name: 'Open', exact: true }).click();
    await page.locator('.pw-annot__page[data-page="1"] img').first().waitFor({ timeout: 30000 });
    await page.close();

    const broken = await openEditor({ bytes: new TextEncoder().encode('%PDF-1.7\nthis is not a PDF\n'), waitForPage: false });
    await broken.dialog.getByText('This PDF could not be opened').waitFor({ timeout: 30000 });
    await broken.page.close();
  });

  test('pdf annotator: the colour picker shows notations and its eyedropper takes a colour from the page', async () => {
    const { page, dialog, at, hint } = await openEditor();
    await dialog.getByRole('button', { name: 'Annotate' }).click();
    await dialog.getByRole('menuitem', { name: 'Draw in Blue' }).click();
    assert((await hint()) === 'Drag to draw. Pick a colour and a weight above.', `the Draw tool: ${await hint()}`);
    assert((await dialog.getByRole('button', { name: 'Blue', exact: true }).getAttribute('aria-pressed')) === 'true', 'blue chosen from the menu');
    await dialog.getByRole('button', { name: 'Pick a colour' }).click();
    const picker = page.getByRole('dialog', { name: 'Pick a colour' });
    await picker.waitFor();
    // Set as a person's choice would be (the WebKit driver has no option picking).
    await page.evaluate(() => {
      const select = document.querySelector('.pw-annot__picker select');
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'CSS');
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    const css = await page.evaluate(() => document.querySelector('.pw-annot__picker input[aria-label="CSS"]')?.value);
    assert(css === 'rgba(29, 111, 224, 100%)', `CSS notation: ${css}`);
    await picker.getByRole('button', { name: 'Pick a colour from the page' }).click();
    assert((await hint()) === 'Click anywhere in the document to take that colour. Escape to stop.', `eyedropper hint: ${await hint()}`);
    // Over the first letter of the title.
    const ink = await at(67, 75);
    await page.mouse.move(ink.x - 30, ink.y);
    await page.mouse.move(ink.x, ink.y, { steps: 4 });
    await page.locator('.pw-annot__lens').first().waitFor();
    await page.waitForFunction(() => /^#[0-9A-F]{6}$/.test(document.querySelector('.pw-annot__lens span')?.textContent ?? ''));
    await page.screenshot({ path: join(outDir, 'pdf-annotator-eyedropper.png') });
    // A click on the paper takes its white.
    const paper = await at(520, 120);
    await page.mouse.click(paper.x, paper.y);
    assert((await hint()) === 'Drag to draw. Pick a colour and a weight above.', 'the eyedropper ends with its click');
    const white = await dialog.getByRole('button', { name: 'White', exact: true }).getAttribute('aria-pressed');
    assert(white === 'true', `the page's white was taken: ${white}`);
    await page.close();
  });

  test('pdf annotator: a colour taken from the page with the eyedropper draws nothing where it was taken', async () => {
    const { page, dialog, at, hint } = await openEditor();
    const marks = () => page.locator('.pw-annot__page[data-page="1"] .pw-annot__marks > div').count();
    for (const [tool, spot] of [
      ['Line', { x: 520, y: 120 }],
      ['Rectangle', { x: 480, y: 170 }],
      ['Ellipse', { x: 300, y: 190 }],
      ['Thin arrow', { x: 150, y: 160 }],
    ]) {
      await dialog.getByRole('button', { name: 'Shapes' }).click();
      await dialog.getByRole('menuitemradio', { name: tool }).click();
      const shown = await hint();
      await dialog.getByRole('button', { name: 'Pick a colour' }).click();
      await page.getByRole('dialog', { name: 'Pick a colour' }).getByRole('button', { name: 'Pick a colour from the page' }).click();
      const p = await at(spot.x, spot.y);
      await page.mouse.click(p.x, p.y);
      await until(hint, (h) => h === shown, (h) => `${tool}: the eyedropper ends with its click: ${h}`);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert((await marks()) === 0, `${tool}: no mark where the colour was taken (${await marks()})`);
    }
    assert(await dialog.getByRole('button', { name: 'Undo', exact: true }).isDisabled(), 'nothing to undo');
    await page.close();
  });

  test('pdf annotator: Upload places a picture where the page is clicked', async () => {
    const { page, dialog, at, hint } = await openEditor();
    await keepFileChooserShut(page);
    await dialog.getByRole('button', { name: 'Signature or image' }).click();
    await page.getByRole('dialog', { name: 'Your signature' }).getByRole('button', { name: 'Upload' }).click();
    assert((await hint()) === 'Click the page to place an image.', `hint: ${await hint()}`);
    const spot = await at(450, 200);
    await page.mouse.click(spot.x, spot.y);
    await handPicture(page, { width: 60, height: 40, fills: [['#c03030', 0, 0, 60, 40]] });
    await page.waitForFunction(() => ![...document.querySelectorAll('button')].find((b) => b.textContent === 'Undo')?.disabled, null, { timeout: 30000 });
    await page.screenshot({ path: join(outDir, 'pdf-annotator-image.png') });
    const after = rendered(await applied(page, dialog));
    const { n, box } = changes(original, after);
    assert(n > 1000, `the picture shows: ${n}`);
    assert(inside(box, { x0: 450 - 80, y0: 200 - 60, x1: 450 + 80, y1: 200 + 60 }), `around the click: ${fmt(box)}`);
    await page.close();
  });

  test('pdf annotator: a PDF whose owner forbids changes is marked up, redacted and saved with its restrictions kept', async () => {
    // Opens without a password, as readers open it; only the owner's password would lift the restrictions.
    const dir = mkdtempSync(join(tmpdir(), 'pw-pa-'));
    const qpdf = (...args) => execFileSync('qpdf', args, { encoding: 'utf8' });
    let locked;
    try {
      writeFileSync(join(dir, 'in.pdf'), await letter());
      qpdf('--encrypt', '', 'owner-secret', '256', '--modify=none', '--annotate=n', '--form=n', '--extract=n', '--print=none', '--assemble=n', '--', join(dir, 'in.pdf'), join(dir, 'out.pdf'));
      locked = new Uint8Array(readFileSync(join(dir, 'out.pdf')));
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
    const { page, dialog, drag } = await openEditor({ bytes: locked });
    await dialog.getByRole('button', { name: 'Annotate' }).click();
    await dialog.getByRole('menuitemradio', { name: 'Highlight' }).first().click();
    const t = LINES.title;
    await drag([
      { x: t.x + 1, y: t.baseline - 6 },
      { x: 300, y: t.baseline - 6 },
      { x: 448, y: t.baseline - 6 },
    ]);
    await enabled(page, 'Undo');
    await page.keyboard.press('Escape');
    await drawRectangle(page, dialog, drag);
    await dialog.getByRole('button', { name: 'Redact', exact: true }).click();
    const a = LINES.account;
    await drag([
      { x: 190, y: a.baseline - a.size - 2 },
      { x: 300, y: a.baseline - 4 },
      { x: 360, y: a.baseline + 4 },
    ]);
    await dialog.getByText('1 covered. Click one and press Delete to bring it back.').waitFor();
    const saved = await applied(page, dialog);
    const kinds = savedAnnots(saved).map((m) => m.subtype);
    assert(kinds.includes('/Highlight') && kinds.includes('/Square') && !kinds.includes('/Redact'), `the marks are saved, the area applied: ${kinds}`);
    const text = pdfText(saved);
    assert(!/4417|1234|5678|9113/.test(text) && text.includes('Quarterly report for the northern region'), `the number is gone, the rest stays: ${text}`);
    const d2 = mkdtempSync(join(tmpdir(), 'pw-pa-'));
    try {
      writeFileSync(join(d2, 'x.pdf'), saved);
      const shown = qpdf('--show-encryption', join(d2, 'x.pdf'));
      assert(/User password = \n/.test(shown) && /modify annotations: not allowed/.test(shown) && /print high resolution: not allowed/.test(shown), `the owner's restrictions stay with the copy: ${shown}`);
    } finally {
      rmSync(d2, { recursive: true, force: true });
    }
    await page.close();
  });

  test('pdf annotator: a link and a form field added to an encrypted PDF are saved, and the copy stays locked as it was', async () => {
    const cases = [
      { lock: ['', 'owner-secret', '256', '--modify=none', '--annotate=n', '--print=none'], password: null, shows: [/modify annotations: not allowed/, /print low resolution: not allowed/, /extract for any purpose: allowed/] },
      // The oldest kind: RC4 with 40-bit keys, whose /P has only four meaningful bits.
      { lock: ['', 'owner-secret', '40', '--print=n', '--modify=n', '--annotate=n'], password: null, shows: [/print low resolution: not allowed/, /print high resolution: not allowed/, /modify document assembly: not allowed/, /extract for any purpose: allowed/] },
      { lock: ['opensesame', 'owner-secret', '128', '--use-aes=y', '--extract=n'], password: 'opensesame', shows: [/modify annotations: allowed/, /extract for any purpose: not allowed/] },
    ];
    for (const c of cases) {
      const dir = mkdtempSync(join(tmpdir(), 'pw-pa-'));
      try {
        writeFileSync(join(dir, 'in.pdf'), await letter());
        execFileSync('qpdf', ['--allow-weak-crypto', '--encrypt', ...c.lock, '--', join(dir, 'in.pdf'), join(dir, 'out.pdf')]);
        const { page, dialog } = await openEditor({ bytes: new Uint8Array(readFileSync(join(dir, 'out.pdf'))), waitForPage: false });
        if (c.password) {
          await page.locator('input[aria-label="PDF password"]').fill(c.password);
          await dialog.getByRole('button', { name: 'Open', exact: true }).click();
        }
        const sheet = page.locator('.pw-annot__page[data-page="1"]');
        await sheet.locator('img').first().waitFor({ timeout: 30000 });
        await page.getByRole('button', { name: `Edit text: ${LINES.signed.text}` }).click();
        await page.getByRole('button', { name: 'Link this text' }).click();
        await page.getByRole('textbox', { name: 'Link this text to' }).fill('example.org/board');
        await page.getByRole('button', { name: 'Add link' }).click();
        await page.getByRole('button', { name: 'Cancel (Esc)' }).click();
        await dialog.getByRole('button', { name: 'Forms and marks' }).click();
        await dialog.getByRole('menuitemradio', { name: 'Checkbox', exact: true }).click();
        const r = await sheet.boundingBox();
        await page.mouse.click(r.x + 100, r.y + 400);
        const panel = page.getByRole('group', { name: 'Field properties' });
        await panel.getByRole('button', { name: 'Done' }).click();
        const label = `${c.password ? 'with an open password' : 'restricted by its owner'}, ${c.lock[2]}-bit`;
        writeFileSync(join(dir, 'saved.pdf'), await applied(page, dialog));
        // qpdf's exit status: 0 when a password is needed to open the file, 3 when it opens without one.
        const needs = spawnSync('qpdf', ['--requires-password', join(dir, 'saved.pdf')]).status;
        assert(needs === (c.password ? 0 : 3), `${label}: opens ${c.password ? 'only with its password' : 'without a password'}: ${needs}`);
        const opens = c.password ? [`--password=${c.password}`] : [];
        const shown = execFileSync('qpdf', [...opens, '--show-encryption', join(dir, 'saved.pdf')], { encoding: 'utf8' });
        assert(c.shows.every((r) => r.test(shown)), `${label}: the restrictions stay: ${shown}`);
        const json = execFileSync('qpdf', [...opens, '--json', join(dir, 'saved.pdf')], { encoding: 'utf8' });
        assert(json.includes('https://example.org/board'), `${label}: the link's address reads`);
        const fields = JSON.parse(json).acroform?.fields ?? [];
        assert(fields.some((f) => f.fieldtype === '/Btn' && f.fullname === 'checkbox_1'), `${label}: the check box: ${JSON.stringify(fields)}`);
        const text = execFileSync('pdftotext', [...(c.password ? ['-upw', c.password] : []), join(dir, 'saved.pdf'), '-'], { encoding: 'utf8' });
        assert(text.includes(LINES.title.text) && text.includes(LINES.signed.text), `${label}: the page reads as before: ${text}`);
        await page.close();
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    }
  });

  test('pdf annotator: the Annotate menu offers each tool in five colours, and an entry picked draws in its colour', async () => {
    const { page, dialog, drag, hint } = await openEditor();
    const menu = dialog.getByRole('menu', { name: 'Annotate' });
    await dialog.getByRole('button', { name: 'Annotate' }).click();
    const pen = ['Black', 'Red', 'Blue', 'Green', 'Amber'];
    const marker = ['Yellow', 'Green', 'Blue', 'Pink', 'Purple'];
    const want = [['Highlight', marker], ['Underline', pen], ['Strike out', pen], ['Highlight', marker], ['Draw', pen]].flatMap(([tool, names]) => names.map((n) => `${tool} in ${n}`));
    const names = await menu.getByRole('menuitem').evaluateAll((items) => items.map((i) => i.getAttribute('aria-label')));
    assert(JSON.stringify(names) === JSON.stringify(want), `the colour entries: ${JSON.stringify(names)}`);
    assert(JSON.stringify(await menu.getByRole('menuitem').evaluateAll((items) => items.map((i) => i.title))) === JSON.stringify(want), 'each swatch tells its entry on hover');
    await dialog.getByRole('button', { name: 'Annotate' }).click();
    await menu.waitFor({ state: 'detached' });
    const across = (l) => [
      { x: l.x + 1, y: l.baseline - 5 },
      { x: 250, y: l.baseline - 5 },
      { x: 380, y: l.baseline - 5 },
    ];
    // The second "Highlight" row is the freehand marker's.
    const cases = [
      { entry: 'Underline in Red', nth: 0, hint: 'Select text in the document to underline it.', points: across(LINES.title), subtype: '/Underline', colour: '#E44234' },
      { entry: 'Highlight in Green', nth: 0, hint: 'Select text in the document to highlight it.', points: across(LINES.account), subtype: '/Highlight', colour: '#8BE58B' },
      { entry: 'Highlight in Purple', nth: 1, hint: 'Drag across the page to highlight freehand', points: [{ x: 100, y: 190 }, { x: 250, y: 200 }, { x: 400, y: 190 }], subtype: '/Ink', colour: '#D2A8FF' },
      { entry: 'Draw in Amber', nth: 0, hint: 'Drag to draw.', points: [{ x: 470, y: 60 }, { x: 510, y: 100 }, { x: 560, y: 70 }], subtype: '/Ink', colour: '#E5A200' },
    ];
    for (const c of cases) {
      await dialog.getByRole('button', { name: 'Annotate' }).click();
      await menu.getByRole('menuitem', { name: c.entry, exact: true }).nth(c.nth).click();
      assert((await hint()).startsWith(c.hint), `${c.entry}: the tool: ${await hint()}`);
      const swatch = c.entry.split(' in ')[1];
      assert((await dialog.getByRole('group', { name: 'Colour' }).getByRole('button', { name: swatch, exact: true }).getAttribute('aria-pressed')) === 'true', `${c.entry}: ${swatch} chosen`);
      const marks = () => page.locator('.pw-annot__page[data-page="1"] .pw-annot__marks > div').count();
      const before = await marks();
      await drag(c.points);
      await until(marks, (n) => n > before, (n) => `${c.entry}: the mark on the page (${n})`);
    }
    await page.screenshot({ path: join(outDir, 'pdf-annotator-menu-colours.png') });
    const annots = savedAnnots(await applied(page, dialog));
    const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255);
    for (const c of cases) {
      const top = PAGE.height - c.points[0].y;
      const found = annots.find((a) => a.subtype === c.subtype && Number(a.rect[1]) - 12 < top && Number(a.rect[3]) + 12 > top);
      const near = found?.colour && rgb(c.colour).every((v, i) => Math.abs(Number(found.colour[i]) - v) < 0.02);
      assert(near, `${c.entry}: saved as ${c.subtype} in ${c.colour}: ${JSON.stringify(found ?? annots)}`);
    }
    await page.close();
  });

  test('pdf annotator: a redaction over filled form fields, a link, notes and a mark across its edge leaves nothing of them under it', async () => {
    const H = PAGE.height;
    const AREA = { x0: 90, y0: 95, x1: 360, y1: 235 };
    /** A form with its fields filled in; all but "kept" lie under the area, and so do a link, a note and a free text. */
    async function form() {
      const doc = await PDFDocument.create();
      const font = await doc.embedFont(StandardFonts.Helvetica);
      const p = doc.addPage([PAGE.width, PAGE.height]);
      const box = (x0, y0, x1, y1) => ({ x: x0, y: H - y1, width: x1 - x0, height: y1 - y0 });
      p.drawText('Membership form', { x: 60, y: H - 60, size: 20, font, color: rgb(0, 0, 0) });
      p.drawText('Card SECRET 1', { x: 110, y: H - 225, size: 12, font, color: rgb(0, 0, 0) });
      const f = doc.getForm();
      const text = f.createTextField('card');
      text.setText('SECRET 2');
      text.addToPage(p, box(110, 110, 290, 134));
      const tick = f.createCheckBox('agree');
      tick.addToPage(p, box(300, 112, 316, 128));
      tick.check();
      const choice = f.createDropdown('plan');
      choice.addOptions(['Basic', 'SECRET 3']);
      choice.select('SECRET 3');
      choice.addToPage(p, box(110, 150, 230, 174));
      const radio = f.createRadioGroup('tier');
      radio.addOptionToPage('SECRET 4', p, box(240, 176, 252, 188));
      radio.addOptionToPage('Other', p, box(262, 176, 274, 188));
      radio.select('SECRET 4');
      const kept = f.createTextField('kept');
      kept.setText('Keep me');
      kept.addToPage(p, box(110, 250, 290, 274));
      const obj = (o) => doc.context.register(doc.context.obj(o));
      const annots = p.node.Annots();
      annots.push(obj({ Type: 'Annot', Subtype: 'Link', Rect: [240, H - 165, 290, H - 150], Border: [0, 0, 0], A: { Type: 'Action', S: 'URI', URI: PDFString.of('https://example.org/SECRET5') } }));
      annots.push(obj({ Type: 'Annot', Subtype: 'Text', Rect: [300, H - 170, 320, H - 150], Contents: PDFString.of('SECRET 6'), C: [1, 1, 0] }));
      annots.push(obj({ Type: 'Annot', Subtype: 'FreeText', Rect: [250, H - 202, 345, H - 190], Contents: PDFString.of('SECRET 7'), DA: PDFString.of('/Helv 10 Tf 0 g') }));
      return new Uint8Array(await doc.save());
    }
    const plain = await form();
    const dir = mkdtempSync(join(tmpdir(), 'pw-pa-'));
    let locked;
    try {
      writeFileSync(join(dir, 'in.pdf'), plain);
      // Opens without a password; its owner forbids changes.
      execFileSync('qpdf', ['--encrypt', '', 'owner', '256', '--modify=none', '--', join(dir, 'in.pdf'), join(dir, 'locked.pdf')]);
      locked = new Uint8Array(readFileSync(join(dir, 'locked.pdf')));
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
    /** Every string of the file and its decoded streams, as qpdf reads them (decrypted). */
    function everything(bytes) {
      const d = mkdtempSync(join(tmpdir(), 'pw-pa-'));
      try {
        writeFileSync(join(d, 'x.pdf'), bytes);
        const json = JSON.parse(execFileSync('qpdf', ['--json', '--password=', join(d, 'x.pdf')], { encoding: 'utf8' }));
        execFileSync('qpdf', ['--password=', '--qdf', '--object-streams=disable', '--decrypt', join(d, 'x.pdf'), join(d, 'q.pdf')]);
        const encrypted = /^R = /m.test(execFileSync('qpdf', ['--show-encryption', '--password=', join(d, 'x.pdf')], { encoding: 'utf8' }));
        return { json, raw: readFileSync(join(d, 'q.pdf')).toString('latin1'), encrypted };
      } finally {
        rmSync(d, { recursive: true, force: true });
      }
    }
    const hex = (t) => Buffer.from(t).toString('hex');
    for (const c of [
      { label: 'a plain PDF', bytes: plain, encrypted: false },
      { label: 'a PDF whose owner forbids changes', bytes: locked, encrypted: true },
    ]) {
      const { page, dialog, drag } = await openEditor({ bytes: c.bytes });
      // Across the area's right edge, started beside it.
      await drawRectangle(page, dialog, drag, [
        { x: 420, y: 180 },
        { x: 380, y: 200 },
        { x: 330, y: 215 },
      ]);
      await dialog.getByRole('button', { name: 'Redact' }).click();
      await drag([
        { x: AREA.x0, y: AREA.y0 },
        { x: 300, y: 200 },
        { x: AREA.x1, y: AREA.y1 },
      ]);
      await dialog.getByText('1 covered. Click one and press Delete to bring it back.').waitFor();
      await page.getByTestId('redaction-cover').waitFor();
      await page.screenshot({ path: join(outDir, 'pdf-annotator-redacted-form.png') });
      const saved = await applied(page, dialog);
      const { json, raw, encrypted } = everything(saved);
      const objects = Object.values(json.qpdf[1]).map((o) => o.value ?? o.stream?.dict);
      const strings = JSON.stringify(objects);
      assert(encrypted === c.encrypted, `${c.label}: the owner's encryption is kept: ${encrypted}`);
      assert(!/SECRET/.test(strings) && !/SECRET/.test(raw) && !raw.toUpperCase().includes(hex('SECRET').toUpperCase()), `${c.label}: nothing under the area is left: ${strings.match(/.{0,60}SECRET.{0,20}/)?.[0] ?? raw.match(/.{0,60}SECRET.{0,20}/)?.[0]}`);
      const fields = objects.filter((o) => o?.['/FT']).map((o) => [o['/T'], o['/V']]);
      assert(JSON.stringify(fields) === JSON.stringify([['u:kept', 'u:Keep me']]), `${c.label}: only the field beside the area is left, filled in: ${JSON.stringify(fields)}`);
      const annots = savedAnnots(saved).map((a) => a.subtype);
      assert(JSON.stringify(annots) === JSON.stringify(['/Widget']), `${c.label}: the mark across the edge is part of the page, the rest under the area is gone: ${JSON.stringify(annots)}`);
      assert(!/SECRET/.test(pdfText(saved)) && pdfText(saved).includes('Membership form'), `${c.label}: the text: ${pdfText(saved)}`);
      // As the editor showed it: the cover over the rectangle, whose part beside the area stays.
      const img = rendered(saved);
      const dark = (x, y) => img.data.subarray((y * img.width + x) * 3, (y * img.width + x) * 3 + 3).every((v) => v < 120);
      let under = 0;
      for (let y = AREA.y0 + 2; y < AREA.y1 - 2; y++) for (let x = AREA.x0 + 2; x < AREA.x1 - 2; x++) if (dark(x, y)) under++;
      assert(under === 0, `${c.label}: nothing shows on the cover: ${under} dark pixels`);
      let edge = 0;
      for (let y = 182; y < 214; y++) for (let x = 416; x < 424; x++) if (dark(x, y)) edge++;
      assert(edge > 40, `${c.label}: the rectangle's side beside the area shows: ${edge} dark pixels`);
      await page.close();
    }
  });
}
