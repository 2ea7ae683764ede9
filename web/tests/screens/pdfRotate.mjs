// Screen tests of pages that their /Rotate turns: shown turned as other readers show them, while what
// is drawn, placed or retyped on them lands on the content beneath in page space. Fixtures are turned
// with qpdf; what the editor hands back is read with qpdf and pdftotext. Registered by run.mjs.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, StandardFonts, rgb } from 'pdf-lib';
import { openPdfEditTab } from './pdfEditorPage.mjs';

const DOC = '/home/u/Docs/turned.pdf';
const PAGE = { width: 595, height: 842 };
const LINE = { text: 'Top line of the page', x: 60, baseline: 770, size: 20 };
const SECOND = { text: 'Second line stays', x: 60, baseline: 700, size: 14 };
// A filled swatch the tests draw round.
const SWATCH = { left: 400, bottom: 60, right: 520, top: 140 };

function temp(bytes, name = 'in.pdf') {
  const dir = mkdtempSync(join(tmpdir(), 'pdfrotate-screen-'));
  const file = join(dir, name);
  writeFileSync(file, Uint8Array.from(bytes));
  return { dir, file };
}

/** A one-page A4 document turned by `degrees` with qpdf. */
async function turned(degrees) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([PAGE.width, PAGE.height]);
  page.drawText(LINE.text, { x: LINE.x, y: LINE.baseline, size: LINE.size, font });
  page.drawText(SECOND.text, { x: SECOND.x, y: SECOND.baseline, size: SECOND.size, font });
  page.drawRectangle({ x: SWATCH.left, y: SWATCH.bottom, width: SWATCH.right - SWATCH.left, height: SWATCH.top - SWATCH.bottom, color: rgb(0.8, 0.2, 0.4) });
  const { dir, file } = temp(await doc.save());
  const out = join(dir, 'turned.pdf');
  execFileSync('qpdf', [`--rotate=+${degrees}`, file, out]);
  return readFileSync(out);
}

/** The saved file's first page and its annotations, from qpdf's JSON (references resolved one level). */
function pageOf(bytes) {
  const { file } = temp(bytes);
  const json = JSON.parse(execFileSync('qpdf', ['--json', file], { encoding: 'utf8' }));
  const objects = json.qpdf[1];
  const get = (v) => (typeof v === 'string' && / \d+ R$/.test(v) ? (objects[`obj:${v}`]?.value ?? objects[`obj:${v}`]?.stream?.dict) : v);
  const pageDict = get(json.pages[0].object);
  const annots = (get(pageDict['/Annots']) ?? []).map(get);
  return { rotate: pageDict['/Rotate'] ?? 0, annots, get };
}

