// Screen tests of how the annotator's layers share the page: the document's own fields against the
// text and field tools, marks over lines in select mode, the rows a selected mark brings, the keys,
// two-finger touches, and the engine's start limit. On a PDF made here, in the real PDF engine;
// what Apply hands over is read back with pdf-lib, qpdf and pdftotext. Registered by run.mjs.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, PDFTextField, StandardFonts, rgb } from 'pdf-lib';
import { fakeClock } from './fakeClock.mjs';
import { openPdfEditTab } from './pdfEditorPage.mjs';

const DOC = '/home/u/Docs/club.pdf';
const PAGE = { width: 595, height: 842 };
// The document's own field beside "Name", in PDF points from the bottom left.
const FIELD = { x: 120, y: 690, width: 200, height: 24 };
const RULES = 'Please read the rules before you sign';

async function club() {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([PAGE.width, PAGE.height]);
  page.drawText('Club membership form', { x: 60, y: 770, size: 20, font, color: rgb(0, 0, 0) });
  page.drawText('Name', { x: 60, y: 700, size: 12, font, color: rgb(0, 0, 0) });
  page.drawText(RULES, { x: 60, y: 600, size: 14, font, color: rgb(0, 0, 0) });
  doc.getForm().createTextField('member').addToPage(page, FIELD);
  return Array.from(await doc.save());
}

