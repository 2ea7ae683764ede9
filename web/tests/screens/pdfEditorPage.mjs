// The home with the PDF tools' file dialog answering one document, and the document editor opened from
// a tool; the bytes the editor writes last land in window[name].written as a plain array.
import { programmableBridge } from './programmable.mjs';

const DONE = { welcomeComplete: true, sourceComplete: true, wheelIntroComplete: true, walkthroughComplete: true, whatsNewSeen: '1.8.0' };

/**
 * A new page on the home whose file commands answer `doc` with `bytes` of `pages` pages, each page drawn
 * as `picture`. Any other file counts window[name].mergedCount pages (or `pages`). `remove` answers
 * file removals; `readBack` serves every written file back by its path (else other files read as a bare
 * "%PDF"). `initScripts` run before the page loads.
 */
export async function openPdfHome({ context, base, fakeBridge, name, doc, bytes, pages = 1, picture = [], remove = false, readBack = false, initScripts = [] }) {
  const page = await context.newPage();
  await page.addInitScript(`(${fakeBridge})(${JSON.stringify({ settings: DONE })})`);
  await page.addInitScript(programmableBridge(name, { files: {} }));
  for (const script of initScripts) await page.addInitScript(script);
  await page.goto(`${base}/index.html`);
  await page.getByTestId('screen-home').waitFor();
  await page.evaluate(
    ({ name, doc, bytes, pages, picture, remove, readBack }) => {
      const s = window[name];
      const h = s.handlers;
      h['plugin:dialog|open'] = () => doc;
      h.expand_paths = ({ paths }) => paths;
      h.get_output_formats = () => ['pdf', 'docx', 'txt', 'png'];
      h.detect_format = ({ path }) => ({ format: path.split('.').pop(), size: bytes.length });
      h['plugin:path|resolve_directory'] = () => '/tmp';
      h['plugin:path|join'] = ({ paths }) => paths.join('/');
      h['plugin:fs|mkdir'] = () => null;
      if (remove) h['plugin:fs|remove'] = () => null;
      h['plugin:fs|read_file'] = ({ path }) => (readBack && s.files[path]) || (path === doc ? bytes : [37, 80, 68, 70]);
      h['plugin:fs|write_file'] = (body) => {
        s.written = Array.from(body instanceof Uint8Array ? body : new Uint8Array(Object.values(body)));
        // The path travels in the message's headers, which the handler is not given: the bridge has
        // just recorded the message.
        if (readBack) s.files[decodeURIComponent(window.__fake.calls.at(-1).headers.path)] = s.written;
        return null;
      };
      h.get_pdf_page_count = ({ inputPath }) => (inputPath === doc ? pages : (s.mergedCount ?? pages));
      h.render_pdf_page = () => picture;
    },
    { name, doc, bytes: Array.from(bytes), pages, picture: Array.from(picture), remove, readBack },
  );
  return page;
}

/** Runs the PDF tool `label` from the command palette; resolves to the document editor's dialog. */
export async function runPdfTool(page, label) {
  // Keys reach the home's listeners once it has reported ready (the window shows only then).
  await page.waitForFunction(() => window.__fake.callsOf('startup_ready').length > 0);
  await page.keyboard.press('Control+k');
  const palette = page.getByRole('dialog', { name: 'Find a tool or command' });
  await palette.waitFor();
  await page.keyboard.type(label);
  await palette.getByRole('option', { name: new RegExp(label) }).click();
  const dialog = page.getByRole('dialog', { name: 'Edit document' });
  await dialog.waitFor();
  return dialog;
}

/** The document editor opened by "Edit PDF text" on a one-page `doc`, on its Edit tab. */
export async function openPdfEditTab({ context, base, fakeBridge, name, doc, bytes, pageTimeout = 60000, waitForPage = true }) {
  const page = await openPdfHome({ context, base, fakeBridge, name, doc, bytes });
  const dialog = await runPdfTool(page, 'Edit PDF text');
  // The tool opens the editor on its Edit tab.
  const tab = dialog.getByRole('tab', { name: 'Edit' });
  await tab.waitFor();
  if ((await tab.getAttribute('aria-selected')) !== 'true') throw new Error('"Edit PDF text" opened another tab than Edit');
  const sheet = page.locator('.pw-annot__page[data-page="1"]');
  if (waitForPage) await sheet.locator('img').first().waitFor({ timeout: pageTimeout });
  return { page, dialog, sheet };
}

/** The page's native file chooser opens no more: a test hands the file itself (`handPicture`). */
export async function keepFileChooserShut(page) {
  await page.evaluate(() => {
    const click = HTMLInputElement.prototype.click;
    HTMLInputElement.prototype.click = function () {
      if (this.type !== 'file') click.call(this);
    };
  });
}

/** A PNG of width × height painted with `fills` ([colour, x, y, w, h] in turn), chosen in the viewer's file input on page 1. */
export async function handPicture(page, { width, height, fills }) {
  await page.evaluate(
    async ({ width, height, fills }) => {
      const canvas = document.createElement('canvas');
      [canvas.width, canvas.height] = [width, height];
      const g = canvas.getContext('2d');
      for (const [colour, x, y, w, h] of fills) {
        g.fillStyle = colour;
        g.fillRect(x, y, w, h);
      }
      const blob = await new Promise((res) => canvas.toBlob(res, 'image/png'));
      const input = document.querySelector('.pw-annot__page[data-page="1"] input[type=file]');
      const dt = new DataTransfer();
      dt.items.add(new File([blob], 'stamp.png', { type: 'image/png' }));
      input.files = dt.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    },
    { width, height, fills },
  );
}

/** A file of `bytes` chosen in the viewer's file input on page 1. */
export async function handFile(page, { bytes, name, type }) {
  await page.evaluate(
    ({ bytes, name, type }) => {
      const input = document.querySelector('.pw-annot__page[data-page="1"] input[type=file]');
      const dt = new DataTransfer();
      dt.items.add(new File([Uint8Array.from(bytes)], name, { type }));
      input.files = dt.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    },
    { bytes: Array.from(bytes), name, type },
  );
}