/** Word boxes pdftotext reports, in the page's shown (turned) frame. */
function words(bytes) {
  const { file } = temp(bytes);
  const html = execFileSync('pdftotext', ['-bbox', file, '-'], { encoding: 'utf8' });
  return [...html.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map((m) => ({
    xMin: +m[1],
    yMin: +m[2],
    xMax: +m[3],
    yMax: +m[4],
    text: m[5],
  }));
}

const near = (a, b, tolerance) => Math.abs(a - b) <= tolerance;

export default function register({ test, context, base, fakeBridge, outDir, assert }) {
  /** The editor on a page turned by `degrees`; `at(x, y)` is a point of page space (points from the bottom left) on screen. */
  async function openEditor(degrees) {
    const { page, dialog, sheet } = await openPdfEditTab({ context, base, fakeBridge, name: '__pr', doc: DOC, bytes: await turned(degrees), pageTimeout: 60000 });
    // Zoomed out until the whole page shows, whichever way it is turned.
    const pages = page.locator('.pw-annot__pages');
    for (;;) {
      const [box, room] = [await sheet.boundingBox(), await pages.boundingBox()];
      if (box.height <= room.height - 16) break;
      await dialog.getByRole('button', { name: 'Zoom out' }).click();
      await page.waitForFunction((h) => document.querySelector('.pw-annot__page[data-page="1"]').getBoundingClientRect().height < h - 1, box.height);
    }
    await page.getByRole('button', { name: `Edit text: ${LINE.text}` }).waitFor();
    await page.getByRole('button', { name: `Edit text: ${LINE.text}` }).waitFor({ timeout: 20000 });
    const turn = degrees / 90;
    // A page point on screen as the page stands now (the mapping outlives the editor).
    const mapping = async () => {
      const r = await sheet.boundingBox();
      return (x, y) => screenPoint(r, x, y);
    };
    const at = async (x, y) => screenPoint(await sheet.boundingBox(), x, y);
    const screenPoint = (r, x, y) => {
      const k = r.width / (turn % 2 ? PAGE.height : PAGE.width);
      const u = x * k;
      const v = (PAGE.height - y) * k;
      const w = PAGE.width * k;
      const h = PAGE.height * k;
      const [sx, sy] = [
        [u, v],
        [h - v, u],
        [w - u, h - v],
        [v, w - u],
      ][turn];
      return { x: r.x + sx, y: r.y + sy, k };
    };
    const drag = async (from, to) => {
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 4 });
      await page.mouse.move(to.x, to.y, { steps: 4 });
      await page.mouse.up();
    };
    return { page, dialog, sheet, at, mapping, drag };
  }

  async function applied(page, dialog) {
    await dialog.getByRole('button', { name: 'Apply', exact: true }).last().click();
    await dialog.waitFor({ state: 'detached', timeout: 30000 });
    await page.waitForFunction(() => Array.isArray(window.__pr.written));
    return Uint8Array.from(await page.evaluate(() => window.__pr.written));
  }

  const rectOf = (a) => {
    const [x0, y0, x1, y1] = a['/Rect'];
    return { left: Math.min(x0, x1), bottom: Math.min(y0, y1), right: Math.max(x0, x1), top: Math.max(y0, y1) };
  };

  for (const degrees of [90, 180, 270]) {
    test(`pdf rotate: a page turned ${degrees}° shows turned, and a rectangle and a tick drawn on it land on the content beneath`, async () => {
      const { page, dialog, sheet, at, mapping, drag } = await openEditor(degrees);
      const box = await sheet.boundingBox();
      assert(degrees === 180 ? box.height > box.width : box.width > box.height, `the page's shape on screen: ${JSON.stringify(box)}`);
      // The line is where the turned page shows it.
      const line = await page.getByRole('button', { name: `Edit text: ${LINE.text}` }).boundingBox();
      const mid = await at(LINE.x + 95, LINE.baseline + 7);
      assert(near(line.x + line.width / 2, mid.x, 12 * mid.k) && near(line.y + line.height / 2, mid.y, 12 * mid.k), `the line on screen: ${JSON.stringify([line, mid])}`);
      assert(degrees === 180 ? line.width > line.height : line.height > line.width, `the line runs the turned way: ${JSON.stringify(line)}`);

      await dialog.getByRole('button', { name: 'Shapes' }).click();
      await page.getByRole('menuitemradio', { name: 'Rectangle' }).click();
      await drag(await at(SWATCH.left - 10, SWATCH.bottom - 10), await at(SWATCH.right + 10, SWATCH.top + 10));
      await dialog.getByRole('button', { name: 'Forms and marks' }).click();
      await page.getByRole('menuitemradio', { name: /Tick/ }).click();
      const tickAt = await at(300, 400);
      await page.mouse.click(tickAt.x, tickAt.y);
      await page.screenshot({ path: join(outDir, `pdf-rotate-${degrees}.png`) });
      const onScreen = await mapping();

      const saved = pageOf(await applied(page, dialog));
      assert(saved.rotate === degrees, `the saved page keeps /Rotate ${degrees}: ${saved.rotate}`);
      const square = saved.annots.find((a) => a['/Subtype'] === '/Square');
      assert(square, `a rectangle is saved: ${JSON.stringify(saved.annots.map((a) => a['/Subtype']))}`);
      const r = rectOf(square);
      const want = { left: SWATCH.left - 10, bottom: SWATCH.bottom - 10, right: SWATCH.right + 10, top: SWATCH.top + 10 };
      assert(Object.keys(want).every((side) => near(r[side], want[side], 4)), `the rectangle round the swatch in page space: ${JSON.stringify([r, want])}`);
      // The tick reads upright on screen: its long stroke ends up and to the right of where it was clicked.
      const ink = saved.annots.find((a) => a['/Subtype'] === '/Ink');
      assert(ink, 'the tick is saved');
      const points = saved.get(saved.get(ink['/InkList'])[0]).map(Number);
      const [endX, endY] = points.slice(-2);
      const centre = onScreen(300, 400);
      const end = onScreen(endX, endY);
      assert(end.x > centre.x + 2 && end.y < centre.y - 2, `the tick's long stroke on screen, from ${JSON.stringify(centre)} to ${JSON.stringify(end)}`);
      await page.close();
    });
  }

  test('pdf rotate: on a page turned 90° a text field placed and moved lands where it shows, and reads upright in other readers', async () => {
    const { page, dialog, at, mapping, drag } = await openEditor(90);
    await dialog.getByRole('button', { name: 'Forms and marks' }).click();
    await page.getByRole('menuitemradio', { name: 'Text', exact: true }).click();
    const spot = await at(300, 400);
    await page.mouse.click(spot.x, spot.y);
    const field = page.getByRole('button', { name: 'Text field text_1' });
    const shown = await field.boundingBox();
    // The standard 160 × 22 as the person sees it, centred on the click.
    assert(near(shown.width, 160 * spot.k, 3) && near(shown.height, 22 * spot.k, 3), `the field on screen: ${JSON.stringify(shown)}`);
    assert(near(shown.x + shown.width / 2, spot.x, 3) && near(shown.y + shown.height / 2, spot.y, 3), `centred on the click: ${JSON.stringify([shown, spot])}`);
    // Moved 60 px to the right on screen: up the page in page space.
    const from = { x: shown.x + shown.width / 2, y: shown.y + shown.height / 2 };
    await drag(from, { x: from.x + 60, y: from.y });
    await page.waitForFunction((x) => Math.abs(document.querySelector('[aria-label="Text field text_1"]').getBoundingClientRect().x - x) < 2, shown.x + 60);
    const onScreen = await mapping();
    const saved = pageOf(await applied(page, dialog));
    const widget = saved.annots.find((a) => a['/Subtype'] === '/Widget');
    assert(widget, `a widget is saved: ${JSON.stringify(saved.annots.map((a) => a['/Subtype']))}`);
    const r = rectOf(widget);
    assert(near(r.right - r.left, 23, 0.5) && near(r.top - r.bottom, 161, 0.5), `the field's box in page space: ${JSON.stringify(r)}`);
    const centre = onScreen((r.left + r.right) / 2, (r.bottom + r.top) / 2);
    assert(near(centre.x, from.x + 60, 2) && near(centre.y, from.y, 2), `the saved field is where it showed: ${JSON.stringify([centre, from])}`);
    const mk = saved.get(widget['/MK']);
    assert(mk?.['/R'] === 90, `the widget is turned with the page: ${JSON.stringify(mk)}`);
    await page.close();
  });

  test('pdf rotate: on a page turned 90° a retyped and linked line stays in place and a line dragged in select mode moves the way it was dragged', async () => {
    const original = words(await turned(90));
    const { page, dialog, at } = await openEditor(90);
    await page.getByRole('button', { name: `Edit text: ${LINE.text}` }).click();
    await page.getByRole('textbox', { name: 'Text', exact: true }).fill('Turned and retyped');
    await page.getByRole('button', { name: 'Link this text' }).click();
    await page.getByRole('textbox', { name: 'Link this text to' }).fill('example.org/turned');
    await page.getByRole('button', { name: 'Add link' }).click();
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByRole('button', { name: 'Edit text: Turned and retyped' }).waitFor();

    await dialog.getByRole('button', { name: 'Select', exact: true }).click();
    // Leaving the text tool bakes the retyped line into the viewer's document, which is opened again;
    // a press before that is done lands on the page being replaced. Done: no area is redrawn over the
    // viewer any more, nothing is working, and the line stands where the page shows it.
    await page.waitForFunction(() => !document.querySelector('.pw-text__repaint, .pw-annot__spinner'));
    // The line's centre in the shown page's frame (points), from pdftotext; checked against the page as
    // it stands at each frame, until both have held still for ten frames (the kept zoom comes back after
    // the baked document first shows).
    const first = original.find((w) => w.text === 'Second');
    const shown = original.filter((w) => Math.abs(w.xMin - first.xMin) < 1);
    const centre = {
      x: (Math.min(...shown.map((w) => w.xMin)) + Math.max(...shown.map((w) => w.xMax))) / 2,
      y: (Math.min(...shown.map((w) => w.yMin)) + Math.max(...shown.map((w) => w.yMax))) / 2,
    };
    await page.waitForFunction(
      ([x, y, shownWidth]) => {
        const sheet = document.querySelector('.pw-annot__page[data-page="1"]')?.getBoundingClientRect();
        const line = document.querySelector('[aria-label^="Move text: Second line"]')?.getBoundingClientRect();
        if (!sheet || !line) return false;
        const k = sheet.width / shownWidth;
        const placed = Math.abs(line.x + line.width / 2 - (sheet.x + x * k)) < 6 * k && Math.abs(line.y + line.height / 2 - (sheet.y + y * k)) < 6 * k;
        const key = [sheet.x, sheet.y, sheet.width, line.x, line.y].join();
        const w = /** @type {any} */ (window);
        w.__still = placed && w.__stillKey === key ? (w.__still ?? 0) + 1 : 0;
        w.__stillKey = key;
        return w.__still >= 10;
      },
      [centre.x, centre.y, PAGE.height],
      { polling: 'raf' },
    );
    const second = page.getByRole('button', { name: `Move text: ${SECOND.text}` });
    const b = await second.boundingBox();
    const from = { x: b.x + b.width / 2, y: b.y + b.height / 2 };
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x, from.y + 20, { steps: 4 });
    await page.mouse.move(from.x, from.y + 40, { steps: 4 });
    await page.mouse.up();
    const { k } = await at(0, 0);
    await page.waitForFunction((y) => {
      const el = [...document.querySelectorAll('[aria-label^="Move text: Second line"]')][0];
      return el && Math.abs(el.getBoundingClientRect().y - y) < 4;
    }, b.y + 40);
    await page.screenshot({ path: join(outDir, 'pdf-rotate-text.png') });

    const bytes = await applied(page, dialog);
    const after = words(bytes);
    const word = (list, text) => list.find((w) => w.text === text);
    assert(!word(after, 'Top') && word(after, 'Turned'), `the line is retyped: ${after.map((w) => w.text).join(' ')}`);
    const [was, now] = [word(original, 'Top'), word(after, 'Turned')];
    assert(near(now.xMin, was.xMin, 3) && near(now.yMin, was.yMin, 3), `the retyped line is where the old one was: ${JSON.stringify([was, now])}`);
    const [stood, moved] = [word(original, 'Second'), word(after, 'Second')];
    assert(near(moved.xMin, stood.xMin, 1.5) && near(moved.yMin, stood.yMin + 40 / k, 1.5), `the dragged line moved down the shown page by 40 px: ${JSON.stringify([stood, moved, 40 / k])}`);
    const link = pageOf(bytes).annots.find((a) => a['/Subtype'] === '/Link');
    assert(link, 'the link is saved');
    const r = rectOf(link);
    assert(near(r.left, LINE.x, 2) && r.bottom < LINE.baseline + 2 && r.top > LINE.baseline + 12 && r.right > LINE.x + 150, `the link covers the line in page space: ${JSON.stringify(r)}`);
    await page.close();
  });
}
