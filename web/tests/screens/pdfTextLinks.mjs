// Screen tests of links, the text colour's eyedropper and the busy state of the annotator's text tool,
// on a real PDF made here, in the real PDF engine; what the editor hands back is read with qpdf and
// pdftoppm. Registered by run.mjs.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, PDFName, PDFString, StandardFonts, rgb } from 'pdf-lib';
import { openPdfEditTab } from './pdfEditorPage.mjs';

const DOC = '/home/u/Docs/handbook.pdf';
const PAGE = { width: 595, height: 842 };
const OLD_URI = 'https://old.example.org/fees';
// The swatch the eyedropper takes its colour from: #CC3366.
const SWATCH = { x: 380, y: 640, width: 120, height: 80, colour: [204, 51, 102] };

async function handbook() {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([PAGE.width, PAGE.height]);
  page.drawText('Members handbook', { x: 60, y: 760, size: 20, font, color: rgb(0, 0, 0) });
  page.drawText('Read the fees page online', { x: 60, y: 700, size: 14, font, color: rgb(0, 0, 0) });
  page.drawText('Bring the meeting papers', { x: 60, y: 660, size: 14, font, color: rgb(0, 0, 0) });
  page.drawText('Ask the desk for a key', { x: 60, y: 620, size: 14, font, color: rgb(0, 0, 0) });
  page.drawRectangle({ x: SWATCH.x, y: SWATCH.y, width: SWATCH.width, height: SWATCH.height, color: rgb(0.8, 0.2, 0.4) });
  // The document's own link over the second line.
  const link = doc.context.register(
    doc.context.obj({ Type: 'Annot', Subtype: 'Link', Rect: [58, 695, 240, 714], Border: [0, 0, 0], F: 4, A: { Type: 'Action', S: 'URI', URI: PDFString.of(OLD_URI) } }),
  );
  page.node.set(PDFName.of('Annots'), doc.context.obj([link]));
  return Array.from(await doc.save());
}

function tempPdf(bytes) {
  const dir = mkdtempSync(join(tmpdir(), 'pdftextlinks-screen-'));
  const file = join(dir, 'out.pdf');
  writeFileSync(file, Uint8Array.from(bytes));
  return { dir, file };
}

/** Every link annotation's address in the bytes, read from qpdf's uncompressed form. */
function linkUris(bytes) {
  const { file } = tempPdf(bytes);
  const qdf = execFileSync('qpdf', ['--qdf', '--object-streams=disable', file, '-'], { encoding: 'latin1' });
  return { links: (qdf.match(/\/Subtype \/Link/g) ?? []).length, uris: [...qdf.matchAll(/\/URI \((.*?)\)/g)].map((m) => m[1]) };
}

/** The page rendered at 72 dpi by pdftoppm: width, height and RGB bytes. */
function rendered(bytes) {
  const { dir, file } = tempPdf(bytes);
  execFileSync('pdftoppm', ['-r', '72', '-singlefile', file, join(dir, 'page')]);
  const ppm = readFileSync(join(dir, 'page.ppm'));
  const header = ppm.toString('latin1', 0, 32).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  return { width: Number(header[1]), height: Number(header[2]), data: ppm.subarray(header[0].length) };
}

