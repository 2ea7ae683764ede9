// A PDF that opens only with a password, in the real application under a comma-decimal locale:
// Debian's shared-mime-info manual, locked by qpdf (AES-256, an open password, no copying, low
// resolution printing only), opened with its password typed on the keyboard on the "Edit" tab,
// highlighted, a page deleted and a camera photo added on the "Merge" tab, and converted to PDF and to text. Every file is read
// back with qpdf, pdfinfo and pdftotext.
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { addJpegToGrid, buildDir, clickLabelled, dragOnPage, freshHome, run, screenshot, session, startInHome, stopApp, toolOutput, until } from './harness.mjs';

const PW = 'window.__PW__';
const PASSWORD = 'Kennwort-ÄÖÜ 42';
const MANUAL = '/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf';
const PHOTO = '/usr/share/doc/opencv-doc/examples/data/leuvenA.jpg';

const tool = (cmd, args) => toolOutput(cmd, args).trim();
const pages = (pdf) => Number(/^Pages:\s+(\d+)/m.exec(tool('pdfinfo', ['-upw', PASSWORD, pdf]))[1]);
const pageText = (pdf, n) => tool('pdftotext', ['-upw', PASSWORD, '-f', String(n), '-l', String(n), pdf, '-']).replace(/\s+/g, ' ');
/** What the lock allows, as qpdf tells it once opened with the password. */
const allowed = (pdf) =>
  tool('qpdf', [`--password=${PASSWORD}`, '--show-encryption', pdf])
    .split('\n')
    .filter((l) => /^\s*(print|modify|extract)/.test(l) || /^R = |^P = /.test(l))
    .join('\n');
/** qpdf's exit status: 0 when a password is needed to open the file, 2 when it has no lock. */
const needsPassword = (pdf) => spawnSync('qpdf', ['--requires-password', pdf]).status === 0;

