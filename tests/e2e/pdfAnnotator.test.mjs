// The PDF annotator in the real application: a PDF that Ghostscript makes here gets a highlight over
// its first line and its account number redacted on the document editor's "Edit" tab; the bytes the
// editor stages as the new input hold the highlight annotation, and their text lacks the redacted
// words and keeps the rest.
import fs from 'node:fs';
import path from 'node:path';
import { clickLabelled, dragThrough, freshHome, pageBox, run, screenshot, stagedEdits, startInHome, stopApp, toolOutput, until } from './harness.mjs';

const PW = 'window.__PW__';
const LINES = [
  [20, 760, 'Quarterly report for the northern region'],
  [16, 700, 'Account number 4417 1234 5678 9113'],
  [14, 600, 'Signed on behalf of the board'],
];

function makePdf(dir) {
  const ps = path.join(dir, 'letter.ps');
  const pdf = path.join(dir, 'letter.pdf');
  fs.writeFileSync(
    ps,
    ['%!PS', '<< /PageSize [595 842] >> setpagedevice', ...LINES.map(([size, y, text]) => `/Helvetica findfont ${size} scalefont setfont 60 ${y} moveto (${text}) show`), 'showpage', ''].join('\n'),
  );
  toolOutput('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${pdf}`, ps]);
  return pdf;
}

const text = (pdf) => toolOutput('pdftotext', [pdf, '-']).replace(/\s+/g, ' ').trim();

/** A mouse drag through page points (from the page's top left) on page 1 of the annotator, in small steps as a hand moves. */
const hintIs = (start) => run(`return !!document.querySelector('[data-testid=annotator-hint]')?.textContent.startsWith(arguments[0])`, start);

async function dragOnPage(points) {
  const box = await pageBox(595);
  await dragThrough(points.map(([x, y]) => ({ x: box.x + x * box.k, y: box.y + y * box.k })));
}


export default async function pdfAnnotator({ test, eq, ok }) {
  await stopApp();
  const h = freshHome('pdfannot', ['Documents'], { welcomeComplete: true, setupComplete: true, wheelIntroComplete: true, walkthroughComplete: true, whatsNewSeen: '1.8.0' });
  const doc = makePdf(path.join(h, 'Documents'));
  const before = text(doc);
  await startInHome(h);

  await test('a real PDF highlighted and redacted on the Edit tab is staged with the highlight and without the redacted words', async () => {
    await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, doc);
    await until(() => run(`return [...document.querySelectorAll('[data-testid=staged-files] *')].some((e) => e.textContent === 'letter.pdf')`), 'the PDF staged', 20000);
    await clickLabelled('button', 'Edit document', 'the input card’s edit button');
    await until(() => run(`return !!document.querySelector('.pw-annot__page[data-page="1"] img')`), 'the page shown in the annotator', 30000);
    await clickLabelled('button', 'Annotate');
    await clickLabelled('[role=menuitemradio]', 'Highlight');
    await until(() => hintIs('Select text in the document to highlight it.'), 'the highlight tool on');
    await dragOnPage([[61, 76], [250, 76], [447, 76]]);
    await until(() => run(`return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Undo' && !b.disabled)`), 'the highlight recorded', 10000);
    await clickLabelled('button', 'Redact');
    await until(() => hintIs('Drag over anything you want gone.'), 'the redaction tool on');
    await dragOnPage([[188, 126], [300, 136], [410, 146]]);
    await until(() => run(`return !!document.querySelector('[data-testid=redaction-cover]')`), 'the number covered', 10000);
    await screenshot('pdf-annotator-e2e.png');
    await clickLabelled('button', 'Apply');
    await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit document"]')`), 'the editor closed', 30000);
    const edits = await until(() => stagedEdits(h)[0], 'the edited PDF staged', 20000).then(() => stagedEdits(h));
    eq(edits.length, 1, `one edited copy: ${edits}`);
    const json = JSON.parse(toolOutput('qpdf', ['--json', edits[0]]));
    const subtypes = Object.values(json.qpdf?.[1] ?? json.objects ?? {}).map((o) => (o.value ?? o)?.['/Subtype']).filter(Boolean);
    ok(subtypes.includes('/Highlight'), `a highlight annotation: ${subtypes}`);
    ok(!subtypes.includes('/Redact'), `the redaction was applied, not left as a mark: ${subtypes}`);
    const after = text(edits[0]);
    ok(!/4417|1234|5678|9113/.test(after), `the redacted words are gone: ${after}`);
    eq(after.replace(' 4417 1234 5678 9113', ''), before.replace(' 4417 1234 5678 9113', ''), 'the rest of the text is unchanged');
    eq(text(doc), before, 'the original is untouched');
  });

  await stopApp();
}
