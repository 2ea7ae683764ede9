// Screen tests of pages that their /Rotate turns: shown turned as other readers show them, while what
// is drawn, placed or retyped on them lands on the content beneath in page space. Fixtures are turned
// with qpdf; what the editor hands back is read with qpdf and pdftotext. Registered by run.mjs.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, StandardFonts, rgb } from 'pdf-lib';
import { handFile, handPicture, keepFileChooserShut, openPdfEditTab } from './pdfEditorPage.mjs';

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

/** Page 1 rendered by pdftoppm at one pixel per point, turned as its /Rotate says: { width, height, rgba }. */
function rendered(bytes) {
  const { dir, file } = temp(bytes);
  execFileSync('pdftoppm', ['-r', '72', '-f', '1', '-l', '1', '-singlefile', file, join(dir, 'out')]);
  const ppm = readFileSync(join(dir, 'out.ppm'));
  const head = /^P6\s+(\d+)\s+(\d+)\s+\d+\s/.exec(ppm.subarray(0, 40).toString('latin1'));
  const [width, height] = [Number(head[1]), Number(head[2])];
  const rgb = ppm.subarray(head[0].length);
  const rgba = Buffer.alloc(width * height * 4);
  for (let i = 0; i < width * height; i++) rgb.copy(rgba, i * 4, i * 3, i * 3 + 3);
  return { width, height, rgba };
}

/**
 * What changed between two pictures of the shown page inside a window (its pixels): the box of the
 * changed pixels, and the middle of those that turned blue, or null where nothing changed.
 */
function inkIn(before, after, win) {
  let box = null;
  let blue = { n: 0, x: 0, y: 0 };
  for (let y = Math.max(0, Math.round(win.y0)); y < Math.min(after.height, Math.round(win.y1)); y++)
    for (let x = Math.max(0, Math.round(win.x0)); x < Math.min(after.width, Math.round(win.x1)); x++) {
      const i = (y * after.width + x) * 4;
      const [r, g, b] = [after.rgba[i], after.rgba[i + 1], after.rgba[i + 2]];
      if (Math.abs(r - before.rgba[i]) + Math.abs(g - before.rgba[i + 1]) + Math.abs(b - before.rgba[i + 2]) < 90) continue;
      box = box ? { x0: Math.min(box.x0, x), y0: Math.min(box.y0, y), x1: Math.max(box.x1, x + 1), y1: Math.max(box.y1, y + 1) } : { x0: x, y0: y, x1: x + 1, y1: y + 1 };
      if (b > 150 && r < 100) blue = { n: blue.n + 1, x: blue.x + x, y: blue.y + y };
    }
  return box && { ...box, width: box.x1 - box.x0, height: box.y1 - box.y0, blue: blue.n ? { x: blue.x / blue.n, y: blue.y / blue.n } : null };
}

