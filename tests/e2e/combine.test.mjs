// Combining in the real application: two real PDFs and a camera JPEG staged together and combined into
// one PDF (pages counted by pdfinfo, each source's text found in order by pdftotext), and three real
// pictures combined in a grid into one PNG that is staged and converted into Downloads.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { clickLabelled, combineThrough, firstRunDone, freshHome, run, screenshot, startInHome, stopApp, toolOutput, until } from './harness.mjs';

const PW = 'window.__PW__';
const MANUAL = '/usr/share/doc/libimage-exiftool-perl/html/MIE1.1-20070121.pdf';
// The manual shared-mime-info ships as a PDF: real text over many pages.
const MIME_GUIDE = path.join('/usr/share/doc/shared-mime-info', fs.readdirSync('/usr/share/doc/shared-mime-info').find((n) => n.endsWith('.pdf')));
const PHOTO = '/usr/share/doc/opencv-doc/examples/data/leuvenA.jpg';
const PLANT = '/usr/share/doc/opencv-doc/examples/alphamat/input_images/plant.jpg';
const BOX = '/usr/share/doc/opencv-doc/examples/data/box.png';

const tool = (cmd, args) => toolOutput(cmd, args).trim();
const pages = (pdf) => Number(/^Pages:\s+(\d+)/m.exec(tool('pdfinfo', [pdf]))[1]);
const pageText = (pdf, n) => tool('pdftotext', ['-f', String(n), '-l', String(n), '-layout', pdf, '-']).replace(/\s+/g, ' ').trim();
const pageSize = (pdf, n) => /Page\s+\d+ size:\s+([\d.]+) x ([\d.]+)/.exec(tool('pdfinfo', ['-f', String(n), '-l', String(n), pdf])).slice(1, 3).map(Number);
const pictureSize = (file) => tool('identify', ['-format', '%w %h', file]).split(' ').map(Number);

const click = clickLabelled;

/** Files under `dir` whose names match, searched a few levels down. */
function findFiles(dir, pattern, depth = 3) {
  if (depth < 0 || !fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    return e.isDirectory() ? findFiles(p, pattern, depth - 1) : pattern.test(e.name) ? [p] : [];
  });
}

