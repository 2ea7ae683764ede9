// A PDF that opens only with a password, in the real application: a report that LibreOffice writes,
// locked by qpdf (AES-256), is opened on the "Edit" tab with its password typed on the keyboard,
// highlighted, its pages shown on the "Merge" tab, and converted to PDF; the result is read back
// with qpdf, pdfinfo and pdftotext.
import fs from 'node:fs';
import path from 'node:path';
import { clickLabelled, dragOnPage, freshHome, libreOfficePdf, run, screenshot, session, startInHome, stopApp, toolOutput, until } from './harness.mjs';

const PW = 'window.__PW__';
const PASSWORD = 'Kennwort-ÄÖÜ 42';

const tool = (cmd, args) => toolOutput(cmd, args).trim();
const pages = (pdf) => Number(/^Pages:\s+(\d+)/m.exec(tool('pdfinfo', [pdf]))[1]);

async function keys(text) {
  const actions = [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
  await session('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await session('DELETE', '/actions');
}

/** The first word boxes of page 1 in points from the top left, and the page's width. */
function wordsOf(pdf) {
  const xml = tool('pdftotext', ['-bbox', '-f', '1', '-l', '1', pdf, '-']);
  const width = Number(/<page width="([\d.]+)"/.exec(xml)[1]);
  const words = [...xml.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map((m) => ({ x0: +m[1], y0: +m[2], x1: +m[3], y1: +m[4], text: m[5] }));
  return { width, words };
}

export default async function pdfLocked({ test, eq, ok }) {
  await stopApp();
  const h = freshHome('pdflocked', ['Documents'], { welcomeComplete: true, setupComplete: true, wheelIntroComplete: true, walkthroughComplete: true, whatsNewSeen: '1.8.0' });
  const REPORT = libreOfficePdf(path.join(h, 'tmp'), 'plain.pdf', [['# Jahresbericht', 'Der Umsatz stieg im dritten Quartal deutlich.'], ['# Ausblick', 'Für das nächste Jahr erwarten wir weiteres Wachstum.'], ['# Anhang', 'Unterschrieben im Namen des Vorstands.']]);
  const locked = path.join(h, 'Documents', 'guide locked.pdf');
  tool('qpdf', ['--encrypt', PASSWORD, 'owner-secret', '256', '--', REPORT, locked]);
  const { width, words } = wordsOf(REPORT);
  await startInHome(h);

  await test('a PDF locked with a password, opened with it on the Edit tab and highlighted, shows its pages on Merge and converts', async () => {
    await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, locked);
    await until(() => run(`return [...document.querySelectorAll('[data-testid=staged-files] *')].some((e) => e.textContent === 'guide locked.pdf')`), 'the PDF staged', 20000);
    await clickLabelled('button', 'Edit document', 'the input card’s edit button');
    // Before the password, the grid says why it has no pages.
    await clickLabelled('[role=tab]', 'Merge');
    await until(() => run(`return document.querySelector('.pw-de__body [role=alert]')?.textContent.includes('locked with a password')`), 'the grid asking for the password');
    await clickLabelled('[role=tab]', 'Edit');
    await until(() => run(`return !!document.querySelector('input[aria-label="PDF password"]')`), 'the password form', 30000);
    await run(`document.querySelector('input[aria-label="PDF password"]').focus()`);
    await keys(PASSWORD + '\uE007');
    await until(() => run(`return !!document.querySelector('.pw-annot__page[data-page="1"] img')`), 'the page shown', 30000);

    await clickLabelled('button', 'Annotate');
    await clickLabelled('[role=menuitemradio]', 'Highlight');
    await until(() => run(`return !!document.querySelector('[data-testid=annotator-hint]')?.textContent.startsWith('Select text in the document to highlight it.')`), 'the highlight tool on');
    const first = words.find((w) => w.text === 'Der');
    const last = words.find((w) => w.text === 'deutlich.');
    const y = (first.y0 + first.y1) / 2;
    await dragOnPage([[first.x0 + 1, y], [(first.x0 + last.x1) / 2, y], [last.x1 - 1, y]], width, { text: true });
    await until(() => run(`return document.querySelectorAll('.pw-annot__page[data-page="1"] .pw-annot__marks > div').length > 0`), 'the highlight on the page', 10000);

    // The grid reads the unlocked copy.
    await clickLabelled('[role=tab]', 'Merge');
    await until(() => run(`return document.querySelector('[data-testid=page-count]')?.textContent === arguments[0]`, `${pages(REPORT)} pages`), 'every page in the grid', 30000);
    await screenshot('pdf-locked-merge.png');
    await clickLabelled('button', 'Apply');
    await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit document"]')`), 'the editor closed', 30000);

    const before = new Set(fs.readdirSync(path.join(h, 'Documents')));
    await clickLabelled('[data-testid=output-picker] button', 'PDF', 'the PDF format');
    await clickLabelled('[data-testid=primary-button]', 'Convert');
    const outcome = await until(() => run(`return document.querySelector('section[aria-label=Result]') ? 'done' : [...document.querySelectorAll('[role=alert]')].map((e) => e.textContent).find((t) => /failed|locked/i.test(t)) ?? null`), 'the conversion', 120000);
    eq(outcome, 'done', 'the conversion finished');
    const [made] = fs.readdirSync(path.join(h, 'Documents')).filter((n) => n.endsWith('.pdf') && !before.has(n));
    const out = path.join(h, 'Documents', made);
    tool('qpdf', ['--check', out]);
    eq(pages(out), pages(REPORT), 'every page');
    eq(tool('pdftotext', ['-f', '2', '-l', '2', out, '-']), tool('pdftotext', ['-f', '2', '-l', '2', REPORT, '-']), 'the text of the pages');
    const json = JSON.parse(tool('qpdf', ['--json', out]));
    const highlight = Object.values(json.qpdf[1]).map((o) => o.value ?? o).find((o) => o?.['/Subtype'] === '/Highlight');
    ok(highlight, 'the highlight is in the result');
    // Signed with the person's name as the system has it (GLib: the full name, else the login name).
    const [login, , , , gecos] = tool('getent', ['passwd', String(process.getuid())]).split(':');
    const real = gecos.split(',')[0].trim();
    eq(highlight['/T'], `u:${real && real !== 'Unknown' ? real : login}`, 'the mark’s author');
    ok(/Encrypted:\s+yes/.test(tool('pdfinfo', ['-upw', PASSWORD, locked])), 'the original keeps its lock');
  });

  await stopApp();
}
