// Screen tests of fillable fields in the PDF annotator: placed, named and saved into the PDF that the
// document editor hands on, read back here with pdf-lib; registered by run.mjs.
import { join } from 'node:path';
import { PDFCheckBox, PDFDocument, PDFDropdown, PDFRadioGroup, PDFTextField, StandardFonts } from 'pdf-lib';
import { openPdfEditTab } from './pdfEditorPage.mjs';

const DOC = '/home/u/Docs/application.pdf';

/** A one-page application; `withField` gives it a fillable field of its own, "text_1", beside "Name". */
async function form({ withField = false } = {}) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([595, 842]);
  page.drawText('Application for a library card', { x: 60, y: 770, size: 20, font });
  page.drawText('Name', { x: 60, y: 700, size: 12, font });
  page.drawText('I agree to the rules', { x: 60, y: 640, size: 12, font });
  if (withField) doc.getForm().createTextField('text_1').addToPage(page, { x: 120, y: 690, width: 200, height: 24 });
  return Array.from(await doc.save());
}

const typeOf = (f) => (f instanceof PDFTextField ? 'text' : f instanceof PDFDropdown ? 'dropdown' : f instanceof PDFCheckBox ? 'checkbox' : f instanceof PDFRadioGroup ? 'radio' : 'other');

export default function register({ test, context, base, fakeBridge, outDir, assert, until }) {

  async function openEditor(pdf = {}) {
    return openPdfEditTab({ context, base, fakeBridge, name: '__pf', doc: DOC, bytes: await form(pdf) });
  }

  /** Whether the field writer's chunk was fetched; null where the engine lists no script resources (WebKit on the app scheme). */
  const writerLoaded = (page) =>
    page.evaluate(() => {
      const names = performance.getEntriesByType('resource').map((e) => e.name);
      if (!names.some((n) => /\/assets\/[^/]+\.js$/.test(n))) return null;
      return names.some((n) => /\/form-fields-[^/]*\.js$/.test(n));
    });

  async function chooseKind(page, label) {
    await page.getByRole('button', { name: 'Forms and marks' }).click();
    await page.getByRole('menuitemradio', { name: label, exact: true }).click();
  }

  /** A mouse drag on the page, in screen pixels from its top-left corner. */
  async function dragOn(page, sheet, from, to) {
    const r = await sheet.boundingBox();
    await page.mouse.move(r.x + from[0], r.y + from[1]);
    await page.mouse.down();
    await page.mouse.move(r.x + (from[0] + to[0]) / 2, r.y + (from[1] + to[1]) / 2, { steps: 4 });
    await page.mouse.move(r.x + to[0], r.y + to[1], { steps: 4 });
    await page.mouse.up();
  }

  /** Applies the editor and reads back the PDF it handed on. */
  async function saved(page, dialog) {
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached', timeout: 30000 });
    const bytes = await page.evaluate(() => window.__pf.written);
    assert(bytes, 'the edited PDF was written');
    const doc = await PDFDocument.load(new Uint8Array(bytes));
    const height = doc.getPage(0).getHeight();
    return doc
      .getForm()
      .getFields()
      .map((f) => ({ name: f.getName(), type: typeOf(f), required: f.isRequired(), rects: f.acroField.getWidgets().map((w) => w.getRectangle()), height, field: f }));
  }

  test('pdf forms: place a text field and a check box, rename one, save', async () => {
    const { page, dialog, sheet } = await openEditor();
    assert((await writerLoaded(page)) !== true, 'the field writer is not loaded with the editor');
    await chooseKind(page, 'Text');
    assert(
      (await page.getByTestId('annotator-hint').textContent()).startsWith('Drag a box where the field goes, or click for a standard one.'),
      'the field tool’s hint',
    );
    // A drag past 6 px both ways makes a field of the dragged box, selected with its panel.
    await dragOn(page, sheet, [120, 160], [360, 190]);
    const panel = page.getByRole('group', { name: 'Field properties' });
    await panel.waitFor();
    const name = panel.getByRole('textbox', { name: 'Field name' });
    assert((await name.inputValue()) === 'text_1', `the first field's name: ${await name.inputValue()}`);
    assert((await panel.getByRole('spinbutton', { name: /Text size/ }).inputValue()) === '11', 'new text fields are 11 pt');
    await name.fill('full_name');
    await panel.getByRole('spinbutton', { name: /Text size/ }).fill('14');
    await panel.locator('input[type=color][aria-label="Field text colour"]').waitFor();
    await panel.getByRole('button', { name: 'Text colour Blue' }).click();
    const textBox = page.getByRole('button', { name: 'Text field full_name' });
    assert((await textBox.textContent()).includes('full_name'), 'a roomy text field shows its name');
    // The resize handle grows it; the top edge stays.
    const before = await textBox.boundingBox();
    const handle = page.getByRole('button', { name: 'Resize field' });
    assert((await handle.getAttribute('title')) === 'Drag to resize', 'the handle’s tooltip');
    const h = await handle.boundingBox();
    await page.mouse.move(h.x + h.width / 2, h.y + h.height / 2);
    await page.mouse.down();
    await page.mouse.move(h.x + 40, h.y + 20, { steps: 5 });
    await page.mouse.up();
    // The last move's size renders after the release (only the last move grows it by 30 px).
    const after = await until(() => textBox.boundingBox(), (after) => Math.abs(after.y - before.y) < 1 && after.width >= before.width + 30 && after.height >= before.height + 10,
      (after) => `resized: ${JSON.stringify([before, after])}`);
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });

    // A click makes a check box of the standard size, named with the next number.
    await chooseKind(page, 'Checkbox');
    const r = await sheet.boundingBox();
    await page.mouse.click(r.x + 100, r.y + 260);
    await panel.waitFor();
    assert((await panel.getByRole('textbox', { name: 'Field name' }).inputValue()) === 'checkbox_2', 'the check box is the second field');
    assert((await panel.getByRole('spinbutton', { name: /Text size/ }).count()) === 0, 'check boxes have no text size');
    await panel.getByRole('checkbox', { name: 'Field is mandatory' }).click();
    await panel.getByRole('button', { name: 'Done' }).click();
    await panel.waitFor({ state: 'detached' });
    await page.screenshot({ path: join(outDir, 'pdf-forms-placed.png') });

    const sheetBox = await sheet.boundingBox();
    const fields = await saved(page, dialog);
    assert((await writerLoaded(page)) !== false, 'the writer loaded for the save');
    assert(
      JSON.stringify(fields.map((f) => [f.name, f.type, f.required])) === JSON.stringify([['full_name', 'text', false], ['checkbox_2', 'checkbox', true]]),
      `the saved fields: ${JSON.stringify(fields.map((f) => [f.name, f.type, f.required]))}`,
    );
    // The check box is 14 × 14 points (plus pdf-lib's border) wherever the page was clicked.
    const box = fields[1].rects[0];
    assert(Math.abs(box.width - 15) < 0.01 && Math.abs(box.height - 15) < 0.01, `the check box's size: ${JSON.stringify(box)}`);
    // The text field's box is the one on screen after the resize, turned into points from the page's bottom.
    const scale = sheetBox.width / 595;
    const text = fields[0].rects[0];
    const want = { x: (after.x - sheetBox.x) / scale - 0.5, top: 842 - (after.y - sheetBox.y) / scale + 0.5, width: after.width / scale + 1, height: after.height / scale + 1 };
    const near = (a, b) => Math.abs(a - b) < 0.75;
    assert(near(text.x, want.x) && near(text.y + text.height, want.top) && near(text.width, want.width) && near(text.height, want.height), `the text field's box: ${JSON.stringify([text, want])}`);
    assert(/ 14 Tf/.test(fields[0].field.acroField.getDefaultAppearance() ?? ''), 'the text size is written');
    await page.close();
  });

  test('pdf forms: radio buttons form one group, a drop-down keeps its non-empty options', async () => {
    const { page, dialog, sheet } = await openEditor();
    const r = await sheet.boundingBox();
    const panel = page.getByRole('group', { name: 'Field properties' });
    await chooseKind(page, 'Radio button');
    for (const x of [100, 130, 160]) await page.mouse.click(r.x + x, r.y + 320);
    const names = await page.getByRole('button', { name: /^Radio button field / }).evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
    assert(names.length === 3 && names.every((n) => n === 'Radio button field radio_1'), `the buttons share the first one’s name: ${names}`);
    await panel.getByRole('textbox', { name: 'Field name' }).fill('size');
    await chooseKind(page, 'Drop-down list');
    await page.mouse.click(r.x + 300, r.y + 400);
    assert((await panel.getByRole('textbox', { name: 'Field name' }).inputValue()) === 'dropdown_4', 'the drop-down is the fourth field');
    // An empty line between the two options, typed as a person would.
    await panel.getByRole('textbox', { name: /Options/ }).fill('Small');
    for (const key of ['Enter', 'Enter']) await page.keyboard.press(key);
    await page.keyboard.type('Large');
    await panel.getByRole('checkbox', { name: 'Allow multiple selections' }).click();
    const dropdown = page.getByRole('button', { name: 'Drop-down list field dropdown_4' });
    assert((await dropdown.textContent()) === 'Small', `the drop-down shows its first option: ${await dropdown.textContent()}`);
    // Radio buttons are drawn round.
    const round = await page.getByRole('button', { name: 'Radio button field size' }).first().evaluate((e) => getComputedStyle(e).borderRadius);
    assert(round === '50%', `a radio button's corners: ${round}`);
    await page.screenshot({ path: join(outDir, 'pdf-forms-group.png') });
    const fields = await saved(page, dialog);
    assert(JSON.stringify(fields.map((f) => [f.name, f.type])) === JSON.stringify([['size', 'radio'], ['dropdown_4', 'dropdown']]), `the saved fields: ${JSON.stringify(fields.map((f) => [f.name, f.type]))}`);
    assert(JSON.stringify(fields[0].field.getOptions()) === JSON.stringify(['option1', 'option2', 'option3']), 'three buttons in the group');
    assert(JSON.stringify(fields[1].field.getOptions()) === JSON.stringify(['Small', 'Large']) && fields[1].field.isMultiselect(), 'the drop-down’s options');
    await page.close();
  });

  test('pdf forms: a save without fields leaves the writer unloaded', async () => {
    const { page, dialog, sheet } = await openEditor();
    await page.getByRole('button', { name: 'Forms and marks' }).click();
    await page.getByRole('menuitemradio', { name: /Tick/ }).click();
    const r = await sheet.boundingBox();
    await page.mouse.click(r.x + 200, r.y + 300);
    const fields = await saved(page, dialog);
    assert(fields.length === 0, 'no fields');
    assert((await writerLoaded(page)) !== true, 'the field writer stayed unloaded');
    await page.close();
  });

  test('pdf forms: new names pass over the document\'s own, and filling its field alone is a change that saves', async () => {
    const { page, dialog, sheet } = await openEditor({ withField: true });
    const r = await sheet.boundingBox();
    const scale = r.width / 595;
    const panel = page.getByRole('group', { name: 'Field properties' });
    await chooseKind(page, 'Text');
    await page.mouse.click(r.x + 300 * scale, r.y + 200 * scale);
    await panel.waitFor();
    const name = await panel.getByRole('textbox', { name: 'Field name' }).inputValue();
    assert(name === 'text_2', `the new field does not take the document's own name: ${name}`);
    await panel.getByRole('button', { name: 'Remove field' }).click();
    await panel.waitFor({ state: 'detached' });
    assert((await page.getByTestId('form-field').count()) === 0, 'the field is gone');
    // Typed at full speed into the field beside "Name" (120-320 by 690-714 points), and saved at once.
    await page.getByRole('toolbar', { name: 'Annotation tools' }).getByRole('button', { name: 'Select', exact: true }).click();
    await page.locator('input[name="text_1"]').waitFor();
    await page.mouse.click(r.x + 200 * scale, r.y + (842 - 702) * scale);
    // The keys go where the click put the focus.
    await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'text_1');
    await page.keyboard.type('Ada Lovelace');
    await page.screenshot({ path: join(outDir, 'pdf-forms-filled.png') });
    const fields = await saved(page, dialog);
    assert(JSON.stringify(fields.map((f) => [f.name, f.type])) === JSON.stringify([['text_1', 'text']]), `the saved fields: ${JSON.stringify(fields.map((f) => [f.name, f.type]))}`);
    assert(fields[0].field.getText() === 'Ada Lovelace', `the filled value: ${fields[0].field.getText()}`);
    await page.close();
  });
}
