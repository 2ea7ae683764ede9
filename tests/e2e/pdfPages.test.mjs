// The document editor in the real application: a real 17-page PDF with pages 3 and 1 swapped by
// dragging, page 2 turned, a camera JPEG added as a page and a title set converts to a PDF that
// pdfinfo and pdftotext read back; a 200-page PDF opens in the grid and scrolls without every page
// being rendered.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { addJpegToGrid, clickLabelled, freshHome, run, screenshot, session, startInHome, stopApp, toolOutput, until } from './harness.mjs';

const PW = 'window.__PW__';
// The manual shared-mime-info ships as a PDF: real text over many pages.
const MIME_GUIDE = path.join('/usr/share/doc/shared-mime-info', fs.readdirSync('/usr/share/doc/shared-mime-info').find((n) => n.endsWith('.pdf')));
const PHOTO = '/usr/share/doc/opencv-doc/examples/data/leuvenA.jpg';

const tool = (cmd, args) => toolOutput(cmd, args).trim();
const info = (pdf, n) => tool('pdfinfo', n ? ['-f', String(n), '-l', String(n), pdf] : [pdf]);
const pages = (pdf) => Number(/^Pages:\s+(\d+)/m.exec(info(pdf))[1]);
const rotation = (pdf, n) => Number(new RegExp(`^Page\\s+${n} rot:\\s+(\\d+)`, 'm').exec(info(pdf, n))[1]);
/** Whether a page shows wider than tall: its box, turned by its rotation. */
const landscape = (pdf, n) => {
  const [w, h] = new RegExp(`^Page\\s+${n} size:\\s+([\\d.]+) x ([\\d.]+)`, 'm').exec(info(pdf, n)).slice(1, 3).map(Number);
  return (w > h) !== (rotation(pdf, n) % 180 === 90);
};
const pageText = (pdf, n) => tool('pdftotext', ['-f', String(n), '-l', String(n), pdf, '-']).replace(/\s+/g, ' ').trim();

const click = clickLabelled;

const tileOrder = () => run(`return [...document.querySelectorAll('[data-testid=page-tile]')].map((t) => Number(t.dataset.page))`);
const centreOf = (selector, index) =>
  run(`const el = document.querySelectorAll(arguments[0])[arguments[1]]; const r = el.getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }`, selector, index);

