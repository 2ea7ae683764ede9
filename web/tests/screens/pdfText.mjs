// Screen tests of editing a PDF's own text in the annotator's "edittext" tool, on a real PDF made here,
// in the real PDF engine; the PDF the editor hands back is read with pdftotext. Registered by run.mjs.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, StandardFonts, rgb } from 'pdf-lib';
import { openPdfEditTab } from './pdfEditorPage.mjs';

const DOC = '/home/u/Docs/notice.pdf';

async function notice() {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([595, 842]);
  page.drawText('Annual notice to members', { x: 60, y: 760, size: 20, font, color: rgb(0, 0, 0) });
  page.drawText('The meeting starts at noon', { x: 60, y: 700, size: 14, font, color: rgb(0, 0, 0) });
  page.drawText('Bring the meeting papers', { x: 60, y: 660, size: 14, font, color: rgb(0, 0, 0) });
  return Array.from(await doc.save());
}

/** pdftotext -layout of the bytes the editor handed back. */
function layoutText(bytes) {
  const dir = mkdtempSync(join(tmpdir(), 'pdftext-screen-'));
  writeFileSync(join(dir, 'out.pdf'), Uint8Array.from(bytes));
  return execFileSync('pdftotext', ['-layout', join(dir, 'out.pdf'), '-'], { encoding: 'utf8' });
}

export default function register({ test, context, base, fakeBridge, outDir, assert, until }) {

  async function openEditor() {
    const { page, dialog } = await openPdfEditTab({ context, base, fakeBridge, name: '__pt', doc: DOC, bytes: await notice(), pageTimeout: 60000 });
    await page.getByRole('button', { name: 'Edit text: Annual notice to members' }).waitFor({ timeout: 60000 });
    return { page, dialog };
  }

  /** Applies the editor and returns the text of the PDF it wrote. */
  async function applied(page, dialog) {
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached', timeout: 60000 });
    await page.waitForFunction(() => Array.isArray(window.__pt.written));
    return layoutText(await page.evaluate(() => window.__pt.written));
  }

  const lineBox = (page, text) => page.getByRole('button', { name: `Edit text: ${text}` }).boundingBox();

  test('pdf text: retype a line', async () => {
    const { page, dialog } = await openEditor();
    await page.getByRole('button', { name: 'Edit text: The meeting starts at noon' }).click();
    const area = page.getByRole('textbox', { name: 'Text' });
    await area.waitFor();
    assert((await area.inputValue()) === 'The meeting starts at noon', 'the box holds the line');
    const hint = await page.getByTestId('annotator-hint').textContent();
    assert(hint === 'Enter starts a new line. Save with the tick, or click anywhere else.', `hint: ${hint}`);
    await page.getByRole('combobox', { name: 'Font' }).waitFor();
    await page.keyboard.press('Control+a');
    await page.keyboard.type('The meeting starts at one');
    await page.screenshot({ path: join(outDir, 'pdf-text-retype.png') });
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByRole('button', { name: 'Edit text: The meeting starts at one' }).waitFor();
    assert((await page.getByRole('button', { name: 'Edit text: The meeting starts at noon' }).count()) === 0, 'the old line is gone');
    assert((await page.locator('.pw-text__repaint').count()) > 0, 'the changed area is drawn over the page');
    const text = await applied(page, dialog);
    assert(/The meeting starts at one/.test(text) && !/noon/.test(text), `written: ${text}`);
    await page.close();
  });

  test('pdf text: move it', async () => {
    const { page, dialog } = await openEditor();
    const before = await lineBox(page, 'Bring the meeting papers');
    await page.getByRole('button', { name: 'Edit text: Bring the meeting papers' }).click();
    const handle = page.getByRole('button', { name: 'Drag to move text' });
    const h = await handle.boundingBox();
    await page.mouse.move(h.x + h.width / 2, h.y + h.height / 2);
    await page.mouse.down();
    await page.mouse.move(h.x + h.width / 2 + 120, h.y + h.height / 2 + 150, { steps: 6 });
    await page.mouse.up();
    // Save takes the box where it was last drawn, and the last move draws after the release.
    await until(() => handle.boundingBox(), (b) => Math.abs(b.x - h.x - 120) < 3 && Math.abs(b.y - h.y - 150) < 3, (b) => `the box moved from ${JSON.stringify(h)} to ${JSON.stringify(b)}`);
    await page.getByRole('button', { name: 'Save' }).click();
    // The line shows where it was until the move is applied, which Undo turning on tells.
    await page.waitForFunction(() => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Undo')?.disabled === false);
    await page.getByRole('button', { name: 'Edit text: Bring the meeting papers' }).waitFor();
    await until(
      () => lineBox(page, 'Bring the meeting papers'),
      (after) => after && Math.abs(after.x - before.x - 120) < 3 && Math.abs(after.y - before.y - 150) < 3,
      (after) => `moved from ${JSON.stringify(before)} to ${JSON.stringify(after)}`,
    );
    const text = await applied(page, dialog);
    const lines = text.split('\n');
    const at = lines.findIndex((l) => l.includes('Bring the meeting papers'));
    const meeting = lines.findIndex((l) => l.includes('The meeting starts at noon'));
    assert(at > meeting + 2, `the line moved down the page: ${text}`);
    assert(/^\s{8,}Bring the meeting papers/.test(lines[at]), `and to the right: ${JSON.stringify(lines[at])}`);
    await page.close();
  });

  test('pdf text: add a line', async () => {
    const { page, dialog } = await openEditor();
    const last = await lineBox(page, 'Bring the meeting papers');
    await page.mouse.click(last.x + 10, last.y + last.height + 60);
    const area = page.getByRole('textbox', { name: 'Text' });
    await area.waitFor();
    assert((await area.inputValue()) === '', 'new text starts empty');
    await page.keyboard.type('Added by hand');
    assert((await area.inputValue()) === 'Added by hand', 'typed into the box');
    // A click anywhere else commits it.
    await page.mouse.click(last.x + 700, last.y - 30);
    await page.getByRole('button', { name: 'Edit text: Added by hand' }).waitFor();
    const text = await applied(page, dialog);
    const lines = text.split('\n');
    assert(lines.findIndex((l) => l.includes('Added by hand')) > lines.findIndex((l) => l.includes('Bring the meeting papers')), `added below the others: ${text}`);
    await page.close();
  });

  test('pdf text: replace a word everywhere', async () => {
    const { page, dialog } = await openEditor();
    await page.getByRole('button', { name: 'Text tools' }).click();
    await page.getByRole('menuitem', { name: 'Find and replace' }).click();
    await page.getByRole('textbox', { name: 'Find' }).fill('MEETING');
    await page.getByRole('textbox', { name: 'Replace with' }).fill('assembly');
    await page.getByRole('button', { name: 'Find', exact: true }).click();
    await page.getByText('1 of 2').waitFor();
    await page.getByRole('button', { name: 'Replace all' }).click();
    await page.getByText('2 lines changed').waitFor();
    await page.getByRole('button', { name: 'Edit text: The assembly starts at noon' }).waitFor();
    await page.screenshot({ path: join(outDir, 'pdf-text-replaced.png') });
    const text = await applied(page, dialog);
    assert(/The assembly starts at noon/.test(text) && /Bring the assembly papers/.test(text) && !/meeting/i.test(text), `written: ${text}`);
    await page.close();
  });
}
