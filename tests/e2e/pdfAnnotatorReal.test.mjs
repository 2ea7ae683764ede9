// The PDF annotator on a document as people have them: a LibreOffice report of three pages with
// headings, a table and a picture, under a name with spaces, umlauts and quotes, in the real
// application under a comma-decimal locale. Marked up, redacted and saved on the "Edit" tab, and the
// staged copy opened again; each saved copy is read back with qpdf and pdftotext.
import fs from 'node:fs';
import path from 'node:path';
import { buildDir, clickLabelled, dragOnPage, freshHome, openEditor, run, screenshot, session, stagedEdits, startInHome, stopApp, toolOutput, until } from './harness.mjs';

const NAME = 'Bericht Süd "Entwurf".pdf';
const ACCOUNT = ['DE44', '5001', '0517', '5407', '3249', '31'];

/** A report as LibreOffice writes one: a .docx made by pandoc (headings, a table, a picture, page breaks). */
function makeReport(dir) {
  const work = fs.mkdtempSync(path.join(dir, 'make-'));
  const ps = path.join(work, 'picture.ps');
  fs.writeFileSync(ps, '%!PS\n<< /PageSize [240 150] >> setpagedevice\n0.12 0.43 0.78 setrgbcolor 0 0 240 150 rectfill\n0.94 0.78 0.16 setrgbcolor 120 75 50 0 360 arc fill\nshowpage\n');
  toolOutput('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=png16m', '-r72', `-sOutputFile=${path.join(work, 'bild.png')}`, ps]);
  const pageBreak = '```{=openxml}\n<w:p><w:r><w:br w:type="page"/></w:r></w:p>\n```';
  fs.writeFileSync(
    path.join(work, 'bericht.md'),
    [
      '# Quartalsbericht für die Region Süd',
      'Dieser Bericht fasst die Zahlen des dritten Quartals zusammen.',
      `Kontonummer ${ACCOUNT.join(' ')} für Rückfragen.`,
      '## Übersicht der Zahlen',
      '| Monat | Umsatz | Änderung |\n|---|---|---|\n| Juli | 12.500,00 € | +2,1 % |\n| August | 13.250,50 € | +6,0 % |',
      '![Ein Bild der Region](bild.png){width=6cm}',
      pageBreak,
      '# Zweites Kapitel: Ausblick',
      'Für das vierte Quartal erwarten wir weiteres Wachstum.',
      pageBreak,
      '# Drittes Kapitel: Anhang',
      'Unterschrieben im Namen des Vorstands.',
      '',
    ].join('\n\n'),
  );
  toolOutput('pandoc', [path.join(work, 'bericht.md'), `--resource-path=${work}`, '-o', path.join(work, 'bericht.docx')]);
  // A profile of its own: a LibreOffice started elsewhere on the machine holds the default one.
  toolOutput('soffice', [`-env:UserInstallation=file://${path.join(work, 'profile')}`, '--headless', '--convert-to', 'pdf', '--outdir', work, path.join(work, 'bericht.docx')]);
  const pdf = path.join(dir, NAME);
  fs.renameSync(path.join(work, 'bericht.pdf'), pdf);
  fs.rmSync(work, { recursive: true, force: true });
  return pdf;
}