/** A mouse drag from the handle of the tile at `from` to the tile at `to`, with a rest before letting go. */
async function drag(from, to) {
  const a = await centreOf('[data-testid=page-tile] [aria-label="Drag to reorder"]', from);
  const b = await centreOf('[data-testid=page-tile]', to);
  const target = await run(`return document.querySelectorAll('[data-testid=page-tile]')[arguments[0]].dataset.id`, to);
  const move = (p, duration = 50) => ({ type: 'pointerMove', x: p.x, y: p.y, origin: 'viewport', duration });
  const pointer = (actions) => session('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  await pointer([move(a, 0), { type: 'pointerDown', button: 0 }, move({ x: a.x + 10, y: a.y }), move({ x: (a.x + b.x) / 2 | 0, y: b.y }, 150), move(b, 150)]);
  // The drop goes where the grid last rendered the tile over, which its live region announces.
  await until(
    () => run(`return [...document.querySelectorAll('[id^=DndLiveRegion]')].some((r) => r.textContent.endsWith('over droppable area ' + arguments[0] + '.'))`, target),
    `tile ${from} held over tile ${to}`,
  );
  await pointer([{ type: 'pointerUp', button: 0 }]);
  await session('DELETE', '/actions');
}

/** Types into a React text field by its label, as input events. */
const typeInto = (label, value) =>
  run(`const el = [...document.querySelectorAll('label')].find((l) => l.textContent.trim().startsWith(arguments[0]))?.querySelector('input');
    if (!el) return false;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, arguments[1]);
    el.dispatchEvent(new Event('input', { bubbles: true }));
    return true;`, label, value);

export default async function pdfPages({ test, eq, ok }) {
  await stopApp();
  const h = freshHome('pdfpages', ['Documents'], { welcomeComplete: true, setupComplete: true, wheelIntroComplete: true, walkthroughComplete: true, whatsNewSeen: '1.8.0' });
  const doc = path.join(h, 'Documents', 'mime guide.pdf');
  fs.copyFileSync(MIME_GUIDE, doc);
  const photo = path.join(h, 'Documents', 'leuven.jpg');
  fs.copyFileSync(PHOTO, photo);
  const big = path.join(h, 'Documents', 'long.pdf');
  // 200 pages of real text: the guide twelve times over, cut at 200.
  tool('qpdf', ['--empty', '--pages', ...Array(12).fill(MIME_GUIDE), '--', path.join(h, 'tmp', 'twelve.pdf')]);
  tool('qpdf', ['--empty', '--pages', path.join(h, 'tmp', 'twelve.pdf'), '1-200', '--', big]);
  await startInHome(h);

  await test('a 200-page PDF opens in the grid and scrolls without every page being rendered', async () => {
    await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, big);
    await until(() => run(`return [...document.querySelectorAll('[data-testid=staged-files] *')].some((e) => e.textContent === 'long.pdf')`), 'the long PDF staged', 20000);
    // Every page picture drawn from here on, by page; a tile asks the back end once per page.
    await run(`window.__drawn = new Set();
      new MutationObserver((records) => { for (const r of records) for (const n of r.addedNodes) if (n.nodeName === 'CANVAS') window.__drawn.add(n.closest('[data-testid=page-tile]')?.dataset.page); })
        .observe(document.body, { childList: true, subtree: true });`);
    await click('button', 'Edit document', 'the input card’s edit button');
    // A PDF whose bytes are in the page opens on its "Edit" tab; the page grid is "Merge".
    await click('[role=tab]', 'Merge');
    await until(() => run(`return !!document.querySelector('[data-testid=page-grid-virtual]')`), 'the virtualised grid', 30000);
    eq(await run(`return document.querySelector('[data-testid=page-count]').textContent`), '200 pages', 'the count');
    await until(() => run(`return document.querySelectorAll('[data-testid=page-tile] canvas').length >= 5`), 'the first rows drawn', 30000);
    const atTop = await run('return window.__drawn.size');
    await run(`const g = document.querySelector('[data-testid=page-grid]'); g.scrollTop = g.scrollHeight / 2;`);
    await until(() => run(`return [...document.querySelectorAll('[data-testid=page-tile]')].some((t) => Number(t.dataset.page) > 90 && t.querySelector('canvas'))`), 'the middle pages drawn', 30000);
    await screenshot('pdf-pages-200.png');
    const afterScroll = await run('return window.__drawn.size');
    const drawn = await run('return [...window.__drawn].map(Number)');
    ok(atTop > 0 && atTop < 60, `${atTop} pages rendered at the top`);
    ok(afterScroll > atTop && afterScroll < 120, `${afterScroll} pages rendered after scrolling half way, of 200`);
    ok(!drawn.some((p) => p > 60 && p < 80) && !drawn.includes(200), `the pages between and below were never rendered: ${drawn}`);
    eq(await run(`return document.querySelectorAll('[data-testid=page-tile]').length < 80`), true, 'only the rows near the view are built');
    await click('button', 'Cancel');
    await click('button', 'Remove file');
    await until(() => run(`return !!document.querySelector('[data-testid=layout-empty]')`), 'the staging empty again');
  });

  await test('pages 3 and 1 swapped, page 2 turned, a JPEG added and a title set convert into one PDF', async () => {
    const count = pages(MIME_GUIDE);
    await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, doc);
    await click('button', 'Edit document', 'the input card’s edit button');
    // A PDF whose bytes are in the page opens on its "Edit" tab; the page grid is "Merge".
    await click('[role=tab]', 'Merge');
    await until(() => run(`return document.querySelectorAll('[data-testid=page-tile] canvas').length >= 5`), 'the first pages drawn', 30000);
    await drag(0, 2);
    await until(async () => (await tileOrder()).slice(0, 3).join() === '2,3,1', 'page 1 dragged after page 3').catch(async (e) => {
      throw new Error(`${e.message}: ${await tileOrder()}`);
    });
    await drag(1, 0);
    await until(async () => (await tileOrder()).slice(0, 3).join() === '3,2,1', 'page 3 dragged to the front').catch(async (e) => {
      throw new Error(`${e.message}: ${await tileOrder()}`);
    });
    await run(`document.querySelector('[data-testid=page-tile][data-page="2"] [aria-label="Rotate right"]').click()`);
    await until(() => run(`return document.querySelector('[data-testid=page-tile][data-page="2"] canvas')?.dataset.drawn === '90'`), 'page 2 drawn turned');
    await addJpegToGrid(photo);
    await screenshot('pdf-pages-edited.png');
    await click('[role=tab]', 'Metadata');
    ok(await typeInto('Title', 'Swapped and turned'), 'the title field');
    await click('button', 'Apply');
    await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit document"]')`), 'the editor closed', 30000);

    await click('[data-testid=output-picker] button', 'PDF', 'the PDF format');
    await click('[data-testid=primary-button]', 'Convert');
    await until(() => run(`return !!document.querySelector('section[aria-label=Result]')`), 'the result card', 120000);
    const outputs = fs.readdirSync(path.join(h, 'Documents')).filter((n) => n.endsWith('.pdf') && !['mime guide.pdf', 'long.pdf'].includes(n));
    eq(outputs.length, 1, `one output beside the original: ${outputs}`);
    const out = path.join(h, 'Documents', outputs[0]);
    eq(pages(out), count + 1, 'every page and the photo');
    eq(pageText(out, 1), pageText(MIME_GUIDE, 3), 'the first page is the original’s third');
    eq(pageText(out, 3), pageText(MIME_GUIDE, 1), 'the third is the original’s first');
    // A turned page reads in another order; its words are the same.
    const words = (t) => t.split(' ').sort().join(' ');
    eq(words(pageText(out, 2)), words(pageText(MIME_GUIDE, 2)), 'the second stays');
    // Ghostscript's title step bakes the turn into the page, so the page shows turned whatever its /Rotate.
    eq([landscape(out, 1), landscape(out, 2), landscape(out, 3)], [false, true, false], 'only page 2 shows turned');
    eq(pageText(out, count + 1), '', 'the last page is the photo');
    eq(/^Title:\s+(.*)$/m.exec(info(out))?.[1], 'Swapped and turned', 'the title');
    eq(pages(doc), count, 'the original is untouched');
  });

  await test('a page deleted in the grid leaves the Split tab counting the pages the grid shows, and a range set before it ends at the new last page', async () => {
    const count = pages(MIME_GUIDE);
    await click('button', 'Remove file');
    await until(() => run(`return !!document.querySelector('[data-testid=layout-empty]')`), 'the staging empty again');
    await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, doc);
    await click('button', 'Edit document', 'the input card’s edit button');
    // The panel shows once the page count is read.
    const splitText = () => run(`return document.querySelector('[data-testid=split-text]')?.textContent ?? null`);
    const splitFields = () => run(`return [...document.querySelectorAll('[data-testid=split-panel] input')].map((i) => i.value).join()`);
    // From page 2 to the end, set before the grid is touched.
    await click('[role=tab]', 'Split');
    await until(async () => (await splitText()) === `${count} of ${count} pages`, 'the whole document at first');
    ok(await typeInto('Start', '2'), 'the start field');
    await until(async () => (await splitText()) === `${count - 1} of ${count} pages`, 'from page 2');
    await click('[role=tab]', 'Merge');
    await until(() => run(`return document.querySelectorAll('[data-testid=page-tile]').length === arguments[0]`, count), 'every page in the grid', 30000);
    // The tile's own "Delete", clicked with the pointer.
    const del = await centreOf('[data-testid=page-tile][data-page="2"] [aria-label="Delete"]', 0);
    await session('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', ...del, origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] });
    await session('DELETE', '/actions');
    await until(async () => (await run(`return document.querySelector('[data-testid=page-count]').textContent`)) === `${count - 1} pages`, 'the grid one page shorter');
    await click('[role=tab]', 'Split');
    eq(await splitText(), `${count - 2} of ${count - 1} pages`, 'the Split tab counts what the grid shows');
    eq(await splitFields(), `2,${count - 1}`, 'the range ends at the last page there is');
    await screenshot('pdf-pages-split-after-delete.png');
    await click('button', 'Apply');
    await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit document"]')`), 'the editor closed', 30000);
    const before = new Set(fs.readdirSync(path.join(h, 'Documents')));
    await click('[data-testid=output-picker] button', 'PDF', 'the PDF format');
    await click('[data-testid=primary-button]', 'Convert');
    const outcome = await until(() => run(`return document.querySelector('section[aria-label=Result]') ? 'done' : [...document.querySelectorAll('[role=alert]')].map((e) => e.textContent).find((t) => /failed/i.test(t)) ?? null`), 'the conversion', 120000);
    eq(outcome, 'done', 'the conversion finished');
    const [made] = fs.readdirSync(path.join(h, 'Documents')).filter((n) => n.endsWith('.pdf') && !before.has(n));
    const out = path.join(h, 'Documents', made);
    tool('qpdf', ['--check', out]);
    // Pages 2 to the end of the grid, which lost the original's page 2: the original's 3 to its last.
    eq(pages(out), count - 2, 'the pages of the range');
    eq([pageText(out, 1), pageText(out, count - 2)], [pageText(MIME_GUIDE, 3), pageText(MIME_GUIDE, count)], 'counted in the edited document');
  });

  await stopApp();
}
