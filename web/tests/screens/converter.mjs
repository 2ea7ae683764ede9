// Screen tests of the converter home, registered by run.mjs.
import { join } from 'node:path';
import { overlaps } from './layout.mjs';
import { programmableBridge } from './programmable.mjs';

const programmable = programmableBridge('__conv', { pending: null });

const OUTPUTS = {
  png: ['jpg', 'webp', 'png', 'pdf', 'gif', 'bmp'],
  jpg: ['png', 'webp', 'jpg', 'pdf'],
  md: ['pdf', 'docx', 'html'],
  pdf: ['pdf', 'png', 'jpg'],
  docx: ['pdf', 'html'],
  xlsx: ['pdf', 'csv'],
  mp3: ['mp3', 'wav', 'ogg'],
  mp4: ['mp4', 'gif', 'mp3'],
};

export default function register({ test, context, base, fakeBridge, outDir, assert }) {
  const DONE = { welcomeComplete: true, sourceComplete: true, wheelIntroComplete: true, walkthroughComplete: true };

  async function open() {
    const page = await context.newPage();
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify({ settings: DONE })})`);
    await page.addInitScript(programmable);
    await page.goto(`${base}/index.html`);
    await page.getByTestId('layout-empty').waitFor();
    await page.evaluate((outputs) => {
      const h = window.__conv.handlers;
      h.expand_paths = ({ paths }) => paths;
      h.get_output_formats = ({ inputFormat }) => outputs[inputFormat] ?? [];
      h.detect_format = ({ path }) => ({ format: path.split('.').pop(), size: 123456 });
      h['plugin:path|resolve_directory'] = () => '/tmp';
      h['plugin:fs|read_file'] = () => [1, 2, 3, 4];
      h.cancel_conversion = () => {
        window.__conv.pending?.rej('conversion failed: killed');
        return true;
      };
      h.convert_file = () => new Promise((res, rej) => (window.__conv.pending = { res, rej }));
    }, OUTPUTS);
    return page;
  }

  const drop = (page, paths) => page.evaluate((p) => window.__fake.emit('pw://drag-drop', { type: 'drop', paths: p, position: { x: 10, y: 10 } }), paths);

  test('converter: one dropped file gives the single layout, a second the batch', async () => {
    const page = await open();
    await page.evaluate(() => window.__fake.emit('pw://drag-drop', { type: 'enter', paths: [], position: { x: 1, y: 1 } }));
    await page.locator('.pw-dropzone.is-dragging').waitFor();
    await page.screenshot({ path: join(outDir, 'converter-empty-dragging.png') });
    await drop(page, ['/home/u/cat.png']);
    await page.getByTestId('layout-single').waitFor();
    await page.getByTestId('output-picker').getByRole('button', { name: 'JPG' }).waitFor();
    await page.screenshot({ path: join(outDir, 'converter-single.png') });
    await drop(page, ['/home/u/dog.png']);
    await page.getByTestId('layout-batch').waitFor();
    await page.getByText('2 files', { exact: true }).waitFor();
    assert((await page.getByTestId('batch-row').count()) === 2, 'two rows');
    await page.screenshot({ path: join(outDir, 'converter-batch.png') });
    await drop(page, ['/home/u/song.mp3']);
    await page.getByText('Wrong file type').waitFor();
    await page.getByText('This batch is image. Drop only image files, or clear it first.').waitFor();
    assert((await page.getByTestId('batch-row').count()) === 2, 'the MP3 was not staged');
    await page.close();
  });

  test('converter: search finds formats across families and says when none match', async () => {
    const page = await open();
    await drop(page, ['/home/u/cat.png']);
    const picker = page.getByTestId('output-picker');
    await picker.getByRole('button', { name: 'JPG' }).waitFor();
    assert(!(await picker.getByRole('button', { name: 'PDF' }).count()), 'PDF sits in the Document family, not shown first');
    await picker.getByRole('searchbox', { name: 'Search Format' }).fill('p');
    for (const f of ['PDF', 'WEBP', 'PNG', 'JPG', 'BMP']) await picker.getByRole('button', { name: f, exact: true }).waitFor();
    assert(!(await picker.getByRole('button', { name: 'GIF' }).count()), 'GIF does not match "p"');
    await picker.getByRole('searchbox').fill('zzz');
    await picker.getByText('No formats found').waitFor();
    await page.screenshot({ path: join(outDir, 'converter-search-none.png') });
    await page.close();
  });

  test('converter: progress fills the button and Cancel stops the run', async () => {
    const page = await open();
    await drop(page, ['/home/u/cat.png']);
    await page.getByTestId('output-picker').getByRole('button', { name: 'JPG' }).click();
    await page.getByTestId('options-card').getByText('Compression').waitFor();
    await page.getByTestId('primary-button').click();
    await page.getByText('Creating JPG').waitFor();
    await page.evaluate(() => window.__fake.emit('conversion-progress', { filePath: '/home/u/cat.png', progress: 0.5, stage: 'converting' }));
    const button = page.getByTestId('primary-button');
    await page.waitForFunction(() => document.querySelector('[data-testid=primary-button]')?.textContent === '50%');
    await page.screenshot({ path: join(outDir, 'converter-progress.png') });
    await page.mouse.move(5, 5);
    await button.hover();
    await page.getByRole('button', { name: 'Cancel conversion' }).waitFor();
    assert((await button.textContent()) === 'Cancel', 'hover reads Cancel');
    await button.click();
    await page.waitForFunction(() => document.querySelector('[data-testid=primary-button]')?.textContent === 'Convert');
    const cancels = await page.evaluate(() => window.__fake.callsOf('cancel_conversion').map((c) => c.args.filePath));
    assert(cancels.length === 1 && cancels[0] === '/home/u/cat.png', `cancel calls ${cancels}`);
    assert(!(await page.getByTestId('failure-card').count()), 'a cancel shows no failure');
    await page.close();
  });

  test('converter: a failure shows its short message and the technical details', async () => {
    const page = await open();
    const long = 'conversion failed: ' + 'magick: unable to read the image data because the header is damaged '.repeat(4) + '\nline two of the log';
    await page.evaluate((text) => (window.__conv.handlers.convert_file = () => Promise.reject(text)), long);
    await drop(page, ['/home/u/cat.png']);
    await page.getByTestId('output-picker').getByRole('button', { name: 'WEBP' }).click();
    await page.getByTestId('primary-button').click();
    const card = page.getByTestId('failure-card');
    await card.waitFor();
    await card.getByRole('heading', { name: 'Conversion failed' }).waitFor();
    const message = await card.locator('.pw-failure__message').textContent();
    assert(message === "The file is damaged or incomplete, so it can't be read. If it was downloaded or copied, get a fresh copy and retry.", `short message: ${message}`);
    await page.getByText('Conversion Failed', { exact: true }).waitFor();
    await card.getByText('Technical details').click();
    await card.locator('pre').getByText('line two of the log').waitFor();
    await card.getByRole('button', { name: 'Copy error details' }).waitFor();
    await page.screenshot({ path: join(outDir, 'converter-failure.png') });
    await page.evaluate(() => (window.__conv.handlers.os_version = () => '12'));
    await card.getByRole('button', { name: 'Report this problem' }).click();
    const report = page.getByRole('dialog', { name: 'Report this problem' });
    await report.locator('pre').getByText('Linux 12').waitFor();
    const preview = await report.locator('pre').textContent();
    assert(preview.startsWith('PNG → WEBP, ') && preview.includes('line two of the log'), `report preview: ${preview}`);
    await page.screenshot({ path: join(outDir, 'converter-report.png') });
    await report.getByRole('button', { name: 'Close' }).click();
    await report.waitFor({ state: 'detached' });
    await page.evaluate(() => (window.__conv.handlers.convert_file = ({ request }) => ({ outputPath: '/home/u/cat.webp', engine: 'in_process', durationMs: 3 })));
    await card.getByRole('button', { name: 'Retry' }).click();
    await page.getByTestId('result-card').waitFor();
    await page.getByRole('button', { name: 'Show cat.webp in file manager' }).waitFor();
    await page.getByRole('button', { name: 'Convert Another' }).waitFor();
    await page.screenshot({ path: join(outDir, 'converter-result.png') });
    await page.close();
  });

  test('converter: files dropped after a conversion take the format shown, and one that cannot become it says so', async () => {
    const page = await open();
    await page.evaluate(() => {
      const h = window.__conv.handlers;
      h.convert_file = ({ request }) => ({ outputPath: request.inputPath.replace(/\.\w+$/, '.jpg'), engine: 'sips', durationMs: 3 });
      // The WebP list comes when the test says.
      const lists = h.get_output_formats;
      h.get_output_formats = (args) => args.inputFormat !== 'webp' ? lists(args) : new Promise((res) => (window.__conv.webpList = () => res(['png', 'jpg'])));
    });
    await drop(page, ['/home/u/cat.png']);
    await page.getByTestId('output-picker').getByRole('button', { name: 'JPG' }).click();
    await page.getByTestId('primary-button').click();
    await page.getByTestId('result-card').waitFor();
    await drop(page, ['/home/u/dog.png', '/home/u/bird.webp', '/home/u/layers.xcf']);
    await page.getByTestId('layout-batch').waitFor();
    await page.getByRole('button', { name: 'Multi JPG: change output format' }).waitFor();
    const convert = page.getByTestId('primary-button');
    assert((await convert.textContent()) === 'Convert' && (await convert.isDisabled()), 'Convert waits for the WebP list');
    await page.evaluate(() => window.__conv.webpList());
    await page.waitForFunction(() => !document.querySelector('[data-testid=primary-button]')?.disabled);
    const rows = page.getByTestId('batch-row');
    await rows.nth(3).getByText("Can't convert to JPG").waitFor();
    await page.screenshot({ path: join(outDir, 'converter-batch-added.png') });
    await convert.click();
    const results = page.getByTestId('batch-results');
    await results.getByText('3 ready').waitFor();
    await page.getByRole('button', { name: 'Convert Another' }).waitFor();
    const asked = await page.evaluate(() => window.__fake.callsOf('convert_file').map((c) => `${c.args.request.inputPath} ${c.args.request.outputFormat}`));
    assert(JSON.stringify(asked) === JSON.stringify(['/home/u/cat.png jpg', '/home/u/dog.png jpg', '/home/u/bird.webp jpg']), `conversions: ${asked}`);
    await rows.nth(3).getByText("Can't convert to JPG").waitFor();
    await page.screenshot({ path: join(outDir, 'converter-batch-added-done.png') });
    await page.close();
  });

  test('converter: what a result missed is said on its card, alone and in a batch', async () => {
    const page = await open();
    const notice = 'The smallest it gets at this size is 4.6 KB. Resize it smaller in the editor to fit.';
    await page.evaluate((text) => {
      window.__conv.handlers.convert_file = ({ request }) => ({ outputPath: request.inputPath.replace(/\.png$/, '.jpg'), engine: 'sips', durationMs: 3, notice: text });
    }, notice);
    await drop(page, ['/home/u/cat.png']);
    await page.getByTestId('output-picker').getByRole('button', { name: 'JPG' }).click();
    await page.getByTestId('primary-button').click();
    const card = page.getByTestId('result-card');
    await card.getByRole('note').getByText(notice, { exact: true }).waitFor();
    await page.getByText('Converted with a note', { exact: true }).waitFor();
    assert(!(await page.getByText('Conversion Successful').count()), 'a missed target is no plain success');
    await page.screenshot({ path: join(outDir, 'converter-result-notice.png') });
    await page.getByRole('button', { name: 'Convert Another' }).click();
    await drop(page, ['/home/u/a.png', '/home/u/b.png']);
    await page.getByTestId('layout-batch').waitFor();
    await page.getByTestId('output-picker').getByRole('button', { name: 'JPG' }).click();
    await page.getByTestId('primary-button').click();
    const results = page.getByTestId('batch-results');
    await results.getByText('2 ready').waitFor();
    assert((await results.getByRole('note').count()) === 2, 'each row says what it missed');
    await page.screenshot({ path: join(outDir, 'converter-batch-notice.png') });
    await page.close();
  });

  // Every kind of control the options card has, at the narrowest the window gets.
  test('converter: no two labelled controls of an options card are drawn over each other', async () => {
    const page = await open();
    await page.setViewportSize({ width: 1180, height: 720 });
    const cases = [
      { file: 'photo.jpg', out: 'JPG', switches: ['Fit under a file size', 'Remove location and camera data'], shot: 'converter-options-jpeg.png' },
      { file: 'photo.png', out: 'WEBP', switches: ['Fit under a file size'] },
      { file: 'photo.jpg', out: 'PNG' },
      { file: 'scan.pdf', out: 'PDF' },
      { file: 'scan.pdf', out: 'PNG' },
      { file: 'letter.docx', out: 'PDF' },
      { file: 'sheet.xlsx', out: 'PDF' },
      { file: 'notes.md', out: 'PDF' },
      { file: 'song.mp3', out: 'MP3' },
      { file: 'clip.mp4', out: 'GIF' },
      { file: 'clip.mp4', out: 'MP4' },
    ];
    const found = [];
    for (const c of cases) {
      await drop(page, [`/home/u/${c.file}`]);
      const picker = page.getByTestId('output-picker');
      await picker.getByRole('searchbox', { name: 'Search Format' }).fill(c.out.toLowerCase());
      await picker.getByRole('button', { name: c.out, exact: true }).click();
      const card = page.getByTestId('options-card');
      await card.waitFor();
      for (const name of c.switches ?? []) {
        await card.getByRole('switch', { name }).click();
        await page.waitForFunction((n) => [...document.querySelectorAll('[data-testid=options-card] [role=switch]')].some((s) => s.checked && s.parentElement.textContent === n), name);
      }
      for (const o of await overlaps(card)) found.push(`${c.file} to ${c.out}: ${o}`);
      if (c.shot) await page.screenshot({ path: join(outDir, c.shot) });
      await page.getByTestId('staged-files').getByRole('button', { name: 'Remove file' }).click();
      await page.getByTestId('layout-empty').waitFor();
    }
    assert(found.length === 0, `drawn over each other: ${found.join('; ')}`);
    await page.close();
  });

  // The back end's trials are answered when the test says: a moved slider keeps the figure shown until the new
  // one is told, and a PDF in a picture batch is asked for with its pages' resolution.
  test('converter: the batch estimate keeps its figure while a moved option is worked out', async () => {
    const page = await open();
    await page.evaluate(() => {
      const c = window.__conv;
      c.trials = [];
      c.handlers.estimate_output_size = ({ request }) => new Promise((res) => c.trials.push({ request, res }));
      c.handlers.cancel_estimate = () => true;
      c.answer = () => {
        for (const t of c.trials.splice(0)) t.res(t.request.inputPath.endsWith('.pdf') ? 3_000_000 : 1000 * t.request.quality);
      };
    });
    const asked = (n) => page.waitForFunction((k) => window.__conv.trials.length === k, n);
    const card = page.getByTestId('options-card');
    const box = card.locator('.pw-estimate');
    const shows = async (text, busy) => {
      await box.getByText(text, { exact: true }).waitFor();
      assert((await box.getAttribute('aria-busy')) === String(busy), `${text} busy ${busy}`);
    };
    await drop(page, ['/home/u/a.jpg', '/home/u/b.jpg']);
    await page.getByTestId('layout-batch').waitFor();
    await page.getByTestId('output-picker').getByRole('button', { name: 'WEBP', exact: true }).click();
    await asked(2);
    await shows('…', true);
    await page.evaluate(() => window.__conv.answer());
    await shows('~156.3 KB', false);
    await card.getByRole('slider', { name: 'Compression' }).focus();
    await page.keyboard.press('ArrowRight');
    await asked(2);
    await shows('~156.3 KB', true);
    await page.screenshot({ path: join(outDir, 'converter-estimate-updating.png') });
    await page.evaluate(() => window.__conv.answer());
    await shows('~164.1 KB', false);
    await page.close();

    const second = await open();
    await second.evaluate(() => {
      const c = window.__conv;
      c.trials = [];
      c.handlers.estimate_output_size = ({ request }) => new Promise((res) => c.trials.push({ request, res }));
    });
    await drop(second, ['/home/u/manual.pdf', '/home/u/a.jpg']);
    await second.getByTestId('layout-batch').waitFor();
    await second.getByTestId('output-picker').getByRole('tab', { name: 'Image' }).click();
    await second.getByTestId('output-picker').getByRole('button', { name: 'PNG', exact: true }).click();
    await second.waitForFunction(() => window.__conv.trials.length === 2);
    const pdf = await second.evaluate(() => window.__conv.trials.find((t) => t.request.inputPath.endsWith('.pdf'))?.request);
    assert(pdf?.pdfImageOptions?.density === 150, `the PDF asked as ${JSON.stringify(pdf)}`);
    await second.close();
  });

  // At the smallest window a failed row keeps its file's name, a size on one line, its whole message and
  // its Retry inside the card; its report is one key away: Tab from Retry reaches "Technical details", Enter
  // opens the raw error whole, its copy and the problem report inside the card, one under the other.
  test('converter: a failed batch row with a long error at the smallest window, its details from the keyboard', async () => {
    const page = await open();
    await page.setViewportSize({ width: 1180, height: 620 });
    const error = 'conversion failed: process exited with exit status: 1: Error: ' + 'the picture is cut short or damaged, so it cannot be read '.repeat(3) +
      '(VipsJpeg: Premature end of input file /home/u/Pictures/' + 'a_very_long_folder_name_'.repeat(4) + 'holiday.jpg)';
    await page.evaluate((text) => {
      window.__conv.handlers.detect_format = ({ path }) => ({ format: path.split('.').pop(), size: 30_012_345 });
      window.__conv.handlers.convert_file = ({ request }) =>
        request.inputPath.includes('holiday') ? Promise.reject(text) : { outputPath: request.inputPath.replace(/\.jpg$/, '.png'), engine: 'in_process', durationMs: 3 };
    }, error);
    await drop(page, ['/home/u/fruits.jpg', '/home/u/a_rather_long_holiday_photo_name_from_the_camera_2024.jpg', '/home/u/broken.jpg']);
    await page.getByTestId('layout-batch').waitFor();
    await page.getByTestId('output-picker').getByRole('button', { name: 'PNG' }).click();
    await page.getByTestId('primary-button').click();
    const row = page.getByTestId('batch-row').nth(1);
    await row.getByRole('button', { name: 'Retry' }).waitFor();
    const shape = await row.evaluate((li) => {
      const box = (sel) => li.querySelector(sel).getBoundingClientRect();
      const card = li.closest('.pw-card, section, [data-testid=staged-files]').getBoundingClientRect();
      const name = li.querySelector('.pw-row__name');
      const size = li.querySelector('.pw-row__size');
      const retry = [...li.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Retry').getBoundingClientRect();
      const message = li.querySelector('.pw-row__error');
      return {
        nameWidth: box('.pw-row__name').width,
        nameClearOfSize: ((a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top)(box('.pw-row__name'), box('.pw-row__size')),
        nameText: name.textContent,
        sizeLines: Math.round(size.getBoundingClientRect().height / parseFloat(getComputedStyle(size).lineHeight || '16')),
        sizeHeight: size.getBoundingClientRect().height,
        sizeFont: parseFloat(getComputedStyle(size).fontSize),
        retryInside: retry.left >= card.left && retry.right <= card.right && retry.top >= card.top && retry.bottom <= card.bottom,
        messageWhole: message.scrollWidth <= message.clientWidth + 1 && getComputedStyle(message).textOverflow !== 'ellipsis',
        message: message.textContent,
      };
    });
    await page.screenshot({ path: join(outDir, 'converter-batch-failed-row.png') });
    assert(shape.nameWidth >= 60, `the name is ${shape.nameWidth} px wide (${shape.nameText})`);
    assert(shape.sizeHeight < shape.sizeFont * 2, `the size takes ${shape.sizeHeight} px for a ${shape.sizeFont} px font`);
    assert(shape.retryInside, 'Retry inside the card');
    assert(shape.messageWhole, `the message is cut: ${shape.message}`);
    assert(shape.message.startsWith('The file is damaged'), `plain message: ${shape.message}`);
    assert(shape.nameClearOfSize, 'the name and the size are drawn over each other');
    assert(!(await row.locator('details').evaluate((d) => d.open)), 'the report starts folded');
    await row.getByRole('button', { name: 'Retry' }).focus();
    await page.keyboard.press('Tab');
    const focused = await page.evaluate(() => document.activeElement?.textContent.trim());
    assert(focused === 'Technical details', `Tab from Retry reaches ${JSON.stringify(focused)}`);
    await page.keyboard.press('Enter');
    assert(await row.locator('details').evaluate((d) => d.open), 'Enter opens the report');
    const opened = await row.evaluate((li) => {
      const card = li.closest('[data-testid=staged-files]').getBoundingClientRect();
      const inside = (el) => {
        const r = el.getBoundingClientRect();
        return r.width > 0 && r.left >= card.left - 0.5 && r.right <= card.right + 0.5;
      };
      const pre = li.querySelector('pre');
      const buttons = [...li.querySelectorAll('details button')];
      // Message, disclosure, report (scrolling in its box when long), copy and problem report, one under the other.
      const column = [li.querySelector('.pw-row__error'), li.querySelector('summary'), pre, ...buttons].map((el) => el.getBoundingClientRect());
      return {
        stacked: column.every((r, i) => i === 0 || column[i - 1].bottom <= r.top + 0.5),
        text: pre.textContent,
        preInside: inside(pre),
        preScrollsSideways: pre.scrollWidth > pre.clientWidth + 1,
        buttons: buttons.map((b) => b.textContent.trim()),
        buttonsInside: buttons.every(inside),
      };
    });
    await page.screenshot({ path: join(outDir, 'converter-batch-failed-details.png') });
    assert(opened.text === error, `the raw error whole: ${opened.text}`);
    assert(opened.preInside && !opened.preScrollsSideways, 'the report wraps inside the card');
    assert(opened.buttons.join('|') === 'Copy error details|Report this problem', `actions: ${opened.buttons}`);
    assert(opened.buttonsInside, 'its actions inside the card');
    assert(opened.stacked, 'the message, the report and its actions are drawn over each other');
    // Chromium stops at the scrolling report too; the problem report comes within a few keys.
    const reached = [];
    while (reached.at(-1) !== 'Report this problem' && reached.length < 4) {
      await page.keyboard.press('Tab');
      reached.push(await page.evaluate(() => document.activeElement?.textContent.trim().slice(0, 30)));
    }
    assert(reached.includes('Copy error details') && reached.at(-1) === 'Report this problem', `Tab goes on through ${reached}`);
    await page.keyboard.press('Enter');
    await page.getByTestId('error-report').waitFor();
    await page.close();
  });

  // Every batch row, done, converting or failed, keeps its name readable at the smallest window and a large one,
  // its thumbnail, name and buttons in the same columns as the other rows'; the results card cuts a long name
  // once and keeps its extension.
  test('converter: batch rows show their names in aligned columns, the results theirs with the extension', async () => {
    const names = ['baboon.jpg', 'Größe und Gewicht.png', 'a_rather_long_holiday_photo_name_from_the_camera_2024.jpg', 'lena.jpeg', 'IMG_20240611_183012.webp',
      'Straßenfest in Köln (Kopie 2).png', 'fruits.jpg', 'x.png', 'Übersicht_Mai.jpeg', 'smarties.webp'];
    const paths = names.map((n) => `/home/u/${n}`);
    for (const [width, height] of [[1180, 620], [1920, 1080]]) {
      const page = await open();
      await page.setViewportSize({ width, height });
      await page.evaluate(() => {
        const h = window.__conv.handlers;
        h.get_output_formats = () => ['png', 'webp', 'jpg', 'pdf'];
        h.detect_format = ({ path }) => ({ format: path.split('.').pop(), size: 30_012_345 });
        h.convert_file = ({ request }) =>
          request.inputPath.includes('Kopie') ? new Promise(() => {}) :
          request.inputPath.includes('fruits') ? Promise.reject('conversion failed: the input is not a valid picture') :
          { outputPath: request.inputPath.replace(/\.[^.]+$/, '.webp'), engine: 'in_process', durationMs: 3 };
      });
      await drop(page, paths);
      await page.getByTestId('layout-batch').waitFor();
      await page.getByTestId('output-picker').getByRole('button', { name: 'WEBP' }).click();
      await page.getByTestId('primary-button').click();
      await page.getByTestId('batch-results').getByText(`${names.length - 2} ready`).waitFor();
      const rows = await page.getByTestId('batch-row').evaluateAll((lis) => lis.map((li) => {
        const at = (sel) => li.querySelector(sel)?.getBoundingClientRect();
        const name = li.querySelector('.pw-row__name');
        const last = li.querySelector('.pw-row__remove, .pw-row__retry');
        return {
          title: name.title, text: name.textContent, state: li.className,
          whole: [name, ...name.querySelectorAll('*')].every((e) => e.scrollWidth <= e.clientWidth + 1), width: name.getBoundingClientRect().width,
          thumb: at('.pw-thumb').left, name: at('.pw-row__name').left, edit: at('.pw-row__edit')?.left, end: last.getBoundingClientRect().right,
        };
      }));
      const shot = `converter-batch-rows-${width}.png`;
      await page.screenshot({ path: join(outDir, shot) });
      // A name of up to 21 characters shows whole; a longer one gets most of the row.
      for (const r of rows) {
        if (r.text.length <= 21) assert(r.whole, `${width} px: "${r.text}" (${r.state}) is cut to ${r.width} px (${shot})`);
        else assert(r.width >= 150, `${width} px: "${r.text}" (${r.state}) gets ${r.width} px (${shot})`);
      }
      for (const key of ['thumb', 'name', 'edit', 'end']) {
        const at = rows.map((r) => r[key]).filter((x) => x !== undefined);
        assert(Math.max(...at) - Math.min(...at) < 1, `${width} px: the ${key} column moves from row to row: ${at.map(Math.round)}`);
      }
      // Each result's extension is drawn inside its name's box, after at most one cut.
      const results = await page.getByTestId('batch-results').locator('.pw-row__name').evaluateAll((spans) => spans.map((span) => {
        const box = span.getBoundingClientRect();
        const text = span.textContent;
        const walker = document.createTreeWalker(span, NodeFilter.SHOW_TEXT);
        let node, offset = text.lastIndexOf('.'), seen = 0;
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          if (offset < seen + n.nodeValue.length) { node = n; offset -= seen; break; }
          seen += n.nodeValue.length;
        }
        const range = document.createRange();
        range.setStart(node, offset);
        range.setEnd(node, node.nodeValue.length);
        const ext = range.getBoundingClientRect();
        return { text, extShown: ext.width > 0 && ext.left >= box.left - 0.5 && ext.right <= box.right + 0.5, width: box.width };
      }));
      for (const r of results) assert(r.extShown, `${width} px: the result "${r.text}" loses its extension in ${r.width} px (${shot})`);
      await page.close();
    }
  });

  test('converter: a missing tool shows its set-up card', async () => {
    const page = await open();
    await page.evaluate(() => {
      window.__conv.handlers.convert_file = () => Promise.reject('tool not found: pandoc');
      window.__conv.handlers.check_all_tools = () => [{ name: 'pandoc', available: false, version: null, source: 'none', canInstall: true, canUninstall: false }];
    });
    await drop(page, ['/home/u/notes.md']);
    await page.getByTestId('output-picker').getByRole('button', { name: 'DOCX' }).click();
    await page.getByTestId('setup-card-pandoc').getByText('This document format needs a one-time download').waitFor();
    await page.getByTestId('primary-button').click();
    const card = page.getByTestId('setup-card-pandoc').last();
    await card.getByText('Markdown and LaTeX need a one-time setup').waitFor();
    await card.getByRole('button', { name: 'Set up now' }).waitFor();
    assert(!(await page.getByTestId('failure-card').count()), 'the tool card replaces the failure card');
    await page.screenshot({ path: join(outDir, 'converter-tool-required.png') });
    await card.getByRole('button', { name: 'Not now' }).click();
    await page.getByTestId('failure-card').getByText("Markdown and LaTeX aren't set up yet. Install it and this conversion will run.").waitFor();
    await page.close();
  });
}