export default function register({ test, context, base, fakeBridge, outDir, assert }) {
  async function openEditor() {
    const { page, dialog } = await openPdfEditTab({ context, base, fakeBridge, name: '__ptl', doc: DOC, bytes: await handbook(), pageTimeout: 60000 });
    await page.getByRole('button', { name: 'Edit text: Members handbook' }).waitFor({ timeout: 60000 });
    const at = async (x, y) => {
      const box = await page.locator('.pw-annot__page[data-page="1"]').boundingBox();
      const k = box.width / PAGE.width;
      return { x: box.x + x * k, y: box.y + (PAGE.height - y) * k };
    };
    const hint = () => dialog.getByTestId('annotator-hint').textContent();
    return { page, dialog, at, hint };
  }

  /** Applies the editor (its own "Apply" at the foot) and returns the bytes it wrote. */
  async function applied(page, dialog) {
    await dialog.getByRole('button', { name: 'Apply', exact: true }).last().click();
    await dialog.waitFor({ state: 'detached', timeout: 60000 });
    await page.waitForFunction(() => Array.isArray(window.__ptl.written));
    return page.evaluate(() => window.__ptl.written);
  }

  const field = (page) => page.getByRole('textbox', { name: 'Link to' });
  const valueIs = (page, want) => page.waitForFunction((w) => document.querySelector('input[aria-label="Link to"]')?.value === w, want);

  test('pdf text: "Link to" on a link of the document changes its address on Enter, Apply or leaving the field, and refuses other schemes', async () => {
    const { page, dialog, at } = await openEditor();
    await dialog.getByRole('button', { name: 'Select', exact: true }).click();
    const line = await at(150, 705);
    await page.mouse.click(line.x, line.y);
    await valueIs(page, OLD_URI);
    const apply = page.getByRole('group', { name: 'Link to' }).getByRole('button', { name: 'Apply' });
    assert(await apply.isDisabled(), 'nothing to apply yet');

    // Refused: Apply stays off, Enter keeps it out, and leaving the field brings the link's own back.
    for (const refused of ['javascript:alert(1)', 'file:///etc/passwd']) {
      await field(page).fill(refused);
      assert(await apply.isDisabled(), `Apply is off for ${refused}`);
      await page.keyboard.press('Enter');
      await page.keyboard.press('Tab');
      await valueIs(page, OLD_URI);
    }

    await field(page).fill('new.example.org/fees');
    await page.keyboard.press('Enter');
    await valueIs(page, 'https://new.example.org/fees');
    await field(page).fill('mailto:desk@example.org');
    await apply.click();
    await valueIs(page, 'mailto:desk@example.org');
    await field(page).fill('https://example.org/final');
    await page.keyboard.press('Tab');
    await valueIs(page, 'https://example.org/final');
    await page.screenshot({ path: join(outDir, 'pdf-text-link-to.png') });

    await page.keyboard.press('Escape');
    await field(page).waitFor({ state: 'detached' });
    const { links, uris } = linkUris(await applied(page, dialog));
    assert(links === 1 && uris.length === 1 && uris[0] === 'https://example.org/final', `written links: ${links}, ${JSON.stringify(uris)}`);
    await page.close();
  });

  test('pdf text: a link made in the editor shows "Link to", and its changed address is the one written', async () => {
    const { page, dialog } = await openEditor();
    await page.getByRole('button', { name: 'Edit text: Ask the desk for a key' }).click();
    await page.getByRole('button', { name: 'Link this text' }).click();
    await page.getByRole('textbox', { name: 'Link this text to' }).fill('example.org/first');
    await page.getByRole('button', { name: 'Add link' }).click();
    await valueIs(page, 'https://example.org/first');
    assert((await page.getByRole('button', { name: 'Link this text' }).count()) === 0, 'a linked line offers its link, not a second one');
    await field(page).fill('javascript:void(0)');
    await page.keyboard.press('Enter');
    await field(page).fill('example.org/second');
    await page.keyboard.press('Enter');
    await valueIs(page, 'https://example.org/second');
    await page.getByRole('button', { name: 'Cancel (Esc)' }).click();
    const { uris } = linkUris(await applied(page, dialog));
    assert(uris.length === 2 && uris.includes(OLD_URI) && uris.includes('https://example.org/second'), `written links: ${JSON.stringify(uris)}`);
    await page.close();
  });

  test("pdf text: the text colour's eyedropper takes a colour from the page for the edited line", async () => {
    const { page, dialog, at, hint } = await openEditor();
    await page.getByRole('button', { name: 'Edit text: Bring the meeting papers' }).click();
    await page.getByRole('textbox', { name: 'Text', exact: true }).waitFor();
    await page.getByRole('button', { name: 'Text colour', exact: true }).click();
    const picker = page.getByRole('dialog', { name: 'Pick a colour' });
    await picker.getByRole('button', { name: 'Pick a colour from the page' }).click();
    assert((await hint()) === 'Click anywhere in the document to take that colour. Escape to stop.', `eyedropper hint: ${await hint()}`);
    const swatch = await at(SWATCH.x + SWATCH.width / 2, SWATCH.y + SWATCH.height / 2);
    await page.mouse.move(swatch.x - 20, swatch.y);
    await page.mouse.move(swatch.x, swatch.y, { steps: 4 });
    await page.waitForFunction(() => document.querySelector('.pw-annot__lens span')?.textContent === '#CC3366');
    await page.mouse.click(swatch.x, swatch.y);
    await page.waitForFunction(() => document.querySelector('textarea[aria-label="Text"]')?.style.color === 'rgb(204, 51, 102)');
    assert((await hint()) === 'Enter starts a new line. Save with the tick, or click anywhere else.', `the edit stays open: ${await hint()}`);
    await page.screenshot({ path: join(outDir, 'pdf-text-eyedropper.png') });
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByRole('button', { name: 'Edit text: Bring the meeting papers' }).waitFor();

    // The line's glyphs in the written page are the swatch's colour.
    const img = rendered(await applied(page, dialog));
    let inked = 0;
    for (let y = PAGE.height - 674; y < PAGE.height - 656; y++)
      for (let x = 60; x < 260; x++) {
        const i = (y * img.width + x) * 3;
        if (SWATCH.colour.every((c, k) => Math.abs(img.data[i + k] - c) < 24)) inked++;
      }
    assert(inked > 40, `pixels of the line in #CC3366: ${inked}`);
    await page.close();
  });

  test('pdf text: while a text change applies, Undo, Redo, Find, Replace and Replace all wait under a spinner, and Apply waits for it', async () => {
    const { page, dialog } = await openEditor();
    const retype = async (from, to) => {
      await page.getByRole('button', { name: `Edit text: ${from}` }).click();
      await page.getByRole('textbox', { name: 'Text', exact: true }).fill(to);
      await page.getByRole('button', { name: 'Save' }).click();
    };
    const button = (name) => page.getByRole('button', { name, exact: true });
    await retype('Members handbook', 'Members guide');
    await page.getByRole('button', { name: 'Edit text: Members guide' }).waitFor();
    await retype('Ask the desk for a key', 'Keys at the desk');
    await page.getByRole('button', { name: 'Edit text: Keys at the desk' }).waitFor();
    await button('Undo').click();
    await page.getByRole('button', { name: 'Edit text: Ask the desk for a key' }).waitFor();
    await page.getByRole('button', { name: 'Text tools' }).click();
    await page.getByRole('menuitem', { name: 'Find and replace' }).click();
    await page.getByRole('textbox', { name: 'Find' }).fill('papers');
    for (const name of ['Undo', 'Redo', 'Find', 'Replace', 'Replace all']) assert(await button(name).isEnabled(), `${name} is on before`);

    // The next change needs another face, whose file is held back.
    await page.evaluate(() => {
      const own = (window.__ownFetch = window.fetch);
      window.__held = [];
      window.fetch = (url, ...rest) => (String(url).includes('/e/') ? new Promise((go) => window.__held.push(() => go(own(url, ...rest)))) : own(url, ...rest));
    });
    await page.getByRole('button', { name: 'Edit text: Bring the meeting papers' }).click();
    await page.getByRole('textbox', { name: 'Text', exact: true }).fill('Bring the papers');
    await page.evaluate(() => {
      const select = document.querySelector('select[aria-label="Font"]');
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'cousine');
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByRole('progressbar', { name: 'Working' }).waitFor();
    await page.waitForFunction(() => window.__held.length > 0);
    for (const name of ['Undo', 'Redo', 'Find', 'Replace', 'Replace all']) assert(await button(name).isDisabled(), `${name} waits`);
    await page.screenshot({ path: join(outDir, 'pdf-text-busy.png') });
    // A key pressed meanwhile waits for the change and then takes it back; Apply waits for both rather
    // than saving without them.
    await page.locator('.pw-annot__toolbar').first().evaluate((el) => el.querySelector('button')?.focus());
    await page.keyboard.press('Control+z');
    await dialog.getByRole('button', { name: 'Apply', exact: true }).last().click();
    await page.evaluate(() => {
      window.fetch = window.__ownFetch;
      window.__held.forEach((go) => go());
    });
    await dialog.waitFor({ state: 'detached', timeout: 60000 });
    await page.waitForFunction(() => Array.isArray(window.__ptl.written));
    const { file } = tempPdf(await page.evaluate(() => window.__ptl.written));
    const text = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
    assert(/Members guide/.test(text) && /Bring the meeting papers/.test(text) && /Ask the desk for a key/.test(text) && !/Bring the papers|handbook|Keys at/.test(text), `written: ${text}`);
    await page.close();
  });
}