export default async function combine({ test, eq, ok }) {
  await stopApp();

  const h = freshHome('combine', ['Documents', 'Pictures', 'Downloads'], { ...firstRunDone, walkthroughComplete: true, whatsNewSeen: '1.8.0' });
  const manual = path.join(h, 'Documents', 'mie manual.pdf');
  const guide = path.join(h, 'Documents', 'mime guide.pdf');
  const photo = path.join(h, 'Pictures', 'leuven.jpg');
  fs.copyFileSync(MANUAL, manual);
  fs.copyFileSync(MIME_GUIDE, guide);
  fs.copyFileSync(PHOTO, photo);

  // Laid out while the window is still hidden (0×0), the page is shown once it has said it is ready.
  await startInHome(h, ['--hold-splash']);

  await test('the tool rail laid out in the hidden window shows its labels once the window shows', async () => {
    const rail = await until(() => run(`const r = document.querySelector('[data-testid=tool-rail]'); return r && [innerWidth, innerHeight, r.dataset.collapsed]`), 'the rail in the hidden window');
    eq(rail, [0, 0, 'true'], 'the hidden window and its rail');
    await until(async () => (await run(`return ${PW}.invoke('test_release_splash')`)).ready, 'the page to report ready');
    await until(() => run(`return document.visibilityState === 'visible'`), 'the window to show');
    await until(() => run(`return innerWidth >= 1300 && document.querySelector('[data-testid=tool-rail]').dataset.collapsed === 'false'`), 'the rail with its labels');
    ok(await run(`return [...document.querySelectorAll('[data-testid=tool-rail] button')].some((b) => b.textContent.trim() === 'All tools')`), 'the rail offers All tools');
  });

  await test('two real PDFs and a camera JPEG combine into one PDF, in staging order', async () => {
    await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: arguments[0] })`, [manual, photo, guide]);
    await until(() => run(`return document.querySelectorAll('[data-testid=batch-row]').length === 3`), 'the three files staged', 20000);
    await screenshot('combine-pdf-batch.png');
    await click('button', 'Combine into one PDF');
    // Beside the first file, as its conversion would be, and shown as the finished result.
    await until(() => run(`return !!document.querySelector('[data-testid=result-card]')`), 'the merged PDF shown as the result', 60000);
    const merged = path.join(h, 'Documents', 'mie manual-merged.pdf');
    ok(fs.existsSync(merged), `merged PDF at ${merged}`);
    eq(findFiles(path.join(h, 'tmp'), /-merged\.pdf$/).length, 0, 'nothing of it in the temporary folder');
    ok(await run(`return !!document.querySelector('[data-testid=result-card] button[aria-label="Show mie manual-merged.pdf in file manager"]')`), 'the card opens its folder');
    await screenshot('combine-pdf-result.png');
    tool('qpdf', ['--check', merged]);
    const [a, b] = [pages(MANUAL), pages(MIME_GUIDE)];
    eq(pages(merged), a + 1 + b, 'pages: the manual, the photo, the guide');
    // Each source's text where it belongs; the photo's page has none and the manual's page size.
    eq(pageText(merged, 1), pageText(MANUAL, 1), 'the first page is the manual’s first');
    eq(pageText(merged, a), pageText(MANUAL, a), 'then the manual’s last');
    eq(pageText(merged, a + 1), '', 'the photo’s page has no text');
    eq(pageText(merged, a + 2), pageText(MIME_GUIDE, 1), 'then the guide’s first page');
    eq(pageText(merged, a + 1 + b), pageText(MIME_GUIDE, b), 'and the guide’s last');
    ok(pageText(merged, 1).includes('MIE 1.1') && pageText(merged, a + 2).includes('Shared MIME-info Database'), 'the texts are the sources’ own');
    eq(pageSize(merged, a + 1), pageSize(MANUAL, 1), 'the photo page takes the first page’s size');
    const images = tool('pdfimages', ['-f', String(a + 1), '-l', String(a + 1), '-list', merged]).split('\n').slice(2).map((l) => l.trim().split(/\s+/));
    ok(images.length === 1 && images[0][3] === '751' && images[0][4] === '563' && images[0][8] === 'jpeg', `the photo embedded as it was: ${JSON.stringify(images)}`);
  });

  await test('three real pictures in a grid make one PNG, staged and converted into Downloads', async () => {
    await click('[aria-label="Clear staged files"], button', 'Remove file', 'the remove button');
    await until(() => run(`return !!document.querySelector('[data-testid=layout-empty]')`), 'the empty home');
    await combineThrough([PHOTO, PLANT, BOX].map((p) => ({ name: path.basename(p), type: p.endsWith('.png') ? 'image/png' : 'image/jpeg', file: p })));
    await until(() => run(`return document.querySelector('[role=dialog][aria-label="Combine images"]').textContent.includes('Pictures (3)')`), 'three pictures listed', 20000);
    await click('[role=radio]', 'Grid');
    // Same size: two by two cells of the smallest width and height.
    const sizes = [PHOTO, PLANT, BOX].map(pictureSize);
    const cell = [Math.min(...sizes.map((s) => s[0])), Math.min(...sizes.map((s) => s[1]))];
    const want = `${2 * cell[0]} × ${2 * cell[1]} px`;
    await until(() => run(`return document.querySelector('[data-testid=combine-size]').textContent === arguments[0]`, want), `the footer to read ${want}`);
    await until(() => run(`const c = document.querySelector('[data-testid=combine-preview]'); return !!c && !!c.dataset.drawn`), 'the preview');
    await screenshot('combine-grid.png');
    await click('button', 'Combine');
    await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Combine images"]') && !!document.querySelector('[data-testid=layout-single]')`), 'Combined.png staged', 30000);
    const [combined] = findFiles(path.join(h, 'tmp'), /^Combined\.png$/, 4);
    ok(combined && /\/plexiwander\/combined-\d+$/.test(path.dirname(combined)), `combined picture at ${combined}`);
    eq(tool('identify', ['-format', '%m %w %h', combined]), `PNG ${2 * cell[0]} ${2 * cell[1]}`, 'the combined PNG');
    // Already set to PNG, saved into Downloads.
    await click('[data-testid=primary-button]', 'Convert');
    await until(() => run(`return !!document.querySelector('section[aria-label=Result]')`), 'the result card', 60000);
    const out = path.join(h, 'Downloads', 'Combined.png');
    ok(fs.existsSync(out), `${out} written`);
    eq(tool('identify', ['-format', '%m %w %h', out]), `PNG ${2 * cell[0]} ${2 * cell[1]}`, 'the converted picture');
  });
}
