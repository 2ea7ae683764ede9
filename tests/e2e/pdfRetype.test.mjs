// Retyping text as people do, in the real application: a letter rendered as a scan and recognised by
// tesseract has its name and a line with a hyphen retyped on the keyboard; a 100-page report that
// LibreOffice writes has a line retyped and, while the editor is still busy with it, a highlight drawn;
// short ones have a line highlighted across the change and once the retyped line is written in. Each
// staged copy is read back with qpdf, pdftotext, pdffonts and pdftoppm.
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { clickLabelled, dragOnPage, dragThrough, freshHome, libreOfficePdf, openEditor, pageBox, run, screenshot, session, stagedEdits, startInHome, stopApp, toolOutput, until } from './harness.mjs';

const tool = (cmd, args) => toolOutput(cmd, args);

const LETTER = `%!PS
<< /PageSize [595 842] >> setpagedevice
/Times-Roman findfont 22 scalefont setfont 72 740 moveto (Thomas Leonard) show
/Times-Roman findfont 13 scalefont setfont
72 700 moveto (14 Harbour Street, Portsmouth) show
72 670 moveto (Dear Sir, thank you for your letter of the fifth.) show
72 650 moveto (The parser reads BER and nothing else.) show
showpage
`;

/** A page of a letter as a scanner and an OCR program leave it: a picture with an invisible text layer. */
function scannedLetter(dir) {
  fs.writeFileSync(path.join(dir, 'letter.ps'), LETTER);
  tool('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pnggray', '-r300', `-sOutputFile=${path.join(dir, 'letter.png')}`, path.join(dir, 'letter.ps')]);
  // One thread: tesseract's own many stall on a busy machine.
  const ocr = spawnSync('tesseract', [path.join(dir, 'letter.png'), path.join(dir, 'Brief Leonard'), '-l', 'eng', 'pdf'], { env: { ...process.env, OMP_THREAD_LIMIT: '1' }, timeout: 120000 });
  if (ocr.status !== 0) throw new Error(`tesseract: ${ocr.stderr}`);
  return path.join(dir, 'Brief Leonard.pdf');
}

