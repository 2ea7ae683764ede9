// Forms that leave their fields' appearances to the reader (NeedAppearances), in the real application
// under a comma-decimal locale: one Ghostscript writes from pdfmarks (no appearances at all) and one
// LibreOffice writes from a document with form controls (appearances that draw nothing). On the
// "Edit" tab their fields show their values as soon as the page is drawn; applied untouched, neither
// is rewritten, and a value typed into one lands in the staged copy beside the others.
import fs from 'node:fs';
import path from 'node:path';
import { buildDir, chooseTool, clickLabelled, freshHome, ghostscriptForm, openEditor, run, screenshot, session, stagedEdits, startInHome, stillCentre, stopApp, toolOutput, until } from './harness.mjs';

/** A Writer document with two filled text boxes and a ticked check box, made a PDF form by LibreOffice. */
function libreOfficeForm(dir) {
  const work = fs.mkdtempSync(path.join(dir, 'make-'));
  const control = (kind, id, name, more) =>
    `<form:${kind} form:name="${name}" form:control-implementation="ooo:com.sun.star.form.component.${kind === 'text' ? 'TextField' : 'CheckBox'}" xml:id="${id}" form:id="${id}" ${more}/>`;
  const shape = (id) => `<draw:control text:anchor-type="as-char" svg:width="2.4in" svg:height="0.28in" draw:control="${id}"/>`;
  fs.writeFileSync(
    path.join(work, 'antrag.fodt'),
    `<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:form="urn:oasis:names:tc:opendocument:xmlns:form:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:ooo="http://openoffice.org/2004/office" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:automatic-styles/>
 <office:body><office:text>
  <office:forms form:automatic-focus="false" form:apply-design-mode="false">
   <form:form form:name="Form" form:control-implementation="ooo:com.sun.star.form.component.Form">
    ${control('text', 'c1', 'Name', 'form:current-value="Jane Example"')}
    ${control('text', 'c2', 'Ort', 'form:current-value="Münster"')}
    ${control('checkbox', 'c3', 'Zustimmung', 'form:label="Ich stimme zu" form:current-state="checked"')}
   </form:form>
  </office:forms>
  <text:p>Antrag auf einen Leseausweis</text:p>
  <text:p>Name: ${shape('c1')}</text:p>
  <text:p>Ort: ${shape('c2')}</text:p>
  <text:p>${shape('c3')}</text:p>
 </office:text></office:body>
</office:document>
`,
  );
  // A profile of its own: a LibreOffice started elsewhere on the machine holds the default one.
  toolOutput('soffice', [`-env:UserInstallation=file://${path.join(work, 'profile')}`, '--headless', '--convert-to', 'pdf', '--outdir', work, path.join(work, 'antrag.fodt')]);
  const pdf = path.join(dir, 'Antrag.pdf');
  fs.renameSync(path.join(work, 'antrag.pdf'), pdf);
  fs.rmSync(work, { recursive: true, force: true });
  return pdf;
}

/** The document's own text fields (page 1) with how many dark pixels the viewer draws for each. */
const drawnFields = () =>
  run(`return [...document.querySelectorAll('.pw-annot__page[data-page="1"] input[type=text]')].map((input) => {
    const img = input.closest('.pw-annot__marks > div')?.querySelector('img');
    let ink = 0;
    if (img && img.complete && img.naturalWidth > 1) {
      const c = document.createElement('canvas');
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const d = g.getImageData(0, 0, c.width, c.height).data;
      for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 128 && d[i] + d[i + 1] + d[i + 2] < 300) ink++;
    }
    return { name: input.name, ink };
  })`);

/** Each field of a saved PDF as qpdf reads it: [name, value]. */
const fieldsOf = (pdf) =>
  Object.values(JSON.parse(toolOutput('qpdf', ['--json', pdf])).qpdf[1])
    .map((o) => o.value ?? o.stream?.dict)
    .filter((o) => o?.['/FT'])
    .map((o) => [o['/T'], o['/V']]);

export default async function pdfFormsShown({ test, eq, ok }) {
  await stopApp();
  const h = freshHome('pdfformsshown', ['Documents'], { welcomeComplete: true, setupComplete: true, wheelIntroComplete: true, walkthroughComplete: true, whatsNewSeen: '1.8.0' });
  const docs = path.join(h, 'Documents');
  const forms = [
    {
      file: ghostscriptForm(docs, 'membership', 'Membership form', [
        { name: 'card', rect: [110, 710, 300, 734], value: '4417 9113' },
        { name: 'name', rect: [110, 600, 300, 624], value: 'Ada Lovelace' },
      ]),
      fields: ['card', 'name'],
      shot: 'pdf-form-ghostscript-shown-e2e.png',
    },
    { file: libreOfficeForm(docs), fields: ['Name', 'Ort'], shot: 'pdf-form-libreoffice-shown-e2e.png' },
  ];
  await startInHome(h, [], { LANG: 'de_DE.UTF-8', LC_ALL: 'de_DE.UTF-8', LANGUAGE: 'de', LOCPATH: `${path.join(buildDir, 'locale')}:/usr/lib/locale` });

  await test('the fields of a Ghostscript and a LibreOffice form show their values as the page is drawn, and a form applied untouched is not rewritten', async () => {
    for (const form of forms) {
      const label = path.basename(form.file);
      const given = fs.readFileSync(form.file);
      await openEditor(form.file);
      const shown = await until(async () => {
        const now = await drawnFields();
        return now.length === form.fields.length && now.every((f) => f.ink > 20) && now;
      }, `${label}: every field drawn with its value`, 30000).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await drawnFields())}`);
      });
      eq(shown.map((f) => f.name), form.fields, `${label}: the fields`);
      await screenshot(form.shot);
      const before = stagedEdits(h).length;
      await clickLabelled('button', 'Apply');
      await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit document"]')`), 'the editor closed', 30000);
      eq(stagedEdits(h).length, before, `${label}: no edited copy is staged`);
      ok(fs.readFileSync(form.file).equals(given), `${label}: the file is as it was`);
    }
  });

  await test('a value typed into the LibreOffice form lands in the staged copy, its other fields as they were', async () => {
    const { file } = forms[1];
    await openEditor(file);
    await chooseTool('Select');
    const box = await stillCentre('input[name="Ort"]');
    await session('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', ...box, origin: 'viewport', duration: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] });
    await session('DELETE', '/actions');
    await until(() => run(`return document.activeElement?.getAttribute('name') === 'Ort'`), 'the field took the click');
    const press = (value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }];
    // End, " in Westfalen", Escape.
    await session('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [...press('\uE010'), ...[...' in Westfalen'].flatMap(press), ...press('\uE00C')] }] });
    await session('DELETE', '/actions');
    const before = new Set(stagedEdits(h));
    await clickLabelled('button', 'Apply');
    await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit document"]')`), 'the editor closed', 30000);
    const edit = await until(() => stagedEdits(h).find((f) => !before.has(f)), 'the edited PDF staged', 20000);
    ok(/No syntax or stream encoding errors found/.test(toolOutput('qpdf', ['--check', edit])), 'qpdf finds the copy sound');
    eq(JSON.stringify(fieldsOf(edit)), JSON.stringify([['u:Name', 'u:Jane Example'], ['u:Ort', 'u:Münster in Westfalen'], ['u:Zustimmung', '/Yes']]), 'the fields and their values');
    ok(toolOutput('pdftotext', [edit, '-']).includes('Antrag auf einen Leseausweis'), 'the page text stays');
  });

  await stopApp();
}