export default function register({ test, context, base, fakeBridge, outDir, assert, until }) {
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
    await page.getByRole('button', { name: `Edit text: ${LINE.text}` }).waitFor({ timeout: 30000 });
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

  /** The shown page as the screen has it now, from a screenshot kept at `path`: { width, height, rgba }, a pixel a screen pixel. */
  /**
   * Once the placed stamps have drawn, with nothing selected (the frame round the last one stays
   * out of the picture): the point mapping, the scale, the sheet's box and its pixels on screen.
   */
  async function stampsShown({ page, sheet, at, mapping }, name) {
    await page.keyboard.press('Escape');
    await page.locator('.pw-annot__mini-delete').waitFor({ state: 'detached' });
    await page.waitForFunction(() => [...document.querySelectorAll('.pw-annot__marks img')].every((img) => img.complete && img.naturalWidth > 0));
    const onScreen = await mapping();
    const { k } = await at(0, 0);
    const sheetBox = await sheet.boundingBox();
    const shown = await onScreenPixels(page, sheet, join(outDir, name));
    return { onScreen, k, sheetBox, shown };
  }

  async function onScreenPixels(page, sheet, path) {
    await page.screenshot({ path });
    const box = await sheet.boundingBox();
    const { width, height, data } = await page.evaluate(
      async ([b64, box]) => {
        const img = new Image();
        img.src = `data:image/png;base64,${b64}`;
        await img.decode();
        const c = document.createElement('canvas');
        [c.width, c.height] = [Math.round(box.width), Math.round(box.height)];
        const g = c.getContext('2d');
        g.drawImage(img, -Math.round(box.x), -Math.round(box.y));
        const bytes = g.getImageData(0, 0, c.width, c.height).data;
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return { width: c.width, height: c.height, data: btoa(text) };
      },
      [readFileSync(path).toString('base64'), box],
    );
    return { width, height, rgba: Buffer.from(data, 'base64') };
  }

  // A drawn, a typed and an uploaded signature, each at its own spot (page points). The picture is red
  // with a blue top-left quarter, so that a turned or mirrored copy shows.
  const PICTURE = { width: 80, height: 40 };
  const SIGNED = [
    { kind: 'drawn', at: [150, 250] },
    { kind: 'typed', at: [300, 450] },
    { kind: 'picture', at: [450, 600] },
  ];

  for (const degrees of [90, 180, 270]) {
    test(`pdf rotate: on a page turned ${degrees}° a drawn, a typed and an uploaded signature show upright where they were placed, on screen and in other readers`, async () => {
      const { page, dialog, sheet, at, mapping } = await openEditor(degrees);
      const blank = await onScreenPixels(page, sheet, join(outDir, `pdf-rotate-signatures-${degrees}-before.png`));
      const original = rendered(await turned(degrees));
      await keepFileChooserShut(page);
      const stamps = () => page.evaluate(() => document.querySelectorAll('.pw-annot__page[data-page="1"] .pw-annot__marks img').length);
      for (const [i, s] of SIGNED.entries()) {
        await dialog.getByRole('button', { name: 'Signature or image' }).click();
        const sign = page.getByRole('dialog', { name: 'Your signature' });
        if (s.kind === 'drawn') {
          const pad = await sign.getByRole('img', { name: /^Signature pad/ }).boundingBox();
          await page.mouse.move(pad.x + 40, pad.y + 60);
          await page.mouse.down();
          for (let k = 1; k <= 8; k++) await page.mouse.move(pad.x + 40 + k * 50, pad.y + (k % 2 ? 100 : 60), { steps: 3 });
          await page.mouse.up();
        } else if (s.kind === 'typed') {
          await sign.getByRole('tab', { name: 'Type' }).click();
          await sign.getByRole('textbox', { name: 'Your name' }).fill('Ada Lovelace');
        }
        if (s.kind === 'picture') await sign.getByRole('button', { name: 'Upload' }).click();
        else await sign.getByRole('button', { name: 'Place signature' }).click();
        await sign.waitFor({ state: 'detached' });
        const spot = await at(...s.at);
        await page.mouse.click(spot.x, spot.y);
        if (s.kind === 'picture')
          await handPicture(page, { ...PICTURE, fills: [['#c03030', 0, 0, PICTURE.width, PICTURE.height], ['#2040e0', 0, 0, PICTURE.width / 2, PICTURE.height / 2]] });
        await until(stamps, (n) => n === i + 1, (n) => `${s.kind}: ${n} stamps show`);
      }
      const { onScreen, k, sheetBox, shown } = await stampsShown({ page, sheet, at, mapping }, `pdf-rotate-signatures-${degrees}.png`);

      /** A stamp's ink in a picture of the shown page, `scale` pixels to the point, in shown points. */
      const check = (where, before, after, scale) => {
        for (const s of SIGNED) {
          const p = onScreen(...s.at);
          const c = { x: (p.x - sheetBox.x) / k, y: (p.y - sheetBox.y) / k };
          const ink = inkIn(before, after, { x0: (c.x - 100) * scale, y0: (c.y - 60) * scale, x1: (c.x + 100) * scale, y1: (c.y + 60) * scale });
          const got = ink && { x: (ink.x0 + ink.width / 2) / scale, y: (ink.y0 + ink.height / 2) / scale, width: ink.width / scale, height: ink.height / scale };
          const say = `${where}, the ${s.kind} signature round ${JSON.stringify(c)}: ${JSON.stringify(got)}`;
          assert(got, `${say} shows`);
          assert(near(got.x, c.x, 12) && near(got.y, c.y, 12), `${say} is centred on the click`);
          if (s.kind === 'picture') {
            assert(near(got.width, PICTURE.width, 4) && near(got.height, PICTURE.height, 4), `${say} is as wide and tall as it was`);
            const blue = { x: ink.blue.x / scale, y: ink.blue.y / scale };
            assert(blue.x < got.x - PICTURE.width / 8 && blue.y < got.y - PICTURE.height / 8, `${say} has its blue quarter top left: ${JSON.stringify(blue)}`);
          } else assert(got.width > 130 && got.width <= 162 && got.height < got.width / 2.5, `${say} is 160 points wide and lies flat`);
        }
      };
      check('on screen', blank, shown, k);

      const bytes = await applied(page, dialog);
      const saved = pageOf(bytes);
      const marks = saved.annots.filter((a) => a['/Subtype'] === '/Stamp');
      assert(marks.length === 3, `three stamps are saved: ${JSON.stringify(saved.annots.map((a) => a['/Subtype']))}`);
      // In page space a quarter turn swaps the box's sides; its picture fills the box as drawn there.
      for (const m of marks) {
        const r = rectOf(m);
        const [across, up] = degrees === 180 ? [r.right - r.left, r.top - r.bottom] : [r.top - r.bottom, r.right - r.left];
        assert(across > up, `the stamp's box lies the shown page's way: ${JSON.stringify(r)}`);
        const form = saved.get(saved.get(m['/AP'])['/N']);
        const [a, b, c, d] = form['/Matrix'] ?? [1, 0, 0, 1];
        assert(near(a, 1, 1e-3) && near(b, 0, 1e-3) && near(c, 0, 1e-3) && near(d, 1, 1e-3), `the appearance is not turned or scaled again: ${JSON.stringify(form['/Matrix'])}`);
        const [x0, y0, x1, y1] = form['/BBox'];
        assert(near(Math.abs(x1 - x0), r.right - r.left, 0.5) && near(Math.abs(y1 - y0), r.top - r.bottom, 0.5), `the appearance's box is the stamp's: ${JSON.stringify([form['/BBox'], r])}`);
      }
      check('in pdftoppm', original, rendered(bytes), 1);
      await page.close();
    });
  }

  // A phone photo as the camera stores it: on its side, with an EXIF tag saying to turn it a quarter
  // clockwise. Upright it is the red picture above with its blue quarter top left.
  const sidewaysPhoto = () => {
    const dir = mkdtempSync(join(tmpdir(), 'pdfrotate-photo-'));
    const file = join(dir, 'photo.jpg');
    const { width: w, height: h } = PICTURE;
    execFileSync('convert', ['-size', `${w}x${h}`, 'xc:#c03030', '-fill', '#2040e0', '-draw', `rectangle 0,0 ${w / 2 - 1},${h / 2 - 1}`, '-rotate', '-90', '-quality', '95', file]);
    execFileSync('exiftool', ['-q', '-n', '-Orientation=6', '-overwrite_original', file]);
    return readFileSync(file);
  };
  const PHOTO_AT = [300, 450];

  for (const degrees of [0, 90]) {
    test(`pdf rotate: a phone photo stored on its side shows upright as its EXIF tag says, ${degrees ? `on a page turned ${degrees}°` : 'on an unturned page'}, on screen and in other readers`, async () => {
      const { page, dialog, sheet, at, mapping } = await openEditor(degrees);
      const blank = await onScreenPixels(page, sheet, join(outDir, `pdf-rotate-photo-${degrees}-before.png`));
      const original = rendered(await turned(degrees));
      await keepFileChooserShut(page);
      await dialog.getByRole('button', { name: 'Signature or image' }).click();
      const sign = page.getByRole('dialog', { name: 'Your signature' });
      await sign.getByRole('button', { name: 'Upload' }).click();
      await sign.waitFor({ state: 'detached' });
      const spot = await at(...PHOTO_AT);
      await page.mouse.click(spot.x, spot.y);
      await handFile(page, { bytes: sidewaysPhoto(), name: 'photo.jpg', type: 'image/jpeg' });
      await until(
        () => page.evaluate(() => document.querySelectorAll('.pw-annot__page[data-page="1"] .pw-annot__marks img').length),
        (n) => n === 1,
        (n) => `${n} stamps show`,
      );
      const { onScreen, k, sheetBox, shown } = await stampsShown({ page, sheet, at, mapping }, `pdf-rotate-photo-${degrees}.png`);

      const check = (where, before, after, scale) => {
        const p = onScreen(...PHOTO_AT);
        const c = { x: (p.x - sheetBox.x) / k, y: (p.y - sheetBox.y) / k };
        const ink = inkIn(before, after, { x0: (c.x - 100) * scale, y0: (c.y - 100) * scale, x1: (c.x + 100) * scale, y1: (c.y + 100) * scale });
        const got = ink && { x: (ink.x0 + ink.width / 2) / scale, y: (ink.y0 + ink.height / 2) / scale, width: ink.width / scale, height: ink.height / scale };
        const say = `${where}, the photo round ${JSON.stringify(c)}: ${JSON.stringify(got)}`;
        assert(got, `${say} shows`);
        assert(near(got.x, c.x, 12) && near(got.y, c.y, 12), `${say} is centred on the click`);
        assert(near(got.width, PICTURE.width, 4) && near(got.height, PICTURE.height, 4), `${say} lies the way other viewers show it`);
        const blue = ink.blue && { x: ink.blue.x / scale, y: ink.blue.y / scale };
        assert(blue && blue.x < got.x - PICTURE.width / 8 && blue.y < got.y - PICTURE.height / 8, `${say} has its blue quarter top left: ${JSON.stringify(blue)}`);
      };
      check('on screen', blank, shown, k);
      const bytes = await applied(page, dialog);
      assert(pageOf(bytes).annots.filter((a) => a['/Subtype'] === '/Stamp').length === 1, 'the photo is saved as a stamp');
      check('in pdftoppm', original, rendered(bytes), 1);
      await page.close();
    });
  }
}