function tool(bytes, name, args) {
  const dir = mkdtempSync(join(tmpdir(), 'pw-layers-'));
  try {
    writeFileSync(join(dir, 'x.pdf'), Uint8Array.from(bytes));
    return execFileSync(name, [...args, join(dir, 'x.pdf'), ...(name === 'pdftotext' ? ['-'] : [])], { encoding: 'utf8' });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** The annotations of page 1 as qpdf reads them: subtype, colour, border width, rectangle. */
function annotations(bytes) {
  const json = JSON.parse(tool(bytes, 'qpdf', ['--json']));
  const objects = json.qpdf?.[1] ?? {};
  const value = (ref) => (typeof ref === 'string' ? (objects[`obj:${ref}`]?.value ?? ref) : ref);
  const page = Object.values(objects).map((o) => o.value).find((o) => o?.['/Type'] === '/Page');
  return (value(page?.['/Annots']) ?? []).map((ref) => {
    const a = value(ref);
    const bs = value(a['/BS']);
    return { subtype: a['/Subtype'], colour: a['/C'], width: bs?.['/W'] ?? value(a['/Border'])?.[2], rect: value(a['/Rect']) };
  });
}

/** The first word's box of the rules line in pdftotext -bbox, in points from the top left. */
function rulesBox(bytes) {
  const m = /<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">Please<\/word>/.exec(tool(bytes, 'pdftotext', ['-bbox']));
  return m && { x: Number(m[1]), top: Number(m[2]), bottom: Number(m[3]) };
}

const near = (a, b, tolerance) => Math.abs(a - b) <= tolerance;

const SELECT_HINT = 'Drag any line of text to move it. Click a mark to select it, then resize it from its corner or remove it. Click a form\'s field to fill it in.';
const TEXT_HINT = 'Click any line of text to retype it, or empty space to add text.';
const FIELD_HINT = 'Drag a box where the field goes, or click for a standard one. The file you download is fillable in any reader.';

export default function register({ test, context, base, fakeBridge, outDir, assert, until }) {
  async function openEditor() {
    const { page, dialog, sheet } = await openPdfEditTab({ context, base, fakeBridge, name: '__pl', doc: DOC, bytes: await club(), pageTimeout: 60000 });
    await page.getByRole('button', { name: `Edit text: ${RULES}` }).waitFor({ timeout: 60000 });
    /** A page point (PDF points from the bottom left) on screen, measured afresh. */
    const at = async (x, y) => {
      const r = await sheet.boundingBox();
      const k = r.width / PAGE.width;
      return { x: r.x + x * k, y: r.y + (PAGE.height - y) * k, k };
    };
    const hint = () => dialog.getByTestId('annotator-hint').textContent();
    const toolbar = page.getByRole('toolbar', { name: 'Annotation tools' });
    return { page, dialog, sheet, at, hint, toolbar };
  }

  async function dragBy(page, from, dx, dy) {
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + dx / 2, from.y + dy / 2, { steps: 5 });
    await page.mouse.move(from.x + dx, from.y + dy, { steps: 5 });
    await page.mouse.up();
  }

  /** The rules line highlighted by a drag across it with the highlight tool; a point on the highlight. */
  async function highlightRules(page, at, toolbar) {
    await toolbar.getByRole('button', { name: 'Annotate' }).click();
    await page.getByRole('menuitemradio', { name: 'Highlight' }).first().click();
    const from = await at(61, 604);
    const to = await at(320, 604);
    await dragBy(page, from, to.x - from.x, 0);
    const onLine = await at(150, 605);
    await until(() => page.evaluate(({ x, y }) => document.elementsFromPoint(x, y).some((e) => e.closest('.pw-annot__marks')), onLine), Boolean, () => 'the line is highlighted');
    return onLine;
  }

  async function applied(page, dialog) {
    await dialog.getByRole('button', { name: 'Apply', exact: true }).last().click();
    await dialog.waitFor({ state: 'detached', timeout: 60000 });
    await page.waitForFunction(() => Array.isArray(window.__pl.written));
    return page.evaluate(() => window.__pl.written);
  }

  const undoReady = (toolbar) => until(() => toolbar.getByRole('button', { name: 'Undo' }).isEnabled(), Boolean, () => 'the change was recorded');
  const focusedName = (page) => page.evaluate(() => document.activeElement?.getAttribute('name') ?? null);
  /** Where the viewer shows a mark or field at a screen point: the page layer of marks is hit there. */
  const marksAt = (page, p) => page.evaluate(({ x, y }) => !!document.elementFromPoint(x, y)?.closest('.pw-annot__marks'), p);

  test('pdf annotator: the document\'s own field fills in from the text tool and select mode, stays put outside the field tool, and moves and resizes within it', async () => {
    const { page, dialog, at, hint, toolbar } = await openEditor();
    const input = page.locator('input[name="member"]');
    await input.waitFor();

    // The text tool, where the editor starts: the click goes into the field, no new text opens.
    const inField = await at(FIELD.x + 100, FIELD.y + 12);
    await page.mouse.click(inField.x, inField.y);
    await until(() => focusedName(page), (n) => n === 'member', (n) => `the field took the click in the text tool: ${n}`);
    await page.keyboard.type('Ada');
    assert((await page.getByRole('textbox', { name: 'Text', exact: true }).count()) === 0, 'no new text was opened');
    // Escape leaves the field and the tool.
    await page.keyboard.press('Escape');
    await until(() => focusedName(page), (n) => n !== 'member', () => 'Escape left the field');
    await until(() => input.inputValue(), (v) => v === 'Ada', (v) => `the field left shows what was typed: ${v}`);
    assert((await hint()) === TEXT_HINT, `still the text tool: ${await hint()}`);

    // Select mode: a drag on the field does not move it, and a click fills it in.
    await toolbar.getByRole('button', { name: 'Select', exact: true }).click();
    const before = await input.boundingBox();
    await dragBy(page, inField, 90, 140);
    const after = await input.boundingBox();
    assert(near(after.x, before.x, 0.5) && near(after.y, before.y, 0.5), `the field stayed: ${JSON.stringify(before)} → ${JSON.stringify(after)}`);
    await page.mouse.click(inField.x, inField.y);
    await until(() => focusedName(page), (n) => n === 'member', () => 'the field took the click in select mode');
    await page.keyboard.press('End');
    await page.keyboard.type(' Lovelace');

    // The field tool: a press on the field moves it (no new field is placed), its corner resizes it.
    await toolbar.getByRole('button', { name: 'Forms and marks' }).click();
    await page.getByRole('menuitemradio', { name: 'Text', exact: true }).click();
    assert((await hint()) === FIELD_HINT, `the field tool: ${await hint()}`);
    await page.mouse.click(inField.x, inField.y);
    await dragBy(page, inField, 40 * inField.k, 100 * inField.k);
    const moved = await at(FIELD.x + 140, FIELD.y - 88);
    await until(() => marksAt(page, moved), Boolean, () => 'the field shows where it was dragged');
    const corner = await page.evaluate(() => {
      const handles = [...document.querySelectorAll('.pw-annot__marks *')].filter((e) => /resize/.test(getComputedStyle(e).cursor));
      const boxes = handles.map((e) => e.getBoundingClientRect()).sort((a, b) => b.right + b.bottom - (a.right + a.bottom));
      return boxes[0] && { x: boxes[0].left + boxes[0].width / 2, y: boxes[0].top + boxes[0].height / 2 };
    });
    assert(corner, 'the selected field shows its resize handles');
    await dragBy(page, corner, 60 * inField.k, 20 * inField.k);
    const grown = await at(FIELD.x + 40 + FIELD.width + 50, FIELD.y - 100 - 10);
    await until(() => marksAt(page, grown), Boolean, () => 'the field grew to the corner');
    assert((await page.getByTestId('form-field').count()) === 0, 'no field of the editor was placed');
    await page.screenshot({ path: join(outDir, 'pdf-annotator-own-field.png') });

    const saved = await PDFDocument.load(Uint8Array.from(await applied(page, dialog)));
    const fields = saved.getForm().getFields();
    assert(fields.length === 1 && fields[0] instanceof PDFTextField && fields[0].getName() === 'member', `one field: ${fields.map((f) => f.getName())}`);
    assert(fields[0].getText() === 'Ada Lovelace', `its value: ${fields[0].getText()}`);
    const [rect] = fields[0].acroField.getWidgets().map((w) => w.getRectangle());
    assert(near(rect.x, FIELD.x + 40, 4) && near(rect.y + rect.height, FIELD.y + FIELD.height - 100, 4), `moved by (40, -100): ${JSON.stringify(rect)}`);
    assert(near(rect.width, FIELD.width + 60, 6) && near(rect.height, FIELD.height + 20, 6), `grown by (60, 20): ${JSON.stringify(rect)}`);
    await page.close();
  });

  test('pdf annotator: in select mode a click on a mark over a line selects the mark, and a selected mark brings its own colour and width rows', async () => {
    const { page, dialog, at, toolbar } = await openEditor();
    // An ink stroke above the rules line, a highlight over it.
    await toolbar.getByRole('button', { name: 'Annotate' }).click();
    await page.getByRole('menuitemradio', { name: 'Draw' }).click();
    const ink = await at(340, 655);
    await dragBy(page, ink, 120, 0);
    // The stroke is kept once the pen rests.
    await until(() => marksAt(page, { x: ink.x + 60, y: ink.y }), Boolean, () => 'the stroke was kept');
    const onLine = await highlightRules(page, at, toolbar);

    await toolbar.getByRole('button', { name: 'Select', exact: true }).click();
    const line = page.getByRole('button', { name: `Move text: ${RULES}`, exact: true });
    await line.waitFor();
    await page.mouse.click(onLine.x, onLine.y);
    await page.getByRole('button', { name: 'Delete', exact: true }).waitFor();
    assert((await line.getAttribute('aria-pressed')) === 'false', 'the line under the highlight is not selected');
    const colours = page.getByRole('group', { name: 'Colour' });
    assert(await colours.getByRole('button', { name: 'Yellow', exact: true }).isVisible(), 'a highlight brings the highlight colours');
    assert((await page.getByRole('group', { name: 'Stroke width' }).count()) === 0, 'a highlight has no width row');

    // The stroke: the pen colours and the widths; what is chosen applies to it.
    const onInk = { x: ink.x + 60, y: ink.y };
    await page.mouse.click(onInk.x, onInk.y);
    await page.getByRole('group', { name: 'Stroke width' }).waitFor();
    await colours.getByRole('button', { name: 'Red', exact: true }).click();
    await page.getByRole('button', { name: 'Stroke width 8' }).click();
    await page.keyboard.press('Escape');

    // A drag of the highlighted line still moves the line.
    const box = await line.boundingBox();
    await dragBy(page, { x: box.x + 30, y: box.y + box.height / 2 }, 0, 80);
    await until(() => line.boundingBox(), (b) => !!b && near(b.y, box.y + 80, 4), (b) => `the line moved down: ${box.y} → ${b?.y}`);
    await page.screenshot({ path: join(outDir, 'pdf-annotator-mark-over-line.png') });

    const bytes = await applied(page, dialog);
    const marks = annotations(bytes);
    const stroke = marks.find((m) => m.subtype === '/Ink');
    assert(marks.some((m) => m.subtype === '/Highlight'), `the highlight stays: ${JSON.stringify(marks)}`);
    assert(stroke && stroke.width === 8 && near(stroke.colour[0], 0xe4 / 255, 0.01) && near(stroke.colour[1], 0x42 / 255, 0.01), `the stroke in red at 8: ${JSON.stringify(stroke)}`);
    const moved = rulesBox(bytes);
    assert(moved && near(moved.x, 60, 1) && near(moved.bottom - (PAGE.height - 600), 80 / onLine.k, 3), `the line moved down by the drag: ${JSON.stringify(moved)}`);
    await page.close();
  });

  test('pdf annotator: after a highlight dragged across a line, Draw, Rectangle and Line each draw where they are dragged', async () => {
    const { page, dialog, at, toolbar } = await openEditor();
    await highlightRules(page, at, toolbar);

    // Each drag starts beside or across the highlighted line, where the drag above passed.
    const drags = [
      // On screen: where it starts (page points), and a point the mark passes, from its start (pixels).
      { menu: 'Annotate', item: 'Draw', from: [340, 655], on: [60, 15], subtype: '/Ink' },
      { menu: 'Shapes', item: 'Rectangle', from: [80, 640], on: [60, 0], subtype: '/Square' },
      { menu: 'Shapes', item: 'Line', from: [100, 580], on: [60, 15], subtype: '/Line' },
    ];
    for (const d of drags) {
      await toolbar.getByRole('button', { name: d.menu }).click();
      await page.getByRole('menuitemradio', { name: d.item, exact: true }).click();
      const start = await at(...d.from);
      await dragBy(page, start, 120, 30);
      await until(() => marksAt(page, { x: start.x + d.on[0], y: start.y + d.on[1] }), Boolean, () => `${d.item} drew`);
    }
    const marks = annotations(await applied(page, dialog));
    for (const d of drags) assert(marks.some((m) => m.subtype === d.subtype), `${d.item} is saved: ${JSON.stringify(marks)}`);
    await page.close();
  });

  test('pdf annotator: after text around the page was selected from the hint to the buttons below it, Draw draws where it is dragged', async () => {
    const { page, dialog, at, toolbar } = await openEditor();
    await toolbar.getByRole('button', { name: 'Annotate' }).click();
    await page.getByRole('menuitemradio', { name: 'Draw', exact: true }).click();
    // A press on the hint dragged down across the page to the dialog's buttons selects the text between them.
    const hint = await dialog.getByTestId('annotator-hint').boundingBox();
    const reset = await dialog.getByRole('button', { name: 'Reset all' }).boundingBox();
    await page.mouse.move(hint.x + 12, hint.y + hint.height / 2);
    await page.mouse.down();
    await page.mouse.move(hint.x + 200, hint.y + 150, { steps: 5 });
    await page.mouse.move(reset.x + reset.width + 40, reset.y + reset.height / 2, { steps: 5 });
    await page.mouse.up();
    assert((await page.evaluate(() => String(getSelection()))).includes('Reset all'), `the text selected: ${await page.evaluate(() => String(getSelection()))}`);
    const start = await at(340, 655);
    await dragBy(page, start, 120, 30);
    await until(() => marksAt(page, { x: start.x + 60, y: start.y + 15 }), Boolean, () => 'Draw drew');
    await page.close();
  });

  test('pdf annotator: Escape leaves annotation tools but not select mode, Backspace and Delete remove what is selected, the zoom buttons step', async () => {
    const { page, dialog, at, hint, toolbar } = await openEditor();
    const deleteSelected = toolbar.getByRole('button', { name: 'Delete selected (Backspace)' });
    await toolbar.getByRole('button', { name: 'Select', exact: true }).click();
    await page.keyboard.press('Escape');
    assert((await hint()) === SELECT_HINT, `Escape keeps select mode: ${await hint()}`);

    await toolbar.getByRole('button', { name: 'Annotate' }).click();
    await page.getByRole('menuitemradio', { name: 'Draw' }).click();
    const ink = await at(340, 655);
    await dragBy(page, ink, 120, 0);
    await until(() => marksAt(page, { x: ink.x + 60, y: ink.y }), Boolean, () => 'the stroke was kept');
    await page.keyboard.press('Escape');
    assert((await hint()) === TEXT_HINT, `Escape leaves the drawing tool for the text tool: ${await hint()}`);

    await toolbar.getByRole('button', { name: 'Select', exact: true }).click();
    const onInk = { x: ink.x + 60, y: ink.y };
    const mini = page.getByRole('button', { name: 'Delete', exact: true });
    assert(await deleteSelected.isDisabled(), 'nothing to delete yet');
    await page.mouse.click(onInk.x, onInk.y);
    await mini.waitFor();
    assert(await deleteSelected.isEnabled(), 'the toolbar offers the deletion');
    await page.keyboard.press('Escape');
    await mini.waitFor({ state: 'detached' });
    assert((await hint()) === SELECT_HINT, 'Escape deselected the mark and kept select mode');
    await page.mouse.click(onInk.x, onInk.y);
    await mini.waitFor();
    await page.keyboard.press('Backspace');
    await mini.waitFor({ state: 'detached' });
    await until(() => marksAt(page, onInk), (hit) => !hit, () => 'the stroke is gone');

    // A pending redaction, selected by a click, goes with Delete.
    await toolbar.getByRole('button', { name: 'Redact' }).click();
    const area = await at(380, 640);
    await dragBy(page, area, 100, 40);
    await dialog.getByText('1 covered. Click one and press Delete to bring it back.').waitFor();
    await page.mouse.click(area.x + 50, area.y + 20);
    await until(() => deleteSelected.isEnabled(), Boolean, () => 'the area is selected');
    await page.keyboard.press('Delete');
    await until(hint, (h) => h.startsWith('Drag over anything you want gone.'), (h) => `the area was removed: ${h}`);

    // In the field tool the first Escape deselects the placed field, the next leaves the tool.
    await toolbar.getByRole('button', { name: 'Forms and marks' }).click();
    await page.getByRole('menuitemradio', { name: 'Checkbox', exact: true }).click();
    const spot = await at(470, 750);
    await page.mouse.click(spot.x, spot.y);
    const panel = page.getByRole('group', { name: 'Field properties' });
    await panel.waitFor();
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    assert((await hint()) === FIELD_HINT, `the field tool stays: ${await hint()}`);
    await page.keyboard.press('Escape');
    assert((await hint()) === TEXT_HINT, `then the text tool: ${await hint()}`);

    const sheet = page.locator('.pw-annot__page[data-page="1"]');
    const width = async () => (await sheet.boundingBox()).width;
    const fit = await width();
    await toolbar.getByRole('button', { name: 'Zoom in' }).click();
    const bigger = await until(width, (w) => w > fit * 1.05, (w) => `Zoom in: ${fit} → ${w}`);
    await toolbar.getByRole('button', { name: 'Zoom out' }).click();
    await until(width, (w) => w < bigger * 0.95, (w) => `Zoom out: ${bigger} → ${w}`);

    const bytes = await applied(page, dialog);
    const marks = annotations(bytes);
    assert(!marks.some((m) => m.subtype === '/Ink'), `the stroke is gone: ${JSON.stringify(marks)}`);
    assert(tool(bytes, 'pdftotext', []).includes(RULES), 'nothing was redacted');
    await page.close();
  });

  test('pdf annotator: two fingers pan and zoom the page; meanwhile one finger or the mouse draws nothing and the text selection clears', async () => {
    const { page, dialog, at, toolbar } = await openEditor();
    const pages = page.locator('.pw-annot__pages');
    /** A touch event on the annotator's pages with fingers at these screen points. */
    const touch = (type, points) =>
      pages.evaluate(
        (el, { type, points }) => {
          const touches = points.map(([clientX, clientY], identifier) => ({ identifier, clientX, clientY, target: el }));
          const e = new Event(type, { bubbles: true, cancelable: true });
          Object.defineProperties(e, { touches: { value: touches }, targetTouches: { value: touches }, changedTouches: { value: touches } });
          el.dispatchEvent(e);
        },
        { type, points },
      );
    const scroller = page.locator('.pw-annot__viewport');
    const scrollTop = () => scroller.evaluate((e) => e.scrollTop);
    const sheet = page.locator('.pw-annot__page[data-page="1"]');
    const width = async () => (await sheet.boundingBox()).width;
    /** Where a screen point falls on page 1, as fractions of its width and height. */
    const onSheet = async ([x, y]) => {
      const box = await sheet.boundingBox();
      return [(x - box.x) / box.width, (y - box.y) / box.height];
    };
    /** The viewer's own text selection: rectangles drawn under a multiply blend. */
    const selectionShown = () => page.evaluate(() => [...document.querySelectorAll('.pw-annot__page div')].some((d) => d.style.mixBlendMode === 'multiply' && d.children.length > 0));

    // A text selection under way with the highlight tool, when two fingers land.
    await toolbar.getByRole('button', { name: 'Annotate' }).click();
    await page.getByRole('menuitemradio', { name: 'Highlight' }).first().click();
    const from = await at(61, 604);
    const to = await at(320, 604);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 8 });
    await until(selectionShown, Boolean, () => 'the text selection shows');
    await touch('touchstart', [[600, 500], [700, 500]]);
    await until(selectionShown, (shown) => !shown, () => 'the text selection cleared');

    // The pair moves up by 120 px: the page scrolls with it; spread to twice the distance, it zooms.
    const top = await scrollTop();
    const fit = await width();
    await touch('touchmove', [[600, 440], [700, 440]]);
    await touch('touchmove', [[600, 380], [700, 380]]);
    await until(scrollTop, (t) => near(t, top + 120, 2), (t) => `the page panned: ${top} → ${t}`);
    // The page zooms about the point between the fingers, the pan just made kept.
    const between = [650, 380];
    const under = await onSheet(between);
    await touch('touchmove', [[550, 380], [750, 380]]);
    await until(width, (w) => near(w, fit * 2, fit * 0.05), (w) => `the page zoomed: ${fit} → ${w}`);
    const pixels = (p) => [(p[0] - under[0]) * fit * 2, ((p[1] - under[1]) * fit * 2 * PAGE.height) / PAGE.width];
    await until(() => onSheet(between), (p) => pixels(p).every((d) => Math.abs(d) < 4), (p) => `the page zoomed about the fingers: ${pixels(p)} px off`);
    await touch('touchend', [[550, 380]]);
    await touch('touchend', []);
    // The selection's own end comes after the fingers: it highlights nothing.
    await page.mouse.up();

    // While one of two fingers is still down, a drag draws nothing; once it lifts, a drag draws.
    await toolbar.getByRole('button', { name: 'Annotate' }).click();
    await page.getByRole('menuitemradio', { name: 'Draw' }).click();
    const view = await scroller.boundingBox();
    const paused = { x: view.x + view.width * 0.3, y: view.y + view.height * 0.4 };
    const resumed = { x: view.x + view.width * 0.3, y: view.y + view.height * 0.6 };
    const sheetBox = await sheet.boundingBox();
    await touch('touchstart', [[900, 300], [1000, 300]]);
    await touch('touchend', [[900, 300]]);
    await dragBy(page, paused, 150, 0);
    await touch('touchend', []);
    await dragBy(page, resumed, 150, 0);
    await undoReady(toolbar);
    assert(!(await page.evaluate(() => [...document.querySelectorAll('.pw-annot__marks div')].some((d) => d.style.background === 'rgb(255, 205, 69)'))), 'no highlight was made');
    // Read from the file, not the screen: where the page stood, the document's own field can lie under either drag.
    const pageY = (y) => PAGE.height - ((y - sheetBox.y) / sheetBox.height) * PAGE.height;
    const marks = annotations(await applied(page, dialog));
    const strokes = marks.filter((m) => m.subtype === '/Ink');
    const across = (m, y) => m.rect[1] <= pageY(y) && pageY(y) <= m.rect[3];
    assert(strokes.length === 1 && across(strokes[0], resumed.y) && !across(strokes[0], paused.y), `only the stroke after the fingers lifted was drawn: ${JSON.stringify(strokes)}`);
    assert(!marks.some((m) => m.subtype === '/Highlight'), `no highlight was saved: ${JSON.stringify(marks)}`);
    await page.close();
  });

  test('pdf annotator: an engine that never starts gives way to its message after 30 seconds', async () => {
    const { openPdfHome, runPdfTool } = await import('./pdfEditorPage.mjs');
    // The engine's worker takes the messages and never answers.
    const stuck = 'window.Worker = class { postMessage() {} terminate() {} addEventListener() {} removeEventListener() {} };';
    // The 30 s timers still to run on the held clock, with the time each has left: the editor may start
    // its annotator over (a new source), which starts the limit again.
    const limits = `(() => {
      const set = window.setTimeout, clear = window.clearTimeout, tick = window.__clock.tick;
      let elapsed = 0;
      const live = new Map();
      window.setTimeout = (fn, ms, ...args) => { const id = set(fn, ms, ...args); if (ms === 30000) live.set(id, elapsed + ms); return id; };
      window.clearTimeout = (id) => { live.delete(id); clear(id); };
      window.__clock.tick = (ms) => { elapsed += ms; tick(ms); };
      window.__limit = () => { const last = [...live].at(-1); return last ? { id: last[0], left: last[1] - elapsed } : null; };
    })()`;
    const page = await openPdfHome({ context, base, fakeBridge, name: '__pl', doc: DOC, bytes: await club(), initScripts: [fakeClock(1000), limits, stuck] });
    const dialog = await runPdfTool(page, 'Edit PDF text');
    const opening = dialog.getByText('Opening document');
    await opening.waitFor();
    // Up to a second before the limit of the annotator as it stands.
    for (;;) {
      const limit = await until(() => page.evaluate(() => window.__limit()), Boolean, () => 'the start limit is set');
      await page.evaluate((ms) => window.__clock.tick(ms), limit.left - 1000);
      if ((await page.evaluate(() => window.__limit().id)) === limit.id) break;
    }
    assert(await opening.isVisible(), 'still opening a second before the limit');
    await page.evaluate(() => window.__clock.tick(1000));
    await dialog.getByText('This PDF could not be opened').waitFor();
    await dialog.getByText('The PDF engine did not start. Close the editor and try again; if it keeps happening, please report it from Help.').waitFor();
    assert((await opening.count()) === 0, 'no longer opening');
    await page.close();
  });
}
