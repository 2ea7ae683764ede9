// Screen tests of combining: pictures into one PNG, and a batch of PDFs and pictures into one PDF; registered by run.mjs.
import { join } from 'node:path';
import { PDFDocument } from 'pdf-lib';
import { closedByKeyOnShow } from './keyOnShow.mjs';
import { png } from './pngFixture.mjs';
import { programmableBridge } from './programmable.mjs';

const programmable = programmableBridge('__cm', { waiting: [], chooserOpened: 0 });
// The native file chooser cannot be driven from here: opening it is counted and the test fills the input itself.
const quietChooser = `(() => {
  const click = HTMLInputElement.prototype.click;
  HTMLInputElement.prototype.click = function () {
    if (this.type === 'file') window.__cm.chooserOpened++;
    else click.call(this);
  };
})()`;

const RED = [220, 30, 30];
const GREEN = [30, 200, 60];
const BLUE = [30, 60, 220];
const WHITE = [255, 255, 255];
const near = (got, want, tol = 40) => want.every((v, i) => Math.abs(got[i] - v) <= tol);
const pngSize = (bytes) => {
  const b = Buffer.from(bytes);
  return b.readUInt32BE(0) === 0x89504e47 ? [b.readUInt32BE(16), b.readUInt32BE(20)] : null;
};

