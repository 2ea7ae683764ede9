// Fillable fields in the real application: on the document editor's "Edit" tab a text field is
// dragged onto a PDF that Ghostscript makes here and renamed, a check box is clicked onto it and
// made mandatory; the copy the editor stages as the new input is a form that qpdf lists with those
// names, types and places.
import fs from 'node:fs';
import path from 'node:path';
import { clickLabelled, dragThrough, freshHome, pageBox, run, screenshot, stagedEdits, startInHome, stopApp, toolOutput, until } from './harness.mjs';

const PW = 'window.__PW__';

function makePdf(dir) {
  const ps = path.join(dir, 'application.ps');
  const pdf = path.join(dir, 'application.pdf');
  fs.writeFileSync(
    ps,
    [
      '%!PS',
      '<< /PageSize [595 842] >> setpagedevice',
      '/Helvetica findfont 20 scalefont setfont 60 770 moveto (Application for a library card) show',
      '/Helvetica findfont 12 scalefont setfont 60 700 moveto (Name) show 60 640 moveto (I agree to the rules) show',
      'showpage',
      '',
    ].join('\n'),
  );
  toolOutput('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${pdf}`, ps]);
  return pdf;
}

/** A mouse press at the first page point and release at the last (points from page 1's top left), moving in small steps. */
async function pointerOnPage(points) {
  const box = await pageBox(595);
  await dragThrough(points.map(([x, y]) => ({ x: box.x + x * box.k, y: box.y + y * box.k })), 100);
}

/** Sets the property panel's "Field name" as typing would, through React's input event. */
const renameField = (name) =>
  run(`const el = document.querySelector('[aria-label="Field properties"] input[type=text]');
    if (!el) return false;
    el.focus();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, arguments[0]);
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.blur();
    return true;`, name);

const panelName = () => run(`return document.querySelector('[aria-label="Field properties"] input[type=text]')?.value ?? null`);

async function chooseKind(label) {
  await clickLabelled('button', 'Forms and marks');
  await clickLabelled('[role=menuitemradio]', label);
}


export default async function pdfForms({ test, eq, ok }) {
  await stopApp();
  const h = freshHome('pdfforms', ['Documents'], { welcomeComplete: true, setupComplete: true, wheelIntroComplete: true, walkthroughComplete: true, whatsNewSeen: '1.8.0' });
  const doc = makePdf(path.join(h, 'Documents'));
  await startInHome(h);

  await test('a text field and a check box placed on a real PDF are saved as a form qpdf reads', async () => {
    await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, doc);
    await until(() => run(`return [...document.querySelectorAll('[data-testid=staged-files] *')].some((e) => e.textContent === 'application.pdf')`), 'the PDF staged', 20000);
    await clickLabelled('button', 'Edit document', 'the input card’s edit button');
    await until(() => run(`return !!document.querySelector('.pw-annot__page[data-page="1"] img')`), 'the page shown in the annotator', 30000);

    // Dragged beside "Name" (its baseline is 142 points from the top): 100-300 by 124-146.
    await chooseKind('Text');
    await pointerOnPage([[100, 124], [200, 135], [300, 146]]);
    await until(async () => (await panelName()) === 'text_1', 'the new text field selected', 10000);
    ok(await renameField('applicant'), 'the name field');
    await until(() => run(`return !!document.querySelector('[aria-label="Text field applicant"]')`), 'the field renamed on the page', 5000);
    await chooseKind('Checkbox');
    await pointerOnPage([[50, 198]]);
    await until(async () => (await panelName()) === 'checkbox_2', 'the check box selected', 10000);
    await clickLabelled('label', 'Field is mandatory');
    await screenshot('pdf-forms-e2e.png');

    await clickLabelled('button', 'Apply');
    await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit document"]')`), 'the editor closed', 30000);
    const edits = await until(() => stagedEdits(h)[0], 'the edited PDF staged', 20000).then(() => stagedEdits(h));
    eq(edits.length, 1, `one edited copy: ${edits}`);
    const { acroform } = JSON.parse(toolOutput('qpdf', ['--json', '--json-key=acroform', edits[0]]));
    eq(
      acroform.fields.map((f) => [f.fullname, f.fieldtype, f.ischeckbox, f.pageposfrom1]),
      [
        ['applicant', '/Tx', false, 1],
        ['checkbox_2', '/Btn', true, 1],
      ],
      'the fields qpdf lists',
    );
    // Required is field flag bit 2.
    eq(acroform.fields.map((f) => (f.fieldflags & 2) === 2), [false, true], 'only the check box is mandatory');
    const objects = JSON.parse(toolOutput('qpdf', ['--json', '--json-key=qpdf', edits[0]])).qpdf[1];
    const rect = (name) => objects[`obj:${acroform.fields.find((f) => f.fullname === name).object}`].value['/Rect'];
    // In points from the bottom: the drag's box and a 14-point box round the click, each with half a point of border round it.
    const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) < 1.5);
    ok(near(rect('applicant'), [99.5, 695.5, 300.5, 718.5]), `the text field's box: ${rect('applicant')}`);
    ok(near(rect('checkbox_2'), [42.5, 636.5, 57.5, 651.5]), `the check box's box: ${rect('checkbox_2')}`);
    ok(toolOutput('qpdf', ['--check', edits[0]]).includes('No syntax or stream encoding errors'), 'qpdf finds the file sound');
  });

  await stopApp();
}
