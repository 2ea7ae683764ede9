// Screen tests of the document editor's PDF tabs, opened from the PDF tools; registered by run.mjs.
import { join } from 'node:path';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { png } from './pngFixture.mjs';
import { openPdfHome, runPdfTool } from './pdfEditorPage.mjs';

// The native file chooser cannot be driven from here: the test fills the input itself.
const quietChooser = `(() => {
  const click = HTMLInputElement.prototype.click;
  HTMLInputElement.prototype.click = function () {
    if (this.type !== 'file') click.call(this);
  };
})()`;

const DOC = '/home/u/Docs/report.pdf';

async function pdfOf(count) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= count; i++) doc.addPage([595, 842]).drawText(`Page ${i}`, { x: 60, y: 760, size: 24, font });
  return Array.from(await doc.save());
}

export default function register({ test, context, base, fakeBridge, outDir, assert, until }) {
  const picture = Array.from(png(30, 42, () => [240, 240, 240]));

  /** The home with the PDF tools' file dialog answering a PDF of `pages` pages. */
  async function open(pages = 4) {
    const page = await openPdfHome({ context, base, fakeBridge, name: '__pp', doc: DOC, bytes: await pdfOf(pages), pages, picture, remove: true, readBack: true, initScripts: [quietChooser] });
    await page.evaluate(() => {
      const h = window.__pp.handlers;
      for (const cmd of ['pdf_reorder_pages', 'compress_pdf', 'pdf_set_metadata', 'pdf_split', 'begin_webview_write']) h[cmd] = () => null;
      h.finish_webview_write = () => '/home/u/Docs/report (1).pdf';
    });
    return page;
  }

  const tilePages = (page) => page.evaluate(() => [...document.querySelectorAll('[data-testid=page-tile]')].map((t) => Number(t.dataset.page)));
  const callsOf = (page, cmd) => page.evaluate((c) => window.__fake.callsOf(c).map((x) => x.args), cmd);
  const apply = async (page, dialog) => {
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.waitForFunction(() => window.__fake.callsOf('finish_webview_write').length > 0);
  };

  test('pdf page editor: reorder by drag', async () => {
    const page = await open();
    const dialog = await runPdfTool(page, 'Merge PDFs');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=page-canvas]').length === 4);
    assert((await dialog.getByTestId('page-count').textContent()) === '4 pages', 'count');
    const handle = (n) => dialog.getByTestId('page-tile').nth(n).getByRole('button', { name: 'Drag to reorder' });
    const from = await handle(0).boundingBox();
    const to = await dialog.getByTestId('page-tile').nth(2).boundingBox();
    const target = await dialog.getByTestId('page-tile').nth(2).getAttribute('data-id');
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2 + 10, from.y + from.height / 2, { steps: 3 });
    await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 8 });
    // A hand rests on the target before letting go: the drop goes where the grid last rendered the
    // tile over, which its live region announces.
    await page.waitForFunction((id) => [...document.querySelectorAll('[id^=DndLiveRegion]')].some((r) => r.textContent.endsWith(`over droppable area ${id}.`)), target);
    await page.mouse.up();
    await until(() => tilePages(page), (order) => order.join() === '2,3,1,4', (order) => `dragged page 1 onto page 3: ${order}`);
    const badges = await dialog.locator('.pw-de__badge').allTextContents();
    assert(badges.join() === '1,2,3,4', `badges follow the output order: ${badges}`);
    await page.screenshot({ path: join(outDir, 'pdf-pages-reordered.png') });
    await apply(page, dialog);
    const reorder = await callsOf(page, 'pdf_reorder_pages');
    assert(reorder.length === 1 && JSON.stringify(reorder[0].pageList) === '[2,3,1,4]' && reorder[0].inputPath === DOC, `reorder: ${JSON.stringify(reorder)}`);
    await page.close();
  });

  test('pdf page editor: rotate one page', async () => {
    const page = await open();
    const dialog = await runPdfTool(page, 'Merge PDFs');
    const second = dialog.getByTestId('page-tile').nth(1);
    await second.locator('canvas').waitFor();
    await second.getByRole('button', { name: 'Rotate right' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=page-canvas]')[1]?.dataset.drawn === '90');
    const drawn = await page.evaluate(() => [...document.querySelectorAll('[data-testid=page-canvas]')].map((c) => [c.dataset.drawn, c.width > c.height]));
    assert(JSON.stringify(drawn.map((d) => d[0])) === '["0","90","0","0"]', `rotations drawn: ${JSON.stringify(drawn)}`);
    assert(drawn[1][1] && !drawn[0][1], 'the turned page lies on its side');
    await apply(page, dialog);
    const reorder = await callsOf(page, 'pdf_reorder_pages');
    assert(JSON.stringify(reorder[0].rotations) === '{"2":90}', `rotations: ${JSON.stringify(reorder[0].rotations)}`);
    await page.close();
  });

  test('pdf page editor: delete one, and Escape closes the dialog', async () => {
    const page = await open();
    let dialog = await runPdfTool(page, 'Merge PDFs');
    await dialog.getByTestId('page-tile').nth(2).click();
    assert((await dialog.getByTestId('page-count').textContent()) === '4 pages · 1 selected', 'selected');
    await dialog.getByRole('button', { name: 'Delete selected' }).click();
    assert(JSON.stringify(await tilePages(page)) === '[1,2,4]', `after delete: ${await tilePages(page)}`);
    assert((await dialog.getByTestId('page-count').textContent()) === '3 pages', 'selection cleared');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert((await callsOf(page, 'pdf_reorder_pages')).length === 0, 'Escape hands nothing over');
    dialog = await runPdfTool(page, 'Merge PDFs');
    await dialog.getByTestId('page-tile').nth(0).getByRole('button', { name: 'Delete' }).click();
    await apply(page, dialog);
    const reorder = await callsOf(page, 'pdf_reorder_pages');
    assert(JSON.stringify(reorder[0].pageList) === '[2,3,4]', `delete: ${JSON.stringify(reorder)}`);
    await page.close();
  });

  // A key or a paste can come the moment the dialog is in the page, before the page has run anything else:
  // here the observer that sees the dialog arrive sends it. A tool opens the dialog once the picked file is
  // read, outside the press that asked for it, and on its first opening its code loads first.
  test('pdf page editor: an Escape or a paste of a picture the moment it shows is heard, on its first opening and again', async () => {
    const onShow = (act) => {
      const seen = new MutationObserver(() => {
        if (!document.querySelector('[role=dialog][aria-label="Edit document"]')) return;
        seen.disconnect();
        // Where a key or a paste goes: the home's format search took the focus as the picked file was staged.
        const target = document.activeElement ?? document.body;
        if (act === 'escape') target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
        else {
          const dt = new DataTransfer();
          dt.items.add(window.__photo);
          target.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
        }
        window.__sent = true;
      });
      seen.observe(document.body, { childList: true, subtree: true });
    };
    const failures = [];
    for (const [act, tool, heard] of [
      ['escape', 'Merge PDFs', (page, dialog) => dialog.waitFor({ state: 'detached', timeout: 10000 }).then(() => true, () => false)],
      ['paste', 'Merge PDFs', (page, dialog) => dialog.getByText('Added 1 page from photo.jpg').waitFor({ timeout: 10000 }).then(() => true, () => false)],
    ]) {
      for (const opening of ['first', 'second']) {
        const page = await open();
        await page.evaluate(async () => {
          window.__pp.mergedCount = 5;
          const canvas = Object.assign(document.createElement('canvas'), { width: 40, height: 30 });
          canvas.getContext('2d').fillRect(0, 0, 40, 30);
          const blob = await new Promise((res) => canvas.toBlob(res, 'image/jpeg', 0.9));
          window.__photo = new File([blob], 'photo.jpg', { type: 'image/jpeg' });
        });
        if (opening === 'second') {
          await page.getByTestId('tool-rail').getByRole('button', { name: tool }).click();
          const dialog = page.getByRole('dialog', { name: 'Edit document' });
          await dialog.getByRole('button', { name: 'Cancel' }).click();
          await dialog.waitFor({ state: 'detached' });
        }
        await page.evaluate(onShow, act);
        // From the rail, whose button keeps the focus: the dialog may be closed before a wait for it begins.
        await page.getByTestId('tool-rail').getByRole('button', { name: tool }).click();
        await page.waitForFunction(() => window.__sent);
        const dialog = page.getByRole('dialog', { name: 'Edit document' });
        if (!(await heard(page, dialog))) failures.push(`${act} on the ${opening} opening of ${tool}`);
        await page.close();
      }
    }
    assert(failures.length === 0, `not heard: ${failures.join('; ')}`);
  });

  test('pdf page editor: a press that starts while the page still renders selects it when released', async () => {
    const page = await open();
    await page.evaluate(() => {
      const s = window.__pp;
      const drawn = s.handlers.render_pdf_page;
      s.held = [];
      s.handlers.render_pdf_page = (args) => new Promise((res) => s.held.push(() => res(drawn(args))));
    });
    const dialog = await runPdfTool(page, 'Merge PDFs');
    const tile = dialog.getByTestId('page-tile').nth(0);
    await tile.getByRole('status', { name: 'Rendering page' }).waitFor();
    const box = await tile.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.evaluate(() => window.__pp.held.forEach((release) => release()));
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=page-canvas]').length > 0);
    await page.mouse.up();
    assert((await dialog.getByTestId('page-count').textContent()) === '4 pages · 1 selected', 'the press became a click');
    await page.close();
  });

  test('pdf page editor: add a picture as a page', async () => {
    const page = await open();
    const dialog = await runPdfTool(page, 'Merge PDFs');
    await dialog.getByTestId('add-tile').waitFor();
    await page.evaluate(() => (window.__pp.mergedCount = 5));
    await page.evaluate(async () => {
      const canvas = document.createElement('canvas');
      canvas.width = 40;
      canvas.height = 30;
      const g = canvas.getContext('2d');
      g.fillStyle = '#c03030';
      g.fillRect(0, 0, 40, 30);
      const blob = await new Promise((res) => canvas.toBlob(res, 'image/jpeg', 0.9));
      const input = document.querySelector('[data-testid=add-files-input]');
      const dt = new DataTransfer();
      dt.items.add(new File([blob], 'photo.jpg', { type: 'image/jpeg' }));
      input.files = dt.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await dialog.getByText('Added 1 page from photo.jpg').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=page-tile]').length === 5);
    const added = await page.evaluate(() => [...document.querySelectorAll('[data-page-added]')].map((t) => [t.dataset.page, t.classList.contains('animate-pdf-page-added')]));
    assert(JSON.stringify(added) === '[["5",true]]', `added: ${JSON.stringify(added)}`);
    await page.screenshot({ path: join(outDir, 'pdf-pages-added.png') });
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.waitForFunction(() => window.__fake.callsOf('pdf_reorder_pages').length > 0);
    const [reorder] = await callsOf(page, 'pdf_reorder_pages');
    assert(/^\/tmp\/plexiwander-edit-\d+\/report\.pdf$/.test(reorder.inputPath), `the merged bytes are the input: ${reorder.inputPath}`);
    assert(JSON.stringify(reorder.pageList) === '[1,2,3,4,5]', `pages: ${JSON.stringify(reorder.pageList)}`);
    const writes = await page.evaluate(() => window.__fake.callsOf('plugin:fs|write_file').map((c) => c.headers?.path ?? ''));
    assert(writes.some((p) => decodeURIComponent(p).startsWith('/tmp/plexiwander-edit-')), `written: ${writes}`);
    const begin = await callsOf(page, 'begin_webview_write');
    assert(begin[0]?.outputDir === '/home/u/Docs', `the output goes where the file came from: ${JSON.stringify(begin)}`);
    await page.close();
  });

  test('pdf page editor: split range', async () => {
    const page = await open(12);
    const dialog = await runPdfTool(page, 'Split PDF');
    const text = () => dialog.getByTestId('split-text').textContent();
    await dialog.getByTestId('split-text').waitFor();
    assert((await text()) === '12 of 12 pages', `opened: ${await text()}`);
    const [start, end] = [dialog.getByRole('spinbutton', { name: 'Start' }), dialog.getByRole('spinbutton', { name: 'End' })];
    assert((await start.inputValue()) === '1' && (await end.inputValue()) === '12', 'fields show the whole document');
    await start.fill('9');
    await page.waitForFunction(() => document.querySelector('[data-testid=split-text]').textContent === '4 of 12 pages');
    await end.fill('5');
    await page.waitForFunction(() => document.querySelector('[data-testid=split-text]').textContent === '1 of 12 pages');
    assert((await start.inputValue()) === '5', `Start follows End down: ${await start.inputValue()}`);
    await apply(page, dialog);
    const split = await callsOf(page, 'pdf_split');
    assert(split.length === 1 && split[0].start === 5 && split[0].end === 5, `split: ${JSON.stringify(split)}`);
    assert((await callsOf(page, 'pdf_reorder_pages')).length === 0, 'no page steps for a split alone');
    await page.close();
  });

  test('pdf page editor: metadata', async () => {
    const page = await open();
    const dialog = await runPdfTool(page, 'PDF metadata');
    await dialog.getByRole('textbox', { name: 'Title' }).fill('Quarterly report');
    await dialog.getByRole('textbox', { name: 'Author' }).fill('A');
    await dialog.getByRole('textbox', { name: 'Author' }).fill('');
    await page.screenshot({ path: join(outDir, 'pdf-pages-metadata.png') });
    await apply(page, dialog);
    const [meta] = await callsOf(page, 'pdf_set_metadata');
    assert(meta.metadata.title === 'Quarterly report' && !meta.metadata.author, `metadata: ${JSON.stringify(meta)}`);
    await page.close();
  });

  test('pdf page editor: above 60 pages the grid is virtualised, has no add tile and renders only tiles near the view', async () => {
    for (const [pages, virtual] of [[60, false], [61, true]]) {
      const page = await open(pages);
      const dialog = await runPdfTool(page, 'Merge PDFs');
      await dialog.getByTestId('page-count').waitFor();
      assert((await dialog.getByTestId('page-grid-virtual').count()) === (virtual ? 1 : 0), `${pages}: virtual`);
      assert((await dialog.getByTestId('add-tile').count()) === (virtual ? 0 : 1), `${pages}: add tile`);
      // The tiles in view have asked for their pictures and drawn them.
      await page.waitForFunction(() => {
        const view = document.querySelector('[data-testid=page-grid]').getBoundingClientRect();
        const seen = [...document.querySelectorAll('[data-testid=page-tile]')].filter((t) => {
          const r = t.getBoundingClientRect();
          return r.bottom > view.top && r.top < view.bottom;
        });
        return seen.length > 0 && seen.every((t) => t.querySelector('[data-testid=page-canvas]')?.dataset.drawn);
      });
      const rendered = (await callsOf(page, 'render_pdf_page')).length;
      assert(rendered > 0 && rendered < pages / 2, `${pages}: ${rendered} pages rendered`);
      const dpi = (await callsOf(page, 'render_pdf_page'))[0].dpi;
      assert(dpi >= 48 && dpi <= 300, `dpi ${dpi}`);
      await page.close();
    }
  });
}
