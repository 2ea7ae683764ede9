// Screen tests of the text editor's select mode (no tool): dragging lines, snapping, the single
// selection's handle and "Remove this text", box selection over empty space, and undo and redo of
// text edits, on a real PDF made here in the real PDF engine. What Apply hands over is read with
// pdftotext. Registered by run.mjs.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, PDFName, StandardFonts, rgb } from 'pdf-lib';
import { openPdfEditTab } from './pdfEditorPage.mjs';

const DOC = '/home/u/Docs/agenda.pdf';
const PAGE_W = 595;
const PAGE_H = 842;

// Baselines in PDF points; every line starts with a word of its own, which names it in pdftotext.
const LINES = [
  ['Agenda of the spring meeting', 60, 780, 20],
  ['Opening words', 60, 730, 14],
  ['Reports of the year', 60, 705, 14],
  ['Any other business', 60, 680, 14],
  ['Room one', 420, 650, 14],
  ['Reserve a seat now', 60, 610, 14],
  ['Rota for the day', 240, 587, 14],
];

/** The agenda, with a filled square mark to the right of the lines when asked. */
async function agenda({ mark = false } = {}) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([PAGE_W, PAGE_H]);
  for (const [text, x, y, size] of LINES) page.drawText(text, { x, y, size, font, color: rgb(0, 0, 0) });
  if (mark) {
    const square = doc.context.obj({ Type: 'Annot', Subtype: 'Square', Rect: [420, 690, 500, 740], C: [0.9, 0.2, 0.2], IC: [1, 0.85, 0.3], Border: [0, 0, 2], F: 4 });
    page.node.set(PDFName.of('Annots'), doc.context.obj([doc.context.register(square)]));
  }
  return Array.from(await doc.save());
}

function written(bytes, args) {
  const dir = mkdtempSync(join(tmpdir(), 'pdftext-select-'));
  writeFileSync(join(dir, 'out.pdf'), Uint8Array.from(bytes));
  return execFileSync('pdftotext', [...args, join(dir, 'out.pdf'), '-'], { encoding: 'utf8' });
}

/** The first word of every line in pdftotext -bbox, by that word: its box in points from the top left. */
function firstWords(bytes) {
  const words = {};
  for (const m of written(bytes, ['-bbox']).matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)) {
    const [, xMin, yMin, xMax, yMax, word] = m;
    words[word] ??= { xMin: +xMin, yMin: +yMin, xMax: +xMax, yMax: +yMax };
  }
  return words;
}

/** Where the fixture put a line's first word: x of its origin and the top-left y of its baseline. */
const original = (word) => {
  const [, x, y] = LINES.find(([t]) => t.startsWith(`${word} `));
  return { x, base: PAGE_H - y };
};

const near = (a, b, tolerance) => Math.abs(a - b) <= tolerance;

