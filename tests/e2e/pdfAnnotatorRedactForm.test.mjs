// A form's own fields in the real application, under a comma-decimal locale: a form that Ghostscript
// makes here (each field one dictionary with its widget, drawn by the reader from its value) has its
// card number field redacted on the "Edit" tab; the staged copy holds no trace of the value, and the
// field beside the area keeps its own. Then what is typed into that field goes back with one undo.
import path from 'node:path';
import { buildDir, chooseTool, clickLabelled, dragThrough, freshHome, ghostscriptForm, pageBox, run, screenshot, session, stagedEdits, startInHome, stillCentre, stopApp, toolOutput, until } from './harness.mjs';

const PW = 'window.__PW__';

const makeForm = (dir) =>
  ghostscriptForm(dir, 'form', 'Membership form', [
    { name: 'card', rect: [110, 710, 300, 734], value: '4417 9113 SECRET' },
    { name: 'kept', rect: [110, 600, 300, 624], value: 'Keep me' },
  ]);

async function dragOnPage(points) {
  const box = await pageBox(595);
  await dragThrough(points.map(([x, y]) => ({ x: box.x + x * box.k, y: box.y + y * box.k })));
}

export default async function pdfAnnotatorRedactForm({ test, eq, ok }) {
  await stopApp();
  const h = freshHome('pdfredactform', ['Documents'], { welcomeComplete: true, setupComplete: true, wheelIntroComplete: true, walkthroughComplete: true, whatsNewSeen: '1.8.0' });
  const doc = makeForm(path.join(h, 'Documents'));
  const comma = { LANG: 'de_DE.UTF-8', LC_ALL: 'de_DE.UTF-8', LANGUAGE: 'de', LOCPATH: `${path.join(buildDir, 'locale')}:/usr/lib/locale` };
  await startInHome(h, [], comma);

  await test('a filled form field redacted on the Edit tab leaves the staged copy with its value, and the field beside it stays filled', async () => {
    await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, doc);
    await until(() => run(`return [...document.querySelectorAll('[data-testid=staged-files] *')].some((e) => e.textContent === 'form.pdf')`), 'the PDF staged', 20000);
    await clickLabelled('button', 'Edit document', 'the input card’s edit button');
    await until(() => run(`return !!document.querySelector('.pw-annot__page[data-page="1"] img')`), 'the page shown in the annotator', 30000);
    await clickLabelled('button', 'Redact');
    await until(() => run(`return !!document.querySelector('[data-testid=annotator-hint]')?.textContent.startsWith('Drag over anything you want gone.')`), 'the redaction tool on');
    // From the left of the field (points from the page's top left) to past its right end.
    await dragOnPage([[100, 100], [200, 120], [320, 140]]);
    await until(() => run(`return !!document.querySelector('[data-testid=redaction-cover]')`), 'the field covered', 10000);
    await screenshot('pdf-annotator-redact-form-e2e.png');
    await clickLabelled('button', 'Apply');
    await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit document"]')`), 'the editor closed', 30000);
    const edits = await until(() => stagedEdits(h)[0], 'the edited PDF staged', 20000).then(() => stagedEdits(h));
    eq(edits.length, 1, `one edited copy: ${edits}`);
    const objects = Object.values(JSON.parse(toolOutput('qpdf', ['--json', edits[0]])).qpdf[1]).map((o) => o.value ?? o.stream?.dict);
    const all = JSON.stringify(objects) + toolOutput('qpdf', ['--qdf', '--object-streams=disable', edits[0], '-']);
    // The value's numbers as words of their own: a file's ID, offsets, decimals and hex hold any four digits.
    const trace = /.{0,60}(SECRET|(?<![\w.])(4417|9113)(?![\w.])).{0,20}/s.exec(all);
    ok(!trace, `nothing of the value is left: ${trace?.[0]}`);
    const fields = objects.filter((o) => o?.['/FT']).map((o) => [o['/T'], o['/V']]);
    eq(JSON.stringify(fields), JSON.stringify([['u:kept', 'u:Keep me']]), 'only the field beside the area is left, filled in');
    ok(toolOutput('pdftotext', [edits[0], '-']).includes('Membership form'), 'the page text stays');
  });

  await test('what is typed into the form\'s field, left with Escape and undone with Ctrl+Z at once, goes back whole; Escape closes a menu alone', async () => {
    const before = new Set(stagedEdits(h));
    await clickLabelled('button', 'Edit document', 'the input card’s edit button');
    await until(() => run(`return !!document.querySelector('.pw-annot__page[data-page="1"] img')`), 'the page shown in the annotator', 30000);
    await chooseTool('Select');
    // The middle of the field, scrolled into view.
    const at = { ...(await stillCentre('input[name="kept"]')), origin: 'viewport' };
    await session('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', ...at, duration: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] });
    await session('DELETE', '/actions');
    await until(() => run(`return document.activeElement?.getAttribute('name') === 'kept'`), 'the field took the click');
    const press = (value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }];
    // End, " für Jürgen" key by key, Escape, then Ctrl+Z, in one go.
    await session('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [...press('\uE010'), ...[...' für Jürgen'].flatMap(press), ...press('\uE00C'), { type: 'keyDown', value: '\uE009' }, ...press('z'), { type: 'keyUp', value: '\uE009' }] }] });
    await session('DELETE', '/actions');
    const shown = () => run(`return document.querySelector('input[name="kept"]')?.value`);
    await until(async () => (await shown()) === 'Keep me', 'the field back to "Keep me"', 10000).catch(async (e) => {
      throw new Error(`${e.message}: it shows ${JSON.stringify(await shown())}`);
    });
    await clickLabelled('button', 'Shapes');
    await until(() => run(`return !!document.querySelector('[role=menu][aria-label="Shapes"]')`), 'the Shapes menu open');
    await session('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: press('\uE00C') }] });
    await session('DELETE', '/actions');
    await until(() => run(`return !document.querySelector('[role=menu]')`), 'the menu closed by Escape');
    eq(await run(`return [document.activeElement?.textContent, !!document.querySelector('[role=dialog][aria-label="Edit document"]')]`), ['Shapes', true], 'the focus on the menu\'s button, the editor open');
    await screenshot('pdf-annotator-form-typed-undone-e2e.png');
    await clickLabelled('button', 'Apply');
    await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit document"]')`), 'the editor closed', 30000);
    const edit = await until(() => stagedEdits(h).find((f) => !before.has(f)), 'the edited PDF staged', 20000);
    const objects = Object.values(JSON.parse(toolOutput('qpdf', ['--json', edit])).qpdf[1]).map((o) => o.value ?? o.stream?.dict);
    eq(JSON.stringify(objects.filter((o) => o?.['/FT']).map((o) => [o['/T'], o['/V']])), JSON.stringify([['u:kept', 'u:Keep me']]), 'the field keeps its value');
  });

  await stopApp();
}