export default function register({ test, context, base, fakeBridge, outDir, assert }) {
  const DONE = { welcomeComplete: true, sourceComplete: true, wheelIntroComplete: true, walkthroughComplete: true };

  async function open(files = {}) {
    const page = await context.newPage();
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify({ settings: DONE })})`);
    await page.addInitScript(programmable);
    await page.addInitScript(quietChooser);
    await page.goto(`${base}/index.html`);
    await page.getByTestId('layout-empty').waitFor();
    await page.evaluate((files) => {
      const h = window.__cm.handlers;
      window.__cm.files = files;
      h.expand_paths = ({ paths }) => paths;
      h.get_output_formats = () => ['png', 'jpg'];
      h.detect_format = ({ path }) => ({ format: path.split('.').pop(), size: (files[path] ?? [0]).length });
      h['plugin:path|resolve_directory'] = ({ directory }) => (directory === 'Download' ? '/home/u/Downloads' : '/tmp/plexiwander-1000');
      h['plugin:path|join'] = ({ paths }) => paths.join('/');
      h['plugin:fs|read_file'] = ({ path }) => window.__cm.files[path] ?? [];
      h['plugin:fs|mkdir'] = () => null;
      h['plugin:fs|write_file'] = () => null;
      h.begin_webview_write = () => null;
      h.resolve_output = ({ path }) => path;
      h.finish_webview_write = () => window.__fake.callsOf('begin_webview_write').at(-1).args.outputPath;
      h.convert_file = () => new Promise((res) => window.__cm.waiting.push(res));
    }, files);
    return page;
  }

  const drop = (page, paths) => page.evaluate((p) => window.__fake.emit('pw://drag-drop', { type: 'drop', paths: p, position: { x: 10, y: 10 } }), paths);

  /** Hands pictures to the dialog's chooser as if they had been picked there. */
  const choose = (page, pictures) =>
    page.evaluate((list) => {
      const input = document.querySelector('[data-testid=combine-chooser]');
      const dt = new DataTransfer();
      for (const p of list) dt.items.add(new File([new Uint8Array(p.bytes)], p.name, { type: p.type ?? 'image/png' }));
      input.files = dt.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    }, pictures);

  async function openCombiner(page) {
    // Keys reach the home's listeners once it has reported ready (the window shows only then).
    await page.waitForFunction(() => window.__fake.callsOf('startup_ready').length > 0);
    await page.keyboard.press('Control+k');
    const palette = page.getByRole('dialog', { name: 'Find a tool or command' });
    await palette.waitFor();
    await page.keyboard.type('Combine images');
    await palette.getByRole('option', { name: /Combine images/ }).click();
    const dialog = page.getByRole('dialog', { name: 'Combine images' });
    await dialog.waitFor();
    return dialog;
  }

  // The preview is drawn a frame after the size it states shows: read once it has that size.
  const canvasAt = (page, [width, height], points) =>
    page.waitForFunction(
      ([w, h, pts]) => {
        const c = document.querySelector('[data-testid=combine-preview]');
        if (!c || !c.dataset.drawn || c.width !== w || c.height !== h) return null;
        const ctx = c.getContext('2d');
        return { w: c.width, h: c.height, px: pts.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data)) };
      },
      [width, height, points],
    ).then((h) => (typeof h?.jsonValue === 'function' ? h.jsonValue() : h));

  test('combine: three pictures in a grid make one PNG that is staged to convert', async () => {
    const page = await open();
    const dialog = await openCombiner(page);
    await page.waitForFunction(() => window.__cm.chooserOpened === 1);
    assert(await dialog.getByRole('button', { name: 'Add at least two' }).isDisabled(), 'nothing to combine yet');
    await dialog.getByRole('button', { name: 'Choose two or more pictures' }).waitFor();
    await choose(page, [
      { name: 'wide.png', bytes: Array.from(png(200, 100, () => RED)) },
      { name: 'square.png', bytes: Array.from(png(100, 100, () => GREEN)) },
      { name: 'tall.png', bytes: Array.from(png(100, 200, () => BLUE)) },
      { name: 'notes.txt', type: 'text/plain', bytes: [104, 105] },
    ]);
    await dialog.getByText('Pictures (3)').waitFor();
    // Side by side at the smallest height first: 200 + 100 + 50 wide.
    await dialog.getByText('350 × 100 px').waitFor();
    await dialog.getByRole('radio', { name: 'Grid' }).click();
    await dialog.getByText('Same size').waitFor();
    // Two by two cells of 100 x 100: the wide one shrinks to 100 x 50, the tall one to 50 x 100, the fourth cell stays empty.
    await dialog.getByText('200 × 200 px').waitFor();
    const shot = await canvasAt(page, [200, 200], [[50, 50], [50, 10], [150, 50], [50, 150], [10, 150], [150, 150]]);
    const [red, above, green, blue, beside, empty] = shot.px;
    assert(near(red, RED) && near(above, WHITE) && near(green, GREEN) && near(blue, BLUE) && near(beside, WHITE) && near(empty, WHITE), `cells: ${JSON.stringify(shot.px)}`);
    await page.screenshot({ path: join(outDir, 'combine-grid.png') });
    await dialog.getByRole('button', { name: 'Combine', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByTestId('layout-single').getByText('Combined.png').first().waitFor();
    const writes = await page.evaluate(() => window.__fake.callsOf('plugin:fs|write_file').map((c) => ({ path: decodeURIComponent(c.headers.path), bytes: Array.from(c.args) })));
    assert(writes.length === 1 && /^\/tmp\/plexiwander-1000\/plexiwander\/combined-\d+\/Combined\.png$/.test(writes[0].path), `written: ${writes.map((w) => w.path)}`);
    assert(JSON.stringify(pngSize(writes[0].bytes)) === '[200,200]', `combined PNG is ${pngSize(writes[0].bytes)}`);
    await page.getByTestId('format-button').locator('b').getByText('PNG').waitFor();
    await page.close();
  });

  test('combine: Escape pressed the moment the dialog shows on its first opening closes it', async () => {
    const page = await open();
    await page.waitForFunction(() => window.__fake.callsOf('startup_ready').length > 0);
    const closed = await closedByKeyOnShow(page, 'Combine images', 'Escape', async () => {
      await page.keyboard.press('Control+k');
      await page.keyboard.type('Combine images');
      await page.getByRole('dialog', { name: 'Find a tool or command' }).getByRole('option', { name: /Combine images/ }).click();
    });
    assert(closed, 'still open');
    await page.close();
  });

  test('combine: a HEIC and a TIFF picture are combined from the copies the back end makes of them', async () => {
    const page = await open();
    // Neither web view decodes these: only the back end's JPEG and PNG copies can show.
    const pictures = [
      { name: 'IMG_0002.HEIC', type: 'image/heic', bytes: [0, 0, 0, 0x18, 0x66, 0x74, 0x79, 0x70, 0x68, 0x65, 0x69, 0x63] },
      { name: 'scan 1.tif', type: 'image/tiff', bytes: [0x49, 0x49, 0x2a, 0, 8, 0, 0, 0] },
    ];
    await page.evaluate(([red, green]) => {
      const h = window.__cm.handlers;
      h.convert_file = ({ request }) => {
        window.__cm.files[request.outputPath] = request.outputFormat === 'jpg' ? red : green;
        return { outputPath: request.outputPath, engine: 'magick', durationMs: 1 };
      };
    }, [Array.from(png(60, 60, () => RED)), Array.from(png(100, 50, () => GREEN))]);
    const dialog = await openCombiner(page);
    await choose(page, pictures);
    await dialog.getByText('Pictures (2)').waitFor();
    // Side by side at the smaller height: 50 + 100 wide.
    await dialog.getByText('150 × 50 px').waitFor();
    const shot = await canvasAt(page, [150, 50], [[25, 25], [100, 25]]);
    assert(near(shot.px[0], RED) && near(shot.px[1], GREEN), `cells: ${JSON.stringify(shot.px)}`);
    const asked = await page.evaluate(() => window.__fake.callsOf('convert_file').map((c) => c.args.request));
    const wrote = await page.evaluate(() => window.__fake.callsOf('plugin:fs|write_file').map((c) => ({ path: decodeURIComponent(c.headers.path), bytes: Array.from(c.args) })));
    const copies = asked.map((r) => [r.inputPath.split('.').pop(), r.outputFormat, JSON.stringify(wrote.find((w) => w.path === r.inputPath)?.bytes)]);
    assert(JSON.stringify(copies) === JSON.stringify(pictures.map((p, i) => [p.name.split('.').pop().toLowerCase(), ['jpg', 'png'][i], JSON.stringify(p.bytes)])), `copies: ${JSON.stringify(copies)}`);
    await page.screenshot({ path: join(outDir, 'combine-heic-tiff.png') });
    await page.close();
  });

  test('combine: the 21st picture is refused with a note, and Add is disabled at 20', async () => {
    const page = await open();
    const dialog = await openCombiner(page);
    const one = Array.from(png(8, 8, () => GREEN));
    await choose(page, Array.from({ length: 21 }, (_, i) => ({ name: `p${i + 1}.png`, bytes: one })));
    await dialog.getByText('Pictures (20)').waitFor();
    await dialog.getByText('Up to 20 pictures at a time.').waitFor();
    assert(!(await dialog.getByText('p21.png').count()), 'the 21st is not listed');
    assert(await dialog.getByRole('button', { name: 'Add', exact: true }).isDisabled(), 'Add is disabled at 20');
    await page.screenshot({ path: join(outDir, 'combine-twenty.png') });
    // A picture that does not decode is named; the others stay.
    await dialog.getByRole('button', { name: 'Remove' }).first().click();
    await dialog.getByText('Pictures (19)').waitFor();
    await choose(page, [{ name: 'broken.png', bytes: [1, 2, 3] }]);
    await dialog.getByText('broken.png could not be read.').waitFor();
    await dialog.getByText('Pictures (19)').waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.close();
  });

  test('combine: "Combine into one PDF" shows for PDFs and pictures, not for pictures alone, a running or finished batch', async () => {
    const two = await PDFDocument.create();
    two.addPage([595, 842]);
    two.addPage([595, 842]);
    const files = {
      '/home/u/report.pdf': Array.from(await two.save()),
      '/home/u/photo.jpg': Array.from(png(60, 40, () => RED)),
      '/home/u/a.jpg': Array.from(png(10, 10, () => RED)),
      '/home/u/b.png': Array.from(png(10, 10, () => BLUE)),
    };
    const combine = (page) => page.getByRole('button', { name: 'Combine into one PDF' });

    const pictures = await open(files);
    await drop(pictures, ['/home/u/a.jpg', '/home/u/b.png']);
    await pictures.getByTestId('layout-batch').waitFor();
    assert(!(await combine(pictures).count()), 'hidden for pictures alone');
    await pictures.close();

    const page = await open(files);
    await drop(page, ['/home/u/report.pdf', '/home/u/photo.jpg']);
    await page.getByTestId('layout-batch').waitFor();
    await combine(page).waitFor();
    await page.screenshot({ path: join(outDir, 'combine-pdf-offered.png') });
    await combine(page).click();
    // Beside the first file, as its conversion would be, and shown as the finished result, which opens its folder.
    const card = page.getByTestId('result-card');
    await card.waitFor();
    // Names on the card read with spaced dashes.
    await card.getByText('report - merged.pdf').waitFor();
    await card.getByRole('button', { name: 'Show report-merged.pdf in file manager' }).waitFor();
    assert(!(await page.getByText('Cleared 2 files').count()), 'no undo of a reset: the sources are untouched');
    await page.screenshot({ path: join(outDir, 'combine-pdf-result.png') });
    const begin = await page.evaluate(() => window.__fake.callsOf('begin_webview_write').map((c) => c.args));
    assert(begin.length === 1 && begin[0].outputPath === '/home/u/report-merged.pdf', `write: ${JSON.stringify(begin)}`);
    const resolved = await page.evaluate(() => window.__fake.callsOf('resolve_output').map((c) => c.args));
    assert(resolved.length === 1 && resolved[0].path === '/home/u/report-merged.pdf', `the name is made free: ${JSON.stringify(resolved)}`);
    await card.getByRole('button', { name: 'Show report-merged.pdf in file manager' }).click();
    const shown = await page.evaluate(() => window.__fake.callsOf('show_in_folder').map((c) => c.args.path));
    assert(JSON.stringify(shown) === '["/home/u/report-merged.pdf"]', `shown: ${JSON.stringify(shown)}`);
    const bytes = await page.evaluate(() => window.__fake.callsOf('finish_webview_write')[0].args.bytes);
    const merged = await PDFDocument.load(new Uint8Array(bytes));
    const sizes = merged.getPages().map((p) => [p.getWidth(), p.getHeight()]);
    assert(JSON.stringify(sizes) === '[[595,842],[595,842],[595,842]]', `pages ${JSON.stringify(sizes)}`);
    await page.close();

    const running = await open(files);
    await drop(running, ['/home/u/report.pdf', '/home/u/photo.jpg']);
    await combine(running).waitFor();
    await running.getByTestId('output-picker').getByRole('button', { name: 'PNG' }).click();
    await running.getByTestId('primary-button').click();
    await running.getByText('Converting batch...').waitFor({ state: 'attached' });
    assert(!(await combine(running).count()), 'hidden while converting');
    for (let i = 0; i < 2; i++) {
      await running.waitForFunction(() => window.__cm.waiting.length > 0);
      await running.evaluate(() => window.__cm.waiting.splice(0).forEach((res, k) => res({ outputPath: `/home/u/out${k}-${Date.now()}.png`, engine: 'gs', durationMs: 1 })));
      if (i === 0 && (await running.getByTestId('primary-button').getByText('Convert Another').count())) break;
    }
    await running.getByTestId('primary-button').getByText('Convert Another').waitFor();
    assert(!(await combine(running).count()), 'hidden once results exist');
    await running.close();
  });
}