async function keys(actions) {
  await session('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await session('DELETE', '/actions');
}
const type = (text) => keys([...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
const selectAll = () => keys([{ type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'a' }, { type: 'keyUp', value: 'a' }, { type: 'keyUp', value: '\uE009' }]);
const lineButton = (text) => `button[aria-label="Edit text: ${text}"]`;

/** Opens a line of the page for editing with a real click, selects what it says and types `text` over it. */
async function retype(line, text) {
  await until(() => run(`return !!document.querySelector(arguments[0])`, lineButton(line)), `the line "${line}"`, 60000);
  const at = await run(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: Math.round(r.left + 6), y: Math.round(r.top + r.height / 2) }`, lineButton(line));
  await session('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', ...at, origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] });
  await session('DELETE', '/actions');
  await until(() => run(`return document.activeElement?.getAttribute('aria-label') === 'Text'`), 'the edit box focused');
  await selectAll();
  await type(text);
}

async function applyEdits(h) {
  const known = stagedEdits(h);
  await clickLabelled('button', 'Apply');
  await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit document"]')`), 'the editor closed', 60000);
  return until(() => stagedEdits(h).find((f) => !known.includes(f)), 'the edited PDF staged', 30000);
}

/** Dark pixels of page 1 in a box given in points from the top left. */
function ink(pdf, x, y, w, h) {
  const dir = fs.mkdtempSync(path.join(path.dirname(pdf), 'crop-'));
  tool('pdftoppm', ['-r', '72', '-gray', '-f', '1', '-l', '1', '-x', String(x), '-y', String(y), '-W', String(w), '-H', String(h), pdf, path.join(dir, 'c')]);
  const pgm = fs.readFileSync(path.join(dir, fs.readdirSync(dir)[0]));
  fs.rmSync(dir, { recursive: true, force: true });
  return [...pgm.subarray(pgm.length - w * h)].filter((v) => v < 128).length;
}

/** Page 1's width and the row of words, in points from the top left, that holds `word`. */
function rowOf(pdf, word) {
  const xml = tool('pdftotext', ['-bbox', '-f', '1', '-l', '1', pdf, '-']);
  const width = Number(/<page width="([\d.]+)"/.exec(xml)[1]);
  const words = [...xml.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map((m) => ({ x0: +m[1], y0: +m[2], x1: +m[3], y1: +m[4], text: m[5] }));
  const start = words.find((w) => w.text === word);
  return { width, row: words.filter((w) => Math.abs(w.y0 - start.y0) < 1) };
}

export default async function pdfRetype({ test, eq, ok }) {
  await stopApp();
  const h = freshHome('pdfretype', ['Documents'], { welcomeComplete: true, setupComplete: true, wheelIntroComplete: true, walkthroughComplete: true, whatsNewSeen: '1.8.0' });
  const docs = path.join(h, 'Documents');
  const scan = scannedLetter(docs);
  const hundred = libreOfficePdf(docs, 'hundred pages.pdf', Array.from({ length: 100 }, (_, i) => [`# Chapter ${i + 1}`, 'The first paragraph of the chapter, to be retyped.', 'A second paragraph that is highlighted while the first is written.']));
  await startInHome(h, [], { LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' });

  /**
   * The viewer's engine (a worker) opens documents `ms` later, as on a busy machine; window.__reopen
   * notes when an opening is answered and when a document is closed.
   */
  const slowOpening = (ms) =>
    run(`const send = Worker.prototype.postMessage, delay = arguments[0];
      window.__reopen = { opened: false, closed: false };
      Worker.prototype.postMessage = function (message, ...rest) {
        if (message && message.method === 'openDocumentBuffer') {
          this.addEventListener('message', (e) => { if (e.data?.id === message.id && e.data.type === 'result') window.__reopen.opened = true; });
          setTimeout(() => send.call(this, message, ...rest), delay);
          return;
        }
        if (message && message.method === 'closeDocument') window.__reopen.closed = true;
        send.call(this, message, ...rest);
      };`, ms);
  /** The page shows one highlight once the text work is done; the staged copy holds it and the retyped `line`. */
  const highlightSaved = async (shot, line) => {
    await until(() => run(`return document.querySelectorAll('.pw-annot__page[data-page="1"] .pw-annot__marks > div:not([style*="display: none"])').length >= 1`), 'the highlight on the page', 10000);
    await screenshot(shot);
    const saved = await applyEdits(h);
    tool('qpdf', ['--check', saved]);
    eq((tool('qpdf', ['--json', saved]).match(/"\/Subtype": "\/Highlight"/g) ?? []).length, 1, 'one highlight in the saved copy');
    ok(tool('pdftotext', ['-f', '1', '-l', '1', saved, '-']).includes(line), 'and the retyped line');
    return saved;
  };
  /** The text's tick, then at once the highlight tool, as the spinner shows: page 1's box in the view. */
  const highlightWhileBusy = async (width) => {
    await run(`const pick = (label) => [...document.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') || b.textContent.trim()) === label && !b.disabled);
      pick('Save').click();
      pick('Annotate').click();`);
    await clickLabelled('[role=menuitemradio]', 'Highlight');
    ok(await run(`return !!document.querySelector('.pw-annot__spinner')`), 'the editor is still busy with the text');
    return pageBox(width);
  };

  await test('a scanned letter retyped on the keyboard keeps none of its old ink, and a typed hyphen reads back as one', async () => {
    await openEditor(scan);
    await retype('Thomas Leonard', 'Jane Example');
    await clickLabelled('button', 'Save');
    await until(() => run(`return !!document.querySelector(arguments[0])`, lineButton('Jane Example')), 'the retyped name', 30000);
    // In the editor too: the page is drawn anew where the old name's last letters were.
    ok(
      await run(`const page = document.querySelector('.pw-annot__page[data-page="1"]').getBoundingClientRect(); const k = page.width / 595;
        const x0 = page.left + 200 * k, x1 = page.left + 214 * k, y0 = page.top + 86 * k, y1 = page.top + 104 * k;
        return [...document.querySelectorAll('.pw-annot__page[data-page="1"] .pw-text__repaint')].some((c) => { const r = c.getBoundingClientRect(); return r.left <= x0 && r.right >= x1 && r.top <= y0 && r.bottom >= y1; });`),
      'the editor draws the page anew over all of the old name',
    );
    await retype('The parser reads BER and nothing else.', 'The ASN-1 parser reads BER.');
    await clickLabelled('button', 'Save');
    await until(() => run(`return !!document.querySelector(arguments[0])`, lineButton('The ASN-1 parser reads BER.')), 'the retyped line', 30000);
    await screenshot('pdf-retype-scan.png');
    const saved = await applyEdits(h);

    tool('qpdf', ['--check', saved]);
    const text = tool('pdftotext', [saved, '-']);
    ok(text.includes('Jane Example') && !text.includes('Thomas'), `the new name replaces the old: ${text}`);
    ok(text.includes('The ASN-1 parser reads BER.'), `"ASN-1" is found with its hyphen: ${JSON.stringify(text)}`);
    ok(!text.includes('\u00ad'), 'no soft hyphen');
    // Past the end of the new name, where the old one's last letters were.
    ok(ink(scan, 195, 80, 45, 30) > 20, 'the fixture: the scan shows the old name there');
    eq(ink(saved, 195, 80, 45, 30), 0, 'none of the old name shows past the new one');
    const fonts = tool('pdffonts', [saved]);
    ok(/^[A-Z]{6}\+Arimo\S*\s+CID TrueType\s+Identity-H\s+yes\s+yes/m.test(fonts), `a proportional face, embedded as a subset: ${fonts}`);
    ok(!/Cousine/.test(fonts), `not the recogniser's fixed-pitch stand-in: ${fonts}`);
    const grown = fs.statSync(saved).size - fs.statSync(scan).size;
    ok(grown < 40_000, `${grown} bytes more for two retyped lines`);
  });

  await test('a highlight drawn while a text edit of a 100-page PDF is still being applied is kept', async () => {
    await openEditor(hundred);
    const { width, row } = rowOf(hundred, 'second');
    await retype('The first paragraph of the chapter, to be retyped.', 'Retyped first line');
    // The tick, then at once the highlight tool and a drag along the next paragraph, as the spinner shows.
    const y = (row[0].y0 + row[0].y1) / 2;
    // What is done while the text is baked into a new document lands in the old one.
    await slowOpening(3000);
    const box = await highlightWhileBusy(width);
    await dragThrough([[row[0].x0 + 1, y], [(row[0].x0 + row.at(-1).x1) / 2, y], [row.at(-1).x1 - 1, y]].map(([x, yy]) => ({ x: box.x + x * box.k, y: box.y + yy * box.k })), 50);
    await until(() => run(`return !document.querySelector('.pw-annot__spinner')`), 'the text work done', 60000);
    const saved = await highlightSaved('pdf-retype-race.png', 'Retyped first line');
    eq(Number(/^Pages:\s+(\d+)/m.exec(tool('pdfinfo', [saved]))[1]), 100, 'every page');
  });

  await test('text highlighted once a retyped line has been applied is marked and kept', async () => {
    const short = libreOfficePdf(docs, 'short letter.pdf', [['A first line, to be retyped.', 'A second line that is highlighted after the first is written.']]);
    await openEditor(short);
    await retype('A first line, to be retyped.', 'Retyped at last');
    await clickLabelled('button', 'Save');
    // Leaving the text tool writes the line into the document the viewer then shows: the old pages
    // stay on the screen until the new ones are laid out, with no moment without a page between.
    await run(`const root = document.querySelector('.pw-annot__pages'), first = root.querySelector('.pw-annot__page[data-page="1"]');
      const seen = (window.__pagesShown = { blank: 0, replaced: false });
      new MutationObserver(() => {
        const shown = [...root.querySelectorAll('.pw-annot__viewport')].filter((v) => v.dataset.view !== 'waiting');
        if (!shown.some((v) => v.querySelector('.pw-annot__page[data-page="1"]'))) seen.blank++;
        if (!first.isConnected) seen.replaced = true;
      }).observe(root, { childList: true, subtree: true });`);
    await clickLabelled('button', 'Annotate');
    await clickLabelled('[role=menuitemradio]', 'Highlight');
    await until(() => run(`return !document.querySelector('.pw-annot__spinner')`), 'the text work done', 60000);
    await until(() => run(`return window.__pagesShown.replaced`), 'the edited document shown');
    eq(await run(`return window.__pagesShown.blank`), 0, 'the times no page was shown');
    const { width, row } = rowOf(short, 'second');
    const y = (row[0].y0 + row[0].y1) / 2;
    await dragOnPage([[row[0].x0 + 1, y], [row.at(-1).x1 - 1, y]], width, { text: true });
    await highlightSaved('pdf-retype-then-highlight.png', 'Retyped at last');
  });

  await test('a highlight begun while a text edit is being applied and let go once the edited document is open is kept', async () => {
    const letter = libreOfficePdf(docs, 'held letter.pdf', [['A first line, to be retyped.', 'A second line, highlighted across the change.']]);
    await openEditor(letter);
    const { width, row } = rowOf(letter, 'second');
    await retype('A first line, to be retyped.', 'Retyped meanwhile');
    await slowOpening(2000);
    const box = await highlightWhileBusy(width);
    const y = (row[0].y0 + row[0].y1) / 2;
    const at = (x) => ({ type: 'pointerMove', x: Math.round(box.x + x * box.k), y: Math.round(box.y + y * box.k), origin: 'viewport', duration: 16 });
    const mouse = (actions) => session('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
    // Pressed on the old document's text and held while the edited one opens, let go after.
    await mouse([{ ...at(row[0].x0 + 1), duration: 0 }, { type: 'pointerDown', button: 0 }, at((row[0].x0 + row.at(-1).x1) / 2)]);
    await until(() => run(`return window.__reopen.opened`), 'the edited document open', 60000);
    // Held as long as any wait lasts, unless the old document is closed first: it goes as the new one
    // is shown, a few engine calls after the opening.
    await until(() => run(`return window.__reopen.closed`), 'the old document closed').catch(() => {});
    await mouse([at(row.at(-1).x1 - 1), { type: 'pointerUp', button: 0 }]);
    await session('DELETE', '/actions');
    await until(() => run(`return !document.querySelector('.pw-annot__spinner')`), 'the text work done', 60000);
    await highlightSaved('pdf-retype-held-highlight.png', 'Retyped meanwhile');
  });

  await test('Debian\'s libtasn1 manual with a note typed and two shapes drawn stays within its size and what was added', async () => {
    const manual = path.join(docs, 'libtasn1.pdf');
    fs.copyFileSync('/usr/share/doc/libtasn1-doc/libtasn1.pdf', manual);
    await openEditor(manual);
    // TeX draws a page's lines with shared text objects, which cannot be retyped: a note is added in empty space.
    await until(() => run(`return !!document.querySelector('[data-testid=text-layer-1] [aria-label^="Edit text: "]')`), 'the lines outlined', 60000);
    const page = await pageBox(612);
    const click = (x, y) => session('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', x: Math.round(page.x + x * page.k), y: Math.round(page.y + y * page.k), origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] }).then(() => session('DELETE', '/actions'));
    await click(90, 40);
    await until(() => run(`return document.activeElement?.getAttribute('aria-label') === 'Text'`), 'a new text box');
    await type('Checked against ASN-1 rules');
    await click(400, 20);
    await until(() => run(`return !!document.querySelector(arguments[0])`, lineButton('Checked against ASN-1 rules')), 'the added note', 30000);
    for (const [label, hint, points] of [
      ['Rectangle', 'Drag to draw a rectangle around something.', [[100, 300], [300, 380]]],
      ['Ellipse', 'Drag to draw an ellipse around something.', [[320, 300], [500, 380]]],
    ]) {
      await clickLabelled('button', 'Shapes');
      await clickLabelled('[role=menuitemradio]', label);
      await until(() => run(`return !!document.querySelector('[data-testid=annotator-hint]')?.textContent.startsWith(arguments[0])`, hint), `the ${label} tool on`);
      await dragOnPage(points, 612);
    }
    await until(() => run(`return !document.querySelector('.pw-annot__spinner')`), 'the text work done', 60000);
    const saved = await applyEdits(h);
    tool('qpdf', ['--check', saved]);
    ok(tool('pdftotext', ['-f', '1', '-l', '1', saved, '-']).includes('Checked against ASN-1 rules'), 'the typed hyphen is found');
    const json = tool('qpdf', ['--json', saved]);
    ok(json.includes('"/Subtype": "/Square"') && json.includes('"/Subtype": "/Circle"'), 'the two shapes');
    const fonts = tool('pdffonts', [saved]).split('\n').filter((l) => /Arimo|Tinos|Cousine/.test(l));
    ok(fonts.length && fonts.every((l) => /^[A-Z]{6}\+\S+\s+CID TrueType\s+Identity-H\s+yes\s+yes/.test(l)), `the new text's face as a subset: ${fonts}`);
    const [before, after] = [fs.statSync(manual).size, fs.statSync(saved).size];
    console.log(`# libtasn1.pdf ${before} bytes, edited ${after} bytes (${(after / before).toFixed(3)} times)`);
    // A face's subset for one line and two shapes' dictionaries and appearances: well under 20 KB, once
    // the objects the viewer's saver leaves each on its own are packed into object streams again.
    ok(after <= before + 20_000, `${after} bytes from ${before}`);
    ok(tool('qpdf', ['--show-xref', saved]).includes('compressed;'), 'objects in object streams');
  });

  await stopApp();
}