export default function register({ test, context, base, fakeBridge, outDir, assert, until }) {
  async function openSelect(opts) {
    const { page, dialog, sheet } = await openPdfEditTab({ context, base, fakeBridge, name: '__pt', doc: DOC, bytes: await agenda(opts), pageTimeout: 60000 });
    await page.getByRole('button', { name: 'Edit text: Opening words' }).waitFor({ timeout: 60000 });
    await page.getByRole('button', { name: 'Select', exact: true }).click();
    await line(page, 'Opening words').waitFor();
    const s = await sheet.boundingBox();
    return { page, dialog, sheet: s, scale: s.width / PAGE_W };
  }

  const line = (page, text) => page.getByRole('button', { name: `Move text: ${text}`, exact: true });

  /** A line's box on screen now, or null while it is not there. */
  const boxNow = (page, text) =>
    page.evaluate((t) => {
      const el = [...document.querySelectorAll('.pw-text__drag')].find((e) => e.getAttribute('aria-label') === `Move text: ${t}`);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { x: r.left, y: r.top, width: r.width, height: r.height };
    }, text);

  /** Waits until the line stands about (dx, dy) screen pixels from `from`. */
  const waitAt = (page, text, from, dx, dy) =>
    page.waitForFunction(
      ({ t, x, y }) => {
        const el = [...document.querySelectorAll('.pw-text__drag')].find((e) => e.getAttribute('aria-label') === `Move text: ${t}`);
        const r = el?.getBoundingClientRect();
        return !!r && Math.abs(r.left - x) < 4 && Math.abs(r.top - y) < 4;
      },
      { t: text, x: from.x + dx, y: from.y + dy },
      { timeout: 60000 },
    );

  const pressed = async (page, text) => (await line(page, text).getAttribute('aria-pressed')) === 'true';

  /** Presses at `from`, moves to `to` in a few steps of a pixel or more, and holds there (the caller releases). */
  async function hold(page, from, to) {
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    const steps = Math.max(1, Math.min(6, Math.floor(Math.hypot(to.x - from.x, to.y - from.y))));
    await page.mouse.move(to.x, to.y, { steps });
  }

  async function dragBy(page, b, dx, dy) {
    const from = { x: b.x + Math.min(20, b.width / 2), y: b.y + b.height / 2 };
    await hold(page, from, { x: from.x + dx, y: from.y + dy });
    await page.mouse.up();
  }

  /** The viewer's own text selection draws rectangles under a multiply blend: none should show. */
  const viewerSelection = (page) => page.evaluate(() => [...document.querySelectorAll('.pw-annot__page div')].filter((d) => d.style.mixBlendMode === 'multiply' && d.children.length > 0).length);
  /** The viewer's own box selection (off in this editor) would draw a dashed box above everything. */
  const viewerBox = (page) => page.evaluate(() => [...document.querySelectorAll('.pw-annot__page div')].filter((d) => d.style.zIndex === '1000' && d.style.borderStyle === 'dashed').length);

  async function apply(page, dialog) {
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached', timeout: 60000 });
    await page.waitForFunction(() => Array.isArray(window.__pt.written));
    return page.evaluate(() => window.__pt.written);
  }

  test('pdf text: in select mode a dragged line moves, a selected line takes the others along, and under 3 px nothing moves', async () => {
    const { page, dialog, scale } = await openSelect();
    const hint = await page.getByTestId('annotator-hint').textContent();
    assert(hint.startsWith('Drag any line of text to move it.'), `hint: ${hint}`);
    const undo = page.getByRole('button', { name: 'Undo', exact: true });

    // 2 px is a click: it selects the line and writes nothing.
    const opening = await boxNow(page, 'Opening words');
    await dragBy(page, opening, 2, 0);
    await page.waitForFunction(() => !!document.querySelector('.pw-text__drag[aria-pressed="true"]'));
    assert(await pressed(page, 'Opening words'), 'the short drag selected the line');
    assert(await undo.isDisabled(), 'a 2 px drag made no edit');
    assert((await boxNow(page, 'Opening words')).x === opening.x, 'and the line stayed');

    // A line that is not selected moves alone; the viewer selects no text meanwhile.
    const any = await boxNow(page, 'Any other business');
    await hold(page, { x: any.x + 20, y: any.y + any.height / 2 }, { x: any.x + 120, y: any.y + any.height / 2 + 40 });
    await waitAt(page, 'Any other business', any, 100, 40);
    assert((await viewerSelection(page)) === 0, 'the viewer selected text under the drag');
    await page.mouse.up();
    await waitAt(page, 'Any other business', any, 100, 40);
    assert(await pressed(page, 'Opening words'), 'moving another line leaves the selection');

    // With two lines selected, dragging one moves both by the same distance.
    const reports = await boxNow(page, 'Reports of the year');
    await page.keyboard.down('Shift');
    await line(page, 'Reports of the year').click();
    await page.keyboard.up('Shift');
    assert(await pressed(page, 'Reports of the year'), 'Shift-click adds the line');
    assert((await page.getByRole('button', { name: 'Remove this text' }).count()) === 0, 'two selected lines offer no removal');
    await dragBy(page, reports, 150, -20);
    await waitAt(page, 'Reports of the year', reports, 150, -20);
    await waitAt(page, 'Opening words', opening, 150, -20);
    await page.screenshot({ path: join(outDir, 'pdf-text-select-moved.png') });

    const w = firstWords(await apply(page, dialog));
    // Heights against a line of the same size that stayed.
    const moved = (word, dx, dy) => {
      const o = original(word);
      const got = { dx: w[word].xMin - o.x, dy: w[word].yMax - w.Room.yMax - (o.base - original('Room').base) };
      assert(near(got.dx, dx / scale, 1) && near(got.dy, dy / scale, 1), `${word} moved by ${JSON.stringify(got)} points, not ${dx / scale}, ${dy / scale}`);
      return got;
    };
    assert(near(w.Agenda.xMin, 60, 0.01), `the title stayed: ${JSON.stringify(w.Agenda)}`);
    moved('Any', 100, 40);
    const a = moved('Opening', 150, -20);
    const b = moved('Reports', 150, -20);
    assert(near(a.dx, b.dx, 0.01) && near(a.dy, b.dy, 0.01), `the two selected lines moved alike: ${JSON.stringify([a, b])}`);
    await page.close();
  });

  test('pdf text: a dragged line snaps to another line\'s left edge and baseline within 5 px, and the guides show it', async () => {
    const { page, dialog } = await openSelect();
    // To the left edge of one line and the baseline of another (whose tops sit as high above it).
    const room = await boxNow(page, 'Room one');
    const rota = await boxNow(page, 'Rota for the day');
    const seat = await boxNow(page, 'Reserve a seat now');

    const from = { x: seat.x + 20, y: seat.y + seat.height / 2 };
    await hold(page, from, { x: from.x + rota.x - seat.x + 4, y: from.y + room.y - seat.y + 3 });
    // Moves render a frame or more later: the guides can show for a move before the last.
    await until(
      () => boxNow(page, 'Reserve a seat now'),
      (held) => held && near(held.x, rota.x, 0.75) && near(held.y, room.y, 0.75),
      (held) => `the held line sits on the guides: ${JSON.stringify(held)}, ${rota.x}, ${room.y}`,
    );
    const guides = await page.evaluate(() => ({
      snapped: document.querySelectorAll('.pw-text__guides line.is-snapped').length,
      candidates: document.querySelectorAll('.pw-text__guides line.is-candidate').length,
    }));
    assert(guides.snapped === 2 && guides.candidates > 4, `guides: ${JSON.stringify(guides)}`);
    await page.screenshot({ path: join(outDir, 'pdf-text-snap.png') });
    await page.mouse.up();
    await page.locator('.pw-text__guides').waitFor({ state: 'detached' }).catch(() => assert(false, 'the guides go with the release'));
    await waitAt(page, 'Reserve a seat now', seat, rota.x - seat.x, room.y - seat.y);

    // Unsnapped, the line would stand about 2 points off either way.
    const w = firstWords(await apply(page, dialog));
    assert(near(w.Reserve.xMin, w.Rota.xMin, 0.35), `left edges: ${w.Reserve.xMin} vs ${w.Rota.xMin}`);
    assert(near(w.Reserve.yMax, w.Room.yMax, 0.35), `baselines: ${w.Reserve.yMax} vs ${w.Room.yMax}`);
    await page.close();
  });

  test('pdf text: a single selected line resizes from its handle, and "Remove this text" deletes one', async () => {
    const { page, dialog } = await openSelect();
    await line(page, 'Opening words').click();
    const handle = page.getByRole('button', { name: 'Drag to resize text' });
    await handle.waitFor();
    const opening = await boxNow(page, 'Opening words');
    const h = await handle.boundingBox();
    // Half the line's width again: 14 pt becomes 21 pt.
    await hold(page, { x: h.x + h.width / 2, y: h.y + h.height / 2 }, { x: h.x + h.width / 2 + opening.width / 2, y: h.y + h.height / 2 });
    const size = page.locator('.pw-text__size');
    await size.waitFor();
    await until(() => size.textContent(), (label) => label === '21 pt', (label) => `size shown while dragging: ${label}`);
    await page.mouse.up();
    await page.waitForFunction(
      (width) => {
        const el = [...document.querySelectorAll('.pw-text__drag')].find((e) => e.getAttribute('aria-label') === 'Move text: Opening words');
        return el && el.getBoundingClientRect().width > width * 1.4;
      },
      opening.width,
      { timeout: 60000 },
    );

    await line(page, 'Reports of the year').click();
    await page.getByRole('button', { name: 'Remove this text' }).click();
    await line(page, 'Reports of the year').waitFor({ state: 'detached', timeout: 60000 });
    await page.screenshot({ path: join(outDir, 'pdf-text-resized-removed.png') });

    const bytes = await apply(page, dialog);
    const w = firstWords(bytes);
    const before = firstWords(await agenda());
    // Arimo has Helvetica's widths, so the word grows with the size alone.
    const ratio = (w.Opening.xMax - w.Opening.xMin) / (before.Opening.xMax - before.Opening.xMin);
    assert(near(ratio, 1.5, 0.01), `"Opening" is ${ratio} times as wide`);
    assert(near(w.Opening.xMin, 60, 0.01), `it keeps its place: ${w.Opening.xMin}`);
    const text = written(bytes, ['-layout']);
    assert(!/Reports/.test(text) && /Any other business/.test(text) && /Opening words/.test(text), `written: ${text}`);
    await page.close();
  });

  test('pdf text: undoing two text edits and redoing one leaves exactly the first', async () => {
    const { page, dialog } = await openSelect();
    // Edit 1: a line retyped in the text tool, which goes into the viewer on leaving the tool.
    await page.getByRole('button', { name: 'Edit text', exact: true }).click();
    await page.getByRole('button', { name: 'Edit text: Opening words' }).click();
    await page.getByRole('textbox', { name: 'Text' }).waitFor();
    await page.keyboard.press('Control+a');
    await page.keyboard.type('Opening address');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByRole('button', { name: 'Edit text: Opening address' }).waitFor();
    await page.getByRole('button', { name: 'Select', exact: true }).click();
    const undo = page.getByRole('button', { name: 'Undo', exact: true });
    // Undo and redo wait while the text goes into the viewer (and so would a drag).
    const ready = (button) => page.waitForFunction((name) => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === name && !b.disabled), button, { timeout: 60000 });
    await ready('Undo');
    // Edit 2: a line moved in select mode.
    await line(page, 'Any other business').waitFor();
    const any = await boxNow(page, 'Any other business');
    await dragBy(page, any, 80, 60);
    await waitAt(page, 'Any other business', any, 80, 60);

    await undo.click();
    await waitAt(page, 'Any other business', any, 0, 0);
    await ready('Undo');
    await page.keyboard.press('Control+z');
    await line(page, 'Opening words').waitFor({ timeout: 60000 });
    await ready('Redo');
    assert(await undo.isDisabled(), 'nothing left to undo');
    await page.keyboard.press('Control+Shift+z');
    await line(page, 'Opening address').waitFor({ timeout: 60000 });
    await ready('Redo');
    assert(await undo.isEnabled(), 'the retyping is back to undo');
    assert(near((await boxNow(page, 'Any other business')).y, any.y, 1), 'the move stays undone');

    const bytes = await apply(page, dialog);
    const text = written(bytes, ['-layout']);
    assert(/Opening address/.test(text) && !/Opening words/.test(text), `the retyped line: ${text}`);
    const w = firstWords(bytes);
    const o = original('Any');
    assert(near(w.Any.xMin, o.x, 0.01) && near(w.Any.yMax - w.Reports.yMax, 25, 0.01), `the moved line is back: ${JSON.stringify(w.Any)}`);
    await page.close();
  });

  test('pdf text: a drag over empty space selects the lines it touches, Shift adds, and a click on a mark still selects the mark', async () => {
    const { page, dialog, sheet } = await openSelect({ mark: true });
    const opening = await boxNow(page, 'Opening words');
    const reports = await boxNow(page, 'Reports of the year');
    const any = await boxNow(page, 'Any other business');
    const room = await boxNow(page, 'Room one');

    // From the margin above and left of the lines to a point inside the second one.
    await hold(page, { x: sheet.x + 20, y: opening.y - 8 }, { x: reports.x + 10, y: reports.y + reports.height - 2 });
    // Moves are drawn on the next frame: wait for the band, which comes with the selection it makes.
    await page.locator('.pw-text__band').waitFor();
    const touched = async () => [await pressed(page, 'Opening words'), await pressed(page, 'Reports of the year'), await pressed(page, 'Any other business')];
    await until(touched, (p) => p.join() === 'true,true,false', (p) => `the touched lines show as selected (opening, reports, any): ${p}`);
    assert((await viewerSelection(page)) === 0 && (await viewerBox(page)) === 0, 'the viewer selected no text and drew no box of its own');
    await page.screenshot({ path: join(outDir, 'pdf-text-band.png') });
    await page.mouse.up();
    await page.locator('.pw-text__band').waitFor({ state: 'detached' }).catch(() => assert(false, 'the band goes with the release'));
    assert((await pressed(page, 'Opening words')) && (await pressed(page, 'Reports of the year')) && !(await pressed(page, 'Room one')), 'two lines selected');

    // With Shift, a drag of 3 px that ends on a line selects nothing more; a longer one adds what it touches.
    await page.keyboard.down('Shift');
    await hold(page, { x: any.x - 3, y: any.y + any.height / 2 }, { x: any.x, y: any.y + any.height / 2 });
    await page.mouse.up();
    assert(!(await pressed(page, 'Any other business')) && (await pressed(page, 'Opening words')), 'a 3 px drag selects nothing');
    await hold(page, { x: room.x + room.width + 30, y: room.y - 10 }, { x: room.x + room.width - 10, y: room.y + 5 });
    await page.mouse.up();
    await page.keyboard.up('Shift');
    const three = async () => [await pressed(page, 'Room one'), await pressed(page, 'Opening words'), await pressed(page, 'Reports of the year')];
    await until(three, (p) => p.every(Boolean), (p) => `Shift added the line to the selection (room, opening, reports): ${p}`);

    // A click on the mark selects the mark, and dragging it draws no band.
    const mark = { x: sheet.x + 460 * (sheet.width / PAGE_W), y: sheet.y + (PAGE_H - 715) * (sheet.width / PAGE_W) };
    await page.mouse.click(mark.x, mark.y);
    await page.getByRole('button', { name: 'Delete', exact: true }).waitFor();
    assert((await pressed(page, 'Room one')) && (await pressed(page, 'Opening words')), 'the lines stay selected');
    await hold(page, mark, { x: mark.x + 30, y: mark.y + 20 });
    assert((await page.locator('.pw-text__band').count()) === 0, 'no band over a mark');
    await page.mouse.up();

    // Dragging one selected line moves the three (measured again: the selected mark's rows above
    // the page move it down).
    const before = await Promise.all(['Opening words', 'Reports of the year', 'Room one', 'Any other business'].map((t) => boxNow(page, t)));
    await dragBy(page, before[1], 90, 120);
    for (const [i, text] of ['Opening words', 'Reports of the year', 'Room one'].entries()) await waitAt(page, text, before[i], 90, 120);
    const still = await boxNow(page, 'Any other business');
    assert(near(still.x, before[3].x, 0.5) && near(still.y, before[3].y, 0.5), 'the unselected line stays');

    const w = firstWords(await apply(page, dialog));
    const shift = (word) => w[word].xMin - original(word).x;
    assert(near(shift('Opening'), shift('Reports'), 0.01) && near(shift('Opening'), shift('Room'), 0.01) && shift('Opening') > 30, `moved alike: ${shift('Opening')}, ${shift('Reports')}, ${shift('Room')}`);
    assert(near(w.Any.xMin, 60, 0.01), `the unselected line stayed: ${w.Any.xMin}`);
    await page.close();
  });
}
