// Editing a PDF's own text in the real application: a PDF that Ghostscript makes from PostScript gets
// one line retyped, one moved, one added, one word replaced everywhere and a link, then converts;
// pdftotext -layout, pdffonts and qpdf read the result back.
import fs from 'node:fs';
import path from 'node:path';
import { clickLabelled, freshHome, run, screenshot, session, sleep, startInHome, stopApp, toolOutput, until } from './harness.mjs';

const PW = 'window.__PW__';
const tool = (cmd, args) => toolOutput(cmd, args);
const click = clickLabelled;

const POSTSCRIPT = `%!PS
/Times-Roman findfont 22 scalefont setfont
72 720 moveto (Invoice for the spring term) show
/Helvetica findfont 14 scalefont setfont
72 660 moveto (Payment is due in March) show
72 620 moveto (Send it to the school office) show
72 580 moveto (Thank you for this term) show
showpage
`;

/** Presses keys as a user would, into whatever has the focus. */
async function type(text) {
  const actions = [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
  await session('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await session('DELETE', '/actions');
}

const SELECT_ALL = async () => {
  await session('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'a' }, { type: 'keyUp', value: 'a' }, { type: 'keyUp', value: '\uE009' }] }] });
  await session('DELETE', '/actions');
};

const boxOf = (selector) =>
  run(`const el = document.querySelector(arguments[0]); if (!el) return null; const r = el.getBoundingClientRect(); return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) }`, selector);
const line = (text) => `[aria-label="Edit text: ${text}"]`;

async function pointer(moves) {
  await session('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: moves }] });
  await session('DELETE', '/actions');
}
const at = (x, y, duration = 0) => ({ type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport', duration });
const clickAt = (x, y) => pointer([at(x, y), { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);

async function openLine(text) {
  await until(() => boxOf(line(text)), `the line "${text}"`, 30000);
  await click(line(text).slice(0, -1).replace('[aria-label="', 'button[aria-label="') + ']', `Edit text: ${text}`);
  await until(() => run(`return document.activeElement?.getAttribute('aria-label') === 'Text'`), 'the edit box focused');
}

export default async function pdfText({ test, eq, ok }) {
  await stopApp();
  const h = freshHome('pdftext', ['Documents'], { welcomeComplete: true, setupComplete: true, wheelIntroComplete: true, walkthroughComplete: true, whatsNewSeen: '1.8.0' });
  const ps = path.join(h, 'tmp', 'invoice.ps');
  fs.writeFileSync(ps, POSTSCRIPT);
  const doc = path.join(h, 'Documents', 'invoice.pdf');
  tool('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', `-sOutputFile=${doc}`, ps]);
  await startInHome(h);

  await test('a PDF with a line retyped, one moved, one added, a word replaced everywhere and a link converts with the new text in place', async () => {
    await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, doc);
    await click('button', 'Edit document', 'the input card’s edit button');
    await until(() => boxOf(line('Payment is due in March')), 'the text engine’s outlines', 60000);
    // The page fits the width; zoomed out, its upper half shows whole in a small window.
    // Each step is waited for, so no zoom is still on its way when the lines are measured.
    for (let i = 0; i < 3; i++) {
      const was = (await boxOf('[data-testid=text-layer-1]')).w;
      await click('button', 'Zoom out');
      await until(async () => (await boxOf('[data-testid=text-layer-1]')).w < was, `zoom step ${i + 1}`);
    }
    await until(async () => (await boxOf('[data-testid=text-layer-1]')).w < 612 * 1.6, 'the page zoomed out');
    // And the lines are laid out at the new size: their boxes hold still from one frame to the next.
    await until(() => run(`const box = () => JSON.stringify([...document.querySelectorAll('[data-testid=text-layer-1] [aria-label^="Edit text: "]')].map((e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width]; }));
      const a = box(); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return a !== '[]' && a === box();`), 'the lines laid out');

    // Retyped.
    await openLine('Payment is due in March');
    await SELECT_ALL();
    await type('Payment is due in April');
    await click('button', 'Save');
    await until(() => boxOf(line('Payment is due in April')), 'the retyped line');

    // Screen pixels a point: the page is US Letter, 612 points wide.
    const scale = (await boxOf('[data-testid=text-layer-1]')).w / 612;
    // Moved: the handle dragged 100 points right and 90 down, below the last line.
    const before = await boxOf(line('Send it to the school office'));
    await openLine('Send it to the school office');
    const handle = await boxOf('[aria-label="Drag to move text"]');
    const hx = handle.x + handle.w / 2;
    const hy = handle.y + handle.h / 2;
    await pointer([at(hx, hy), { type: 'pointerDown', button: 0 }, at(hx + 30, hy + 20, 50), at(hx + 100 * scale, hy + 90 * scale, 100), { type: 'pointerUp', button: 0 }]);
    // Save takes the box where it was last drawn, and the last move draws after the release.
    await until(async () => {
      const b = await boxOf('[aria-label="Drag to move text"]');
      return b && Math.abs(b.x - handle.x - 100 * scale) < 3 && Math.abs(b.y - handle.y - 90 * scale) < 3;
    }, 'the box at the end of the drag');
    await click('button', 'Save');
    await until(async () => (await boxOf(line('Send it to the school office')))?.x > before.x + 90 * scale, 'the moved line');

    // Added: a click on empty space 25 points above the title, typed, then a click elsewhere.
    const title = await boxOf(line('Invoice for the spring term'));
    const last = await boxOf(line('Thank you for this term'));
    // Clicks on empty space right after an edit closed are ignored.
    await sleep(500);
    await clickAt(title.x + 2, title.y - 25 * scale);
    await until(() => run(`return document.activeElement?.getAttribute('aria-label') === 'Text'`), 'a new text box');
    await type('Added by the editor');
    await clickAt(last.x + 420 * scale, last.y - 20 * scale);
    await until(() => boxOf(line('Added by the editor')), 'the added line');

    // A link on the title.
    await openLine('Invoice for the spring term');
    await click('button', 'Link this text');
    await until(() => run(`const el = document.querySelector('input[aria-label="Link this text to"]'); if (!el) return false; el.focus(); return true;`), 'the address field');
    await type('  example.org/fees ');
    await click('button', 'Add link');
    await click('button', 'Cancel (Esc)');

    // "term" replaced everywhere.
    await click('button', 'Text tools');
    await click('[role=menuitem]', 'Find and replace');
    await until(() => run(`const el = document.querySelector('input[aria-label=Find]'); if (!el) return false; el.focus(); return true;`), 'the find field');
    await type('term');
    await run(`document.querySelector('input[aria-label="Replace with"]').focus()`);
    await type('season');
    await click('button', 'Replace all');
    await until(() => run(`return document.querySelector('.pw-text-find__status')?.textContent`), 'the count');
    eq(await run(`return document.querySelector('.pw-text-find__status').textContent`), '2 lines changed', 'the count');
    await until(() => boxOf(line('Thank you for this season')), 'the replaced line');
    await screenshot('pdf-text-edited.png');
    await click('button', 'Apply');
    await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit document"]')`), 'the editor closed', 60000);

    await click('[data-testid=output-picker] button', 'PDF', 'the PDF format');
    await click('[data-testid=primary-button]', 'Convert');
    await until(() => run(`return !!document.querySelector('section[aria-label=Result]')`), 'the result card', 120000);
    const outputs = fs.readdirSync(path.join(h, 'Documents')).filter((n) => n.endsWith('.pdf') && n !== 'invoice.pdf');
    eq(outputs.length, 1, `one output beside the original: ${outputs}`);
    const out = path.join(h, 'Documents', outputs[0]);

    const text = tool('pdftotext', ['-layout', out, '-']);
    const rows = text.split('\n').filter((r) => r.trim());
    const row = (s) => rows.findIndex((r) => r.includes(s));
    const indent = (s) => rows[row(s)].search(/\S/);
    for (const gone of ['March', 'spring term', 'this term']) ok(!text.includes(gone), `"${gone}" is gone: ${text}`);
    eq(
      ['Added by the editor', 'Invoice for the spring season', 'Payment is due in April', 'Thank you for this season', 'Send it to the school office'].map(row).every((i, n, all) => i >= 0 && (n === 0 || i > all[n - 1])),
      true,
      `the lines in their new order down the page: ${text}`,
    );
    ok(indent('Send it to the school office') > indent('Payment is due in April') + 8, `the moved line stands to the right: ${JSON.stringify(rows)}`);
    ok(Math.abs(indent('Added by the editor') - indent('Invoice for the spring season')) <= 1, `the added line starts where it was clicked, over the title: ${JSON.stringify(rows)}`);

    const fonts = tool('pdffonts', [out]);
    ok(/Tinos\S*\s+CID TrueType\s+Identity-H\s+yes/.test(fonts), `the retyped title's face is embedded: ${fonts}`);
    ok(/Arimo\S*\s+CID TrueType\s+Identity-H\s+yes/.test(fonts), `Helvetica's stand-in is embedded: ${fonts}`);

    // Uncompressed, the link and its action read as plain PDF.
    const qdf = path.join(h, 'tmp', 'out-qdf.pdf');
    tool('qpdf', ['--qdf', '--object-streams=disable', out, qdf]);
    const plain = fs.readFileSync(qdf, 'latin1');
    ok(/\/Subtype \/Link/.test(plain), 'a link annotation');
    ok(plain.includes('/URI (https://example.org/fees)') && plain.includes('/S /URI'), `the link points at the address typed, with https:// in front: ${(plain.match(/\/URI[^\n]*/g) ?? []).join(' | ')}`);
  });

  await stopApp();
}