/** Word boxes of page 1 in points from the top left, and the page's width. */
function wordsOf(pdf) {
  const xml = toolOutput('pdftotext', ['-bbox', '-f', '1', '-l', '1', pdf, '-']);
  const width = Number(/<page width="([\d.]+)"/.exec(xml)[1]);
  const words = [...xml.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map((m) => ({ x0: +m[1], y0: +m[2], x1: +m[3], y1: +m[4], text: m[5] }));
  return { width, words };
}

const text = (pdf) => toolOutput('pdftotext', ['-layout', pdf, '-']).replace(/\s+/g, ' ').trim();

/** Every object of a saved copy with its dictionary, streams left out. */
function objectsOf(pdf) {
  const json = JSON.parse(toolOutput('qpdf', ['--json', pdf]));
  return Object.values(json.qpdf[1]).map((o) => o.value ?? o);
}

const marksOf = (pdf, subtype) => objectsOf(pdf).filter((o) => o?.['/Subtype'] === subtype);

const hintIs = (start) => run(`return !!document.querySelector('[data-testid=annotator-hint]')?.textContent.startsWith(arguments[0])`, start);
const markCount = () => run(`return document.querySelectorAll('.pw-annot__page[data-page="1"] .pw-annot__marks > div:not([style*="display: none"])').length`);

/** A drag along a run of words (by their text), a little inside their boxes. */
const alongWords = (words, first, last) => {
  const a = words.find((w) => w.text === first);
  const b = words.find((w) => w.text === last && w.y0 >= a.y0 - 1);
  const y = (a.y0 + a.y1) / 2;
  return [[a.x0 + 1, y], [(a.x0 + b.x1) / 2, y], [b.x1 - 1, y]];
};

/** Draws with the tool and waits until the page holds one mark more. */
async function mark(points, pageWidth, how) {
  const before = await markCount();
  await dragOnPage(points, pageWidth, how);
  await until(async () => (await markCount()) > before, 'the new mark on the page', 10000);
}

/** Covers the account number with a redaction area and waits for its cover. */
async function redactAccount(words, pageWidth) {
  await clickLabelled('button', 'Redact');
  await until(() => hintIs('Drag over anything you want gone.'), 'the redaction tool on');
  const a = words.find((w) => w.text === ACCOUNT[0]);
  const b = words.find((w) => w.text === ACCOUNT.at(-1) && w.y0 >= a.y0 - 1);
  await dragOnPage([[a.x0 - 1, a.y0 - 1], [(a.x0 + b.x1) / 2, (a.y0 + a.y1) / 2], [b.x1 + 1, b.y1 + 1]], pageWidth);
  await until(() => hintIs('1 covered.'), 'the number covered', 10000);
}

const near = (colour, rgb) => Array.isArray(colour) && colour.length === 3 && colour.every((c, i) => Math.abs(c - rgb[i]) < 0.02);

async function keys(actions) {
  await session('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await session('DELETE', '/actions');
}

async function chooseTool(menu, label, hint) {
  await clickLabelled('button', menu);
  await clickLabelled('[role=menuitemradio]', label);
  await until(() => hintIs(hint), `the ${label} tool on`);
}

/** Applies the editor and answers the copy it staged, the newest of them. */
async function applyEdits(h, known) {
  await clickLabelled('button', 'Apply');
  await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit document"]')`), 'the editor closed', 30000);
  return until(() => stagedEdits(h).find((f) => !known.includes(f)), 'the edited PDF staged', 20000);
}

export default async function pdfAnnotatorReal({ test, eq, ok }) {
  await stopApp();
  const h = freshHome('pdfannotreal', ['Documents'], { welcomeComplete: true, setupComplete: true, wheelIntroComplete: true, walkthroughComplete: true, whatsNewSeen: '1.8.0' });
  const doc = makeReport(path.join(h, 'Documents'));
  const { width, words } = wordsOf(doc);
  const before = text(doc);
  await startInHome(h, [], { LANG: 'de_DE.UTF-8', LC_ALL: 'de_DE.UTF-8', LANGUAGE: 'de', LOCPATH: `${path.join(buildDir, 'locale')}:/usr/lib/locale` });

  await test('a LibreOffice report highlighted, struck out and redacted keeps no trace of the redacted words anywhere in the file', async () => {
    await openEditor(doc);
    await chooseTool('Annotate', 'Highlight', 'Select text in the document to highlight it.');
    await mark(alongWords(words, 'Dieser', 'Quartals'), width, { text: true });
    // The struck-out line holds the account number: the mark keeps a copy of the text it was made on.
    await chooseTool('Annotate', 'Strike out', 'Select text in the document to strike it out.');
    await mark(alongWords(words, 'Kontonummer', '31'), width, { text: true });
    await redactAccount(words, width);
    await screenshot('pdf-annotator-real-redacted.png');

    const first = await applyEdits(h, []);
    eq(path.basename(first), NAME, 'the staged copy keeps the name');
    const subtypes = objectsOf(first).map((o) => o?.['/Subtype']).filter(Boolean);
    // The strike-out crosses the area: it is drawn into the page under the cover, as the editor showed it.
    ok(subtypes.includes('/Highlight'), `the highlight: ${subtypes}`);
    // Printed with the page, as readers and printers only print marks flagged so.
    const [highlight] = marksOf(first, '/Highlight');
    ok((Number(highlight['/F']) & 4) === 4, `the highlight prints: /F ${highlight['/F']}`);
    ok(!subtypes.includes('/Redact'), `the redaction was applied, not left as a mark: ${subtypes}`);
    const after = text(first);
    const account = ` ${ACCOUNT.join(' ')}`;
    ok(!ACCOUNT.some((n) => after.includes(n)), `the redacted words are gone from the text: ${after}`);
    eq(after.replace(account, ''), before.replace(account, ''), 'the rest of the text is unchanged');
    // Every string of every object, decoded: what any reader of the file can get at besides the pages' text.
    const strings = JSON.stringify(objectsOf(first));
    ok(!strings.includes(ACCOUNT.slice(1, 4).join(' ')), 'no copy of the redacted number is left in the file');
    eq(text(doc), before, 'the original is untouched');

    // The staged copy opens in the editor again with its marks.
    await openEditor(first);
    await until(async () => (await markCount()) >= 1, 'the saved highlight shown again');
    await clickLabelled('button', 'Cancel');
    await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit document"]')`), 'the editor closed');
  });

  await test('a highlight half under a redaction stays a highlight on the rest of its line, and nothing of it is drawn into the page', async () => {
    await openEditor(doc);
    await chooseTool('Annotate', 'Highlight', 'Select text in the document to highlight it.');
    await mark(alongWords(words, 'Kontonummer', 'Rückfragen.'), width, { text: true });
    await redactAccount(words, width);
    const saved = await applyEdits(h, stagedEdits(h));
    toolOutput('qpdf', ['--check', saved]);
    const [highlight] = marksOf(saved, '/Highlight');
    ok(highlight, 'the highlight is a mark in the saved copy');
    const account = words.find((w) => w.text === ACCOUNT[0]);
    const quads = highlight['/QuadPoints'].map(Number);
    // Its stretches lie beside the area: none starts inside the redacted number.
    const xs = quads.filter((_, i) => i % 2 === 0);
    ok(xs.some((x) => x < account.x0) && xs.some((x) => x > words.find((w) => w.text === ACCOUNT.at(-1) && w.y0 >= account.y0 - 1).x1 - 1), `both ends of the line keep it: ${quads}`);
    // The line in the page alone, without its marks: no yellow on it.
    const dir = fs.mkdtempSync(path.join(path.dirname(saved), 'page-'));
    const top = Math.floor(account.y0) - 3;
    toolOutput('pdftoppm', ['-r', '72', '-f', '1', '-l', '1', '-hide-annotations', '-x', '0', '-y', String(top), '-W', String(Math.floor(width)), '-H', String(Math.ceil(account.y1) + 3 - top), saved, path.join(dir, 'p')]);
    const ppm = fs.readFileSync(path.join(dir, fs.readdirSync(dir)[0]));
    let yellow = 0;
    for (let i = ppm.length - 3; i > 20; i -= 3) if (ppm[i] > 200 && ppm[i + 1] > 170 && ppm[i + 2] < 120) yellow++;
    fs.rmSync(dir, { recursive: true, force: true });
    eq(yellow, 0, 'no yellow in the page itself');
    ok(marksOf(saved, '/Highlight').length === 1 && !marksOf(saved, '/Redact').length, 'one highlight, the area applied');
  });

  await test('a colour picked for the next shape leaves the shape drawn last alone', async () => {
    await openEditor(doc);
    await chooseTool('Shapes', 'Rectangle', 'Drag to draw a rectangle around something.');
    await clickLabelled('button', 'Black');
    const head = words.find((w) => w.text === 'Quartalsbericht');
    await mark([[head.x0 - 6, head.y0 - 6], [head.x1 + 40, head.y1 + 6]], width);
    // The rectangle is selected as drawn; the colour picked next is meant for the ellipse.
    await until(() => run(`return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Delete selected (Backspace)' && !b.disabled)`), 'the rectangle selected');
    await chooseTool('Shapes', 'Ellipse', 'Drag to draw an ellipse around something.');
    await clickLabelled('button', 'Red');
    await mark([[head.x1 + 60, head.y0 - 6], [head.x1 + 160, head.y1 + 10]], width);

    const second = await applyEdits(h, stagedEdits(h));
    const [square] = marksOf(second, '/Square');
    const [circle] = marksOf(second, '/Circle');
    ok(square && near(square['/C'], [0x11 / 255, 0x11 / 255, 0x11 / 255]), `the rectangle stays black: ${JSON.stringify(square?.['/C'])}`);
    ok(circle && near(circle['/C'], [0xe4 / 255, 0x42 / 255, 0x34 / 255]), `the ellipse is red: ${JSON.stringify(circle?.['/C'])}`);
  });

  await test('a font size typed into the text tool under a comma-decimal locale is the size typed, kept in range once left', async () => {
    await openEditor(doc);
    await until(() => run(`return !!document.querySelector('[aria-label^="Edit text: Dieser Bericht"]')`), 'the lines outlined', 20000);
    await run(`document.querySelector('[aria-label^="Edit text: Dieser Bericht"]').click()`);
    await until(() => run(`return !!document.querySelector('input[aria-label="Font size"]')`), 'the line open with its controls');
    const typeSize = async (chars) => {
      await run(`const i = document.querySelector('input[aria-label="Font size"]'); i.focus(); i.select();`);
      await keys([...chars, '\uE004'].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
      return run(`return document.querySelector('input[aria-label="Font size"]').value`);
    };
    // Each is typed key by key, then the field is left with Tab.
    for (const [chars, shown] of [['18', '18'], ['12,5', '12.5'], ['2', '4']]) eq(await typeSize(chars), shown, `"${chars}" typed`);
    await keys([{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }]);
    await clickLabelled('button', 'Cancel');
    await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit document"]')`), 'the editor closed', 30000);
  });

  await test('the three typed-signature styles are drawn in three faces of their own (the system has one cursive face for all)', async () => {
    await openEditor(doc);
    await clickLabelled('button', 'Signature or image');
    await clickLabelled('[role=tab]', 'Type');
    await run(`document.querySelector('[aria-label="Your name"]').focus()`);
    await keys([...'Jürgen Weiß'].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
    // The styles as the dialog shows them, once the page has their faces.
    const faces = await until(() => run(`const styles = [...document.querySelectorAll('.pw-sign__styles [role=radio]')];
      if (styles.length !== 3) return null;
      const families = styles.map((b) => getComputedStyle(b).fontFamily);
      await Promise.all(families.map((f) => document.fonts.load('48px ' + f, 'Jürgen Weiß')));
      if (!families.every((f) => document.fonts.check('48px ' + f.split(',')[0], 'Jürgen Weiß'))) return null;
      const c = document.createElement('canvas').getContext('2d');
      const width = (f) => { c.font = '48px ' + f; return Math.round(c.measureText('Jürgen Weiß').width * 10) / 10; };
      return { widths: families.map(width) };`), 'the styles\' faces loaded');
    eq(new Set(faces.widths).size, 3, `three faces: ${faces.widths}`);
    await screenshot('pdf-annotator-signature-styles.png');
    await run(`document.querySelector('.pw-sign__styles [aria-label=Formal]').click()`);
    await clickLabelled('button', 'Place signature');
    await until(() => hintIs('Click where your signature goes.'), 'the stamp tool on');
    await clickLabelled('button', 'Cancel');
    await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit document"]')`), 'the editor closed');
  });

  await test('the report locked by its owner against changes and printing is highlighted, redacted and signed, undone and redone, and its saved copy keeps the lock', async () => {
    const locked = path.join(path.dirname(doc), 'Bericht Süd gesperrt.pdf');
    toolOutput('qpdf', ['--encrypt', '', 'Eigentümer-Geheimnis', '256', '--modify=none', '--annotate=n', '--form=n', '--print=none', '--', doc, locked]);
    await openEditor(locked);
    await chooseTool('Annotate', 'Highlight', 'Select text in the document to highlight it.');
    await mark(alongWords(words, 'Dieser', 'Quartals'), width, { text: true });
    await redactAccount(words, width);

    // A typed signature, placed below the picture's caption, then undone and redone with the keys.
    await clickLabelled('button', 'Signature or image');
    await clickLabelled('[role=tab]', 'Type');
    await run(`document.querySelector('[aria-label="Your name"]').focus()`);
    await keys([...'Jürgen Weiß'].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]));
    await clickLabelled('button', 'Place signature');
    await until(() => hintIs('Click where your signature goes.'), 'the stamp tool on');
    const caption = words.find((w) => w.text === 'Bild');
    const unsigned = await markCount();
    await dragOnPage([[caption.x0 + 80, caption.y1 + 60]], width);
    await until(async () => (await markCount()) > unsigned, 'the signature on the page', 10000);
    const undoOn = () => run(`return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Undo' && !b.disabled)`);
    const ctrl = (key, shift) => keys([{ type: 'keyDown', value: '\uE009' }, ...(shift ? [{ type: 'keyDown', value: '\uE008' }] : []), { type: 'keyDown', value: key }, { type: 'keyUp', value: key }, ...(shift ? [{ type: 'keyUp', value: '\uE008' }] : []), { type: 'keyUp', value: '\uE009' }]);
    await until(undoOn, 'Undo on');
    await ctrl('z');
    await until(async () => (await markCount()) === unsigned, 'the signature undone', 10000);
    await ctrl('z', true);
    await until(async () => (await markCount()) > unsigned, 'the signature redone', 10000);
    await screenshot('pdf-annotator-real-locked.png');

    const saved = await applyEdits(h, stagedEdits(h));
    const shown = toolOutput('qpdf', ['--show-encryption', saved]);
    ok(/User password = \n/.test(shown) && /modify annotations: not allowed/.test(shown) && /print low resolution: not allowed/.test(shown), `the owner's lock stays: ${shown}`);
    const subtypes = objectsOf(saved).map((o) => o?.['/Subtype']).filter(Boolean);
    ok(subtypes.includes('/Highlight') && subtypes.includes('/Stamp') && !subtypes.includes('/Redact'), `the highlight and the signature, the area applied: ${subtypes}`);
    const after = text(saved);
    const account = ` ${ACCOUNT.join(' ')}`;
    ok(!ACCOUNT.some((n) => after.includes(n)), `the redacted words are gone: ${after}`);
    eq(after.replace(account, ''), before.replace(account, ''), 'the rest of the text is unchanged');
    await openEditor(saved);
    await until(async () => (await markCount()) >= 2, 'the saved marks shown again');
    await clickLabelled('button', 'Cancel');
    await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit document"]')`), 'the editor closed');
  });

  await stopApp();
}