async function keys(text) {
  const actions = [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
  await session('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await session('DELETE', '/actions');
}

/** Page 1's word boxes in points from the top left, and the page's width. */
function wordsOf(pdf) {
  const xml = tool('pdftotext', ['-bbox', '-f', '1', '-l', '1', pdf, '-']);
  const width = Number(/<page width="([\d.]+)"/.exec(xml)[1]);
  const words = [...xml.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map((m) => ({ x0: +m[1], y0: +m[2], x1: +m[3], y1: +m[4], text: m[5] }));
  return { width, words };
}

/** Every file under `dir`, walked as it stands. */
function filesUnder(dir) {
  const out = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...filesUnder(p));
    else if (e.isFile()) out.push(p);
  }
  return out;
}

export default async function pdfLocked({ test, eq, ok }) {
  await stopApp();
  const h = freshHome('pdflocked', ['Documents'], { welcomeComplete: true, setupComplete: true, wheelIntroComplete: true, walkthroughComplete: true, whatsNewSeen: '1.8.0' });
  const locked = path.join(h, 'Documents', 'mime guide locked.pdf');
  tool('qpdf', ['--encrypt', PASSWORD, 'owner-secret', '256', '--extract=n', '--print=low', '--', MANUAL, locked]);
  const photo = path.join(h, 'Documents', 'leuven.jpg');
  fs.copyFileSync(PHOTO, photo);
  const count = pages(MANUAL);
  const { width, words } = wordsOf(MANUAL);
  await startInHome(h, [], { LANG: 'de_DE.UTF-8', LC_ALL: 'de_DE.UTF-8', LANGUAGE: 'de', LOCPATH: `${path.join(buildDir, 'locale')}:/usr/lib/locale` });

  /** `pdf` staged and opened on the Edit tab with the password typed on the keyboard. */
  const openWithPassword = async (pdf) => {
    await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, pdf);
    await until(() => run(`return [...document.querySelectorAll('[data-testid=staged-files] *')].some((e) => e.textContent === arguments[0])`, path.basename(pdf)), 'the PDF staged', 20000);
    await clickLabelled('button', 'Edit document', 'the input card’s edit button');
    await until(() => run(`return !!document.querySelector('input[aria-label="PDF password"]')`), 'the password form', 60000);
    await run(`document.querySelector('input[aria-label="PDF password"]').focus()`);
    await keys(PASSWORD + '\uE007');
    await until(() => run(`return !!document.querySelector('.pw-annot__page[data-page="1"] img')`), 'the page shown', 60000);
  };

  const convert = async (label, ext) => {
    const before = new Set(fs.readdirSync(path.join(h, 'Documents')));
    await clickLabelled('[data-testid=output-picker] button', label, `the ${label} format`);
    await clickLabelled('[data-testid=primary-button]', 'Convert');
    const outcome = await until(() => run(`return document.querySelector('section[aria-label=Result]') ? 'done' : [...document.querySelectorAll('[role=alert]')].map((e) => e.textContent).find((t) => /failed|locked/i.test(t)) ?? null`), `the ${label} conversion`, 120000);
    eq(outcome, 'done', `the ${label} conversion finished`);
    const made = fs.readdirSync(path.join(h, 'Documents')).filter((n) => n.endsWith(ext) && !before.has(n));
    eq(made.length, 1, `one ${label} output: ${made}`);
    return path.join(h, 'Documents', made[0]);
  };

  await test('a PDF locked with a password, opened with it on the Edit tab, highlighted and cut by a page on Merge, converts to a PDF locked as it was and to text', async () => {
    await openWithPassword(locked);

    await clickLabelled('button', 'Annotate');
    await clickLabelled('[role=menuitemradio]', 'Highlight');
    await until(() => run(`return !!document.querySelector('[data-testid=annotator-hint]')?.textContent.startsWith('Select text in the document to highlight it.')`), 'the highlight tool on');
    const a = words.find((w) => w.text === 'This');
    const b = words.find((w) => w.text === '2018.' && Math.abs(w.y0 - a.y0) < 2);
    const y = (a.y0 + a.y1) / 2;
    await dragOnPage([[a.x0 + 1, y], [(a.x0 + b.x1) / 2, y], [b.x1 - 1, y]], width, { text: true });
    await until(() => run(`return document.querySelectorAll('.pw-annot__page[data-page="1"] .pw-annot__marks > div').length > 0`), 'the highlight on the page', 10000);

    // The grid reads the locked file with the password the Edit tab was given.
    await clickLabelled('[role=tab]', 'Merge');
    await until(() => run(`return document.querySelector('[data-testid=page-count]')?.textContent === arguments[0]`, `${count} pages`), 'every page in the grid', 30000);
    await until(() => run(`return document.querySelectorAll('[data-testid=page-tile] canvas').length >= 4`), 'the first pages drawn', 30000);
    await run(`document.querySelector('[data-testid=page-tile][data-page="2"] [aria-label="Delete"]').click()`);
    await until(() => run(`return document.querySelector('[data-testid=page-count]').textContent === arguments[0]`, `${count - 1} pages`), 'the grid one page shorter');
    // A photo added as a page goes through pdf-lib, which reads the document decrypted.
    await addJpegToGrid(photo);
    await until(() => run(`return document.querySelector('[data-testid=page-count]').textContent === arguments[0]`, `${count} pages`), 'the photo counted');
    await until(() => run(`return document.querySelectorAll('[data-testid=page-tile] canvas').length >= 4`), 'the pages drawn again', 30000);
    await screenshot('pdf-locked-merge.png');
    await clickLabelled('button', 'Apply');
    await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit document"]')`), 'the editor closed', 30000);

    const out = await convert('PDF', '.pdf');
    await screenshot('pdf-locked-converted.png');
    tool('qpdf', [`--password=${PASSWORD}`, '--check', out]);
    ok(needsPassword(out), 'the PDF made opens only with the password');
    eq(allowed(out), allowed(locked), 'the same method and restrictions');
    eq(pages(out), count, 'every page but the deleted one, and the photo');
    eq(pageText(out, 2), pageText(MANUAL, 3), 'the second page is the original’s third');
    eq(pageText(out, count).trim(), '', 'the last page is the photo');
    const objects = Object.values(JSON.parse(tool('qpdf', [`--password=${PASSWORD}`, '--json', out])).qpdf[1]).map((o) => o.value ?? o);
    ok(objects.some((o) => o?.['/Subtype'] === '/Highlight'), 'the highlight is in the result');

    // The file itself, staged again, opens with the password given once; a text file holds no lock.
    await clickLabelled('[data-testid=primary-button]', 'Convert Another');
    await until(() => run(`return !!document.querySelector('[data-testid=layout-empty]')`), 'the staging empty again');
    await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, locked);
    await until(() => run(`return [...document.querySelectorAll('[data-testid=staged-files] *')].some((e) => e.textContent === 'mime guide locked.pdf')`), 'the PDF staged again', 20000);
    const txt = await convert('TXT', '.txt');
    ok(fs.readFileSync(txt, 'utf8').includes('Shared MIME-info Database'), 'the text of the pages');

    ok(needsPassword(locked), 'the original keeps its lock');
    // Nothing decrypted and no password was left on the disk.
    const work = filesUnder(path.join(h, 'tmp'));
    const unlocked = work.filter((f) => fs.readFileSync(f).subarray(0, 5).toString() === '%PDF-' && !needsPassword(f));
    eq(unlocked, [], 'every PDF in the temporary folder is locked');
    const secret = Buffer.from(PASSWORD);
    eq(filesUnder(h).filter((f) => fs.readFileSync(f).includes(secret)), [], 'no file holds the password');
  });


  await test('an older lock whose password was written in the format\'s single-byte encoding opens with the password typed', async () => {
    // qpdf writes an AES-128 lock's "ÄÖÜ" as PDFDoc bytes, as older tools did: not the UTF-8 a keyboard types.
    const older = path.join(h, 'Documents', 'mime guide aes128.pdf');
    tool('qpdf', ['--encrypt', PASSWORD, 'owner-secret', '128', '--use-aes=y', '--', MANUAL, older]);
    ok(spawnSync('qpdf', ['--password-mode=bytes', '--suppress-password-recovery', `--password=${PASSWORD}`, '--check', older]).status !== 0, 'the fixture: the typed bytes alone do not open it');
    await clickLabelled('[data-testid=primary-button]', 'Convert Another');
    await until(() => run(`return !!document.querySelector('[data-testid=layout-empty]')`), 'the staging empty again');
    await openWithPassword(older);
    await clickLabelled('[role=tab]', 'Merge');
    await until(() => run(`return document.querySelector('[data-testid=page-count]')?.textContent === arguments[0]`, `${count} pages`), 'every page in the grid', 30000);
    await run(`document.querySelector('[data-testid=page-tile][data-page="2"] [aria-label="Delete"]').click()`);
    await until(() => run(`return document.querySelector('[data-testid=page-count]').textContent === arguments[0]`, `${count - 1} pages`), 'the grid one page shorter');
    await clickLabelled('button', 'Apply');
    await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit document"]')`), 'the editor closed', 30000);
    // Its card could not draw the page before the password: it does once the password is given.
    await until(() => run(`return !!document.querySelector('[data-testid=preview-pdf] img') && !document.querySelector('.pw-pv-unavailable')`), 'the first page on the card', 30000);
    const out = await convert('PDF', '.pdf');
    await until(() => run(`return !!document.querySelector('section[aria-label=Result] [data-testid=preview-pdf] img')`), 'the result’s first page', 30000);
    await screenshot('pdf-locked-older.png');
    tool('qpdf', [`--password=${PASSWORD}`, '--check', out]);
    ok(needsPassword(out), 'the PDF made opens only with the password');
    eq(allowed(out), allowed(older), 'the same method and restrictions');
    // Poppler's tools take the password as bytes: qpdf's, as typed.
    eq(Number(tool('qpdf', [`--password=${PASSWORD}`, '--show-npages', out])), count - 1, 'every page but the deleted one');
  });
  await stopApp();
}
