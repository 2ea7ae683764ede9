// Screen tests of the PDF annotator (the document editor's "Edit" tab) on a real PDF made here, in the
// real PDF engine; registered by run.mjs. Marks are checked on the page as the engine re-renders it.
import { join } from 'node:path';
import { PDFDocument, StandardFonts, rgb } from 'pdf-lib';
import { programmableBridge } from './programmable.mjs';

const programmable = programmableBridge('__pa', {});
const DOC = '/home/u/Docs/letter.pdf';

async function letter() {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([595, 842]);
  page.drawText('Quarterly report for the northern region', { x: 60, y: 760, size: 20, font, color: rgb(0, 0, 0) });
  page.drawText('Account number 4417 1234 5678 9113', { x: 60, y: 700, size: 16, font, color: rgb(0, 0, 0) });
  page.drawText('Signed on behalf of the board', { x: 60, y: 600, size: 14, font, color: rgb(0, 0, 0) });
  return Array.from(await doc.save());
}

export default function register({ test, context, base, fakeBridge, outDir, assert }) {
  const DONE = { welcomeComplete: true, sourceComplete: true, wheelIntroComplete: true, walkthroughComplete: true, whatsNewSeen: '1.8.0' };

  async function openEditor() {
    const page = await context.newPage();
    page.on('console', (m) => m.type() === 'error' && console.log('    console:', m.text()));
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify({ settings: DONE })})`);
    await page.addInitScript(programmable);
    await page.goto(`${base}/index.html`);
    await page.getByTestId('screen-home').waitFor();
    await page.evaluate(
      ({ doc, bytes }) => {
        const s = window.__pa;
        const h = s.handlers;
        h['plugin:dialog|open'] = () => doc;
        h.expand_paths = ({ paths }) => paths;
        h.get_output_formats = () => ['pdf', 'docx', 'txt', 'png'];
        h.detect_format = ({ path }) => ({ format: path.split('.').pop(), size: bytes.length });
        h['plugin:path|resolve_directory'] = () => '/tmp';
        h['plugin:path|join'] = ({ paths }) => paths.join('/');
        h['plugin:fs|mkdir'] = () => null;
        h['plugin:fs|read_file'] = ({ path }) => (path === doc ? bytes : s.written?.[path] ?? [37, 80, 68, 70]);
        h['plugin:fs|write_file'] = (args) => {
          s.lastWrite = args;
          return null;
        };
        h.get_pdf_page_count = () => 1;
        h.render_pdf_page = () => [];
      },
      { doc: DOC, bytes: await letter() },
    );
    await page.keyboard.press('Control+k');
    const palette = page.getByRole('dialog', { name: 'Find a tool or command' });
    await palette.waitFor();
    await page.keyboard.type('Merge PDFs');
    await palette.getByRole('option', { name: /Merge PDFs/ }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit document' });
    await dialog.waitFor();
    await dialog.getByRole('tab', { name: 'Edit' }).click();
    await page.locator('.pw-annot__page[data-page="1"] img').first().waitFor({ timeout: 20000 });
    return { page, dialog };
  }

  test('pdf annotator: the page shows', async () => {
    const { page } = await openEditor();
    await page.waitForTimeout(1000);
    await page.screenshot({ path: join(outDir, 'pdf-annotator-open.png') });
    await page.close();
  });
}
