// The home with the "Edit PDF text" tool's file dialog answering one document, opened into the document
// editor's "Edit" tab; the bytes the editor writes land in window[name].written as a plain array.
import { programmableBridge } from './programmable.mjs';

const DONE = { welcomeComplete: true, sourceComplete: true, wheelIntroComplete: true, walkthroughComplete: true, whatsNewSeen: '1.8.0' };

export async function openPdfEditTab({ context, base, fakeBridge, name, doc, bytes, pageTimeout = 60000, waitForPage = true }) {
  const page = await context.newPage();
  await page.addInitScript(`(${fakeBridge})(${JSON.stringify({ settings: DONE })})`);
  await page.addInitScript(programmableBridge(name, {}));
  await page.goto(`${base}/index.html`);
  await page.getByTestId('screen-home').waitFor();
  await page.evaluate(
    ({ name, doc, bytes }) => {
      const s = window[name];
      const h = s.handlers;
      h['plugin:dialog|open'] = () => doc;
      h.expand_paths = ({ paths }) => paths;
      h.get_output_formats = () => ['pdf', 'docx', 'txt', 'png'];
      h.detect_format = ({ path }) => ({ format: path.split('.').pop(), size: bytes.length });
      h['plugin:path|resolve_directory'] = () => '/tmp';
      h['plugin:path|join'] = ({ paths }) => paths.join('/');
      h['plugin:fs|mkdir'] = () => null;
      h['plugin:fs|read_file'] = ({ path }) => (path === doc ? bytes : [37, 80, 68, 70]);
      h['plugin:fs|write_file'] = (body) => {
        s.written = Array.from(body instanceof Uint8Array ? body : new Uint8Array(Object.values(body)));
        return null;
      };
      h.get_pdf_page_count = () => 1;
      h.render_pdf_page = () => [];
    },
    { name, doc, bytes: Array.from(bytes) },
  );
  // Keys reach the home's listeners once it has reported ready (the window shows only then).
  await page.waitForFunction(() => window.__fake.callsOf('startup_ready').length > 0);
  await page.keyboard.press('Control+k');
  const palette = page.getByRole('dialog', { name: 'Find a tool or command' });
  await palette.waitFor();
  await page.keyboard.type('Edit PDF text');
  await palette.getByRole('option', { name: /Edit PDF text/ }).click();
  const dialog = page.getByRole('dialog', { name: 'Edit document' });
  await dialog.waitFor();
  // The tool opens the editor on its Edit tab.
  const tab = dialog.getByRole('tab', { name: 'Edit' });
  await tab.waitFor();
  if ((await tab.getAttribute('aria-selected')) !== 'true') throw new Error('"Edit PDF text" opened another tab than Edit');
  const sheet = page.locator('.pw-annot__page[data-page="1"]');
  if (waitForPage) await sheet.locator('img').first().waitFor({ timeout: pageTimeout });
  return { page, dialog, sheet };
}
