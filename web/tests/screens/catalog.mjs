// Screen tests of the tool catalog in the rail and the tools it runs, registered by run.mjs.
import { join } from 'node:path';
import { programmableBridge } from './programmable.mjs';

const programmable = programmableBridge('__cat', { picked: null });

const OUTPUTS = {
  png: ['jpg', 'webp', 'png', 'svg', 'txt', 'pdf'],
  pdf: ['docx', 'txt', 'png'],
  mp3: ['mp3', 'wav', 'txt', 'srt'],
  mp4: ['mp4', 'mp3', 'txt', 'srt', 'vtt'],
};
const AVAILABLE = { available: true, locales: ['en-US'], current: 'en-US' };

export default function register({ test, context, base, fakeBridge, outDir, assert }) {
  const DONE = { welcomeComplete: true, sourceComplete: true, wheelIntroComplete: true, walkthroughComplete: true, whatsNewSeen: '1.8.0' };

  async function open({ transcribe = false } = {}) {
    const page = await context.newPage();
    const handlers = transcribe ? { transcribe_status: AVAILABLE } : {};
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify({ settings: DONE, handlers })})`);
    await page.addInitScript(programmable);
    await page.addInitScript((outputs) => {
      const h = window.__cat.handlers;
      h.expand_paths = ({ paths }) => paths;
      h.get_output_formats = ({ inputFormat }) => outputs[inputFormat] ?? [];
      h.detect_format = ({ path }) => ({ format: path.split('.').pop(), size: 2048 });
      h['plugin:dialog|open'] = () => window.__cat.picked;
      h['plugin:path|resolve_directory'] = () => '/tmp';
      h['plugin:fs|read_file'] = () => [1, 2, 3, 4];
    }, OUTPUTS);
    await page.goto(`${base}/index.html`);
    await page.getByTestId('screen-home').waitFor();
    // Transcription is known a moment later and adds a row to the rail, moving what is below it.
    if (transcribe) await page.getByTestId('tool-rail').getByRole('button', { name: 'Transcribe audio' }).waitFor();
    return page;
  }
  const rail = (page) => page.getByTestId('tool-rail');
  const railLabels = (page) => rail(page).locator('.pw-rail__label').allTextContents();
  const familyHeadings = (page) => rail(page).locator('.pw-rail__family h3').allTextContents();
  const showAll = async (page) => {
    const toggle = rail(page).getByRole('button', { name: 'All tools' });
    if (await toggle.count()) await toggle.click();
    await rail(page).getByRole('button', { name: 'Show fewer' }).waitFor();
  };

  test('catalog: the rail shows every tool that works, and no family without one', async () => {
    const page = await open();
    const featured = ['Edit PDF text', 'Merge PDFs', 'Split PDF', 'Compress PDF', 'Remove background', 'Compress image', 'Trace to SVG', 'Read text (OCR)', 'Trim audio', 'Trim video'];
    await rail(page).getByRole('button', { name: 'Trace to SVG' }).waitFor();
    // A window as tall as the screen opens the all-tools view by itself.
    const fewer = rail(page).getByRole('button', { name: 'Show fewer' });
    if (await fewer.count()) await fewer.click();
    assert(JSON.stringify((await railLabels(page)).filter((l) => l !== 'Settings' && l !== 'Passport photo')) === JSON.stringify(featured), `featured: ${await railLabels(page)}`);
    await showAll(page);
    assert(JSON.stringify(await familyHeadings(page)) === '["PDF","Images","Audio","Video","Documents"]', `families without transcription: ${await familyHeadings(page)}`);
    const all = await railLabels(page);
    for (const label of ['Read text from PDF', 'PDF metadata', 'Edit a document', 'Crop image', 'Rotate or flip', 'Resize image', 'Brighten or adjust colour', 'Annotate image', 'Blur or pixelate', 'Combine images', 'Fade in or out', 'Change volume', 'Crop video', 'Rotate video', 'Resize video', 'Video volume', 'Video quality', 'Remove audio', ...featured]) assert(all.includes(label), `all tools has ${label}`);
    // Tools whose engine is missing stay hidden.
    assert(!all.includes('Video to subtitles'), 'Video to subtitles hidden');
    await page.screenshot({ path: join(outDir, 'catalog-all-tools.png') });
    await page.close();

    const withSpeech = await open({ transcribe: true });
    await rail(withSpeech).getByRole('button', { name: 'Transcribe audio' }).waitFor();
    await showAll(withSpeech);
    assert(JSON.stringify(await familyHeadings(withSpeech)) === '["PDF","Images","Audio","Video","Documents"]', `families with transcription: ${await familyHeadings(withSpeech)}`);
    await rail(withSpeech).getByRole('button', { name: 'Video to subtitles' }).waitFor();
    await withSpeech.screenshot({ path: join(outDir, 'catalog-all-tools-transcribe.png') });
    await withSpeech.close();
  });

  test('catalog: each tool asks for one file of its family and stages it with its format, without converting', async () => {
    const page = await open({ transcribe: true });
    await showAll(page);
    const cases = [
      ['Trace to SVG', '/home/u/Pictures/logo.png', 'Images', 'SVG'],
      ['Compress image', '/home/u/Pictures/logo.png', 'Images', 'PNG'],
      ['Read text (OCR)', '/home/u/Pictures/logo.png', 'Images', 'TXT'],
      ['Read text from PDF', '/home/u/Documents/scan.pdf', 'PDF', 'TXT'],
      ['Transcribe audio', '/home/u/Music/talk.mp3', 'Audio', 'TXT'],
      ['Video to subtitles', '/home/u/Videos/talk.mp4', 'Video', 'SRT'],
    ];
    for (const [tool, path, family, format] of cases) {
      await page.evaluate((p) => (window.__cat.picked = p), path);
      const before = (await page.evaluate(() => window.__fake.callsOf('plugin:dialog|open').length));
      // The rail is taller than the window now that every family has tools.
      await rail(page).getByRole('button', { name: tool }).scrollIntoViewIfNeeded();
      await rail(page).getByRole('button', { name: tool }).click();
      const button = page.getByTestId('format-button');
      await page.waitForFunction((f) => document.querySelector('[data-testid=format-button] b')?.textContent === f, format);
      const name = path.split('/').pop();
      await page.getByTestId('staged-files').getByText(name).first().waitFor();
      const dialogs = await page.evaluate(() => window.__fake.callsOf('plugin:dialog|open').map((c) => c.args.options));
      assert(dialogs.length === before + 1, `${tool}: one dialog`);
      const options = dialogs.at(-1);
      assert(options.multiple === false && options.filters.length === 1 && options.filters[0].name === family, `${tool}: ${JSON.stringify(options)}`);
      assert(options.filters[0].extensions.includes(name.split('.').pop()), `${tool}: the filter lists .${name.split('.').pop()}`);
      assert((await button.getAttribute('aria-label')).endsWith(': change output format'), `${tool}: a format is chosen`);
      if (tool === 'Trace to SVG') await page.screenshot({ path: join(outDir, 'catalog-trace-staged.png') });
    }
    assert((await page.evaluate(() => window.__fake.callsOf('convert_file').length)) === 0, 'nothing converts before the primary button');
    assert((await page.getByTestId('staged-files').count()) === 1, 'one file staged at a time');
    await page.close();
  });

  test('catalog: a cancelled dialog leaves the staging as it was; the tool is busy only while it asks', async () => {
    const page = await open();
    await page.evaluate(() => window.__fake.emit('pw://drag-drop', { type: 'drop', paths: ['/home/u/a.pdf'], position: { x: 1, y: 1 } }));
    await page.getByTestId('staged-files').getByText('a.pdf').waitFor();
    await page.evaluate(() => (window.__cat.handlers['plugin:dialog|open'] = () => new Promise((res) => (window.__cat.answer = res))));
    const trace = rail(page).getByRole('button', { name: 'Trace to SVG' });
    await trace.click();
    await page.waitForFunction(() => document.querySelector('[aria-label="Trace to SVG"]')?.classList.contains('is-busy'));
    await page.evaluate(() => window.__cat.answer(null));
    await page.waitForFunction(() => !document.querySelector('[aria-label="Trace to SVG"]')?.classList.contains('is-busy'));
    await page.getByTestId('staged-files').getByText('a.pdf').waitFor();
    assert((await page.getByRole('button', { name: 'Select format' }).count()) === 1, 'the staged file keeps no format');
    await page.close();
  });

  test('catalog: while a file converts every tool is disabled with the reason', async () => {
    const page = await open();
    await page.evaluate(() => {
      window.__cat.handlers.convert_file = () => new Promise(() => {});
      window.__fake.emit('pw://drag-drop', { type: 'drop', paths: ['/home/u/cat.png'], position: { x: 1, y: 1 } });
    });
    await page.getByTestId('output-picker').getByRole('button', { name: 'JPG' }).click();
    await page.getByTestId('primary-button').click();
    await page.getByText('Creating JPG').waitFor();
    const trace = rail(page).getByRole('button', { name: 'Trace to SVG' });
    await page.waitForFunction(() => window.__fake.callsOf('convert_file').length === 1);
    assert((await trace.getAttribute('aria-disabled')) === 'true', 'disabled while converting');
    // Playwright will not click a disabled control on its own.
    await trace.click({ force: true });
    await page.mouse.move(700, 600);
    await trace.hover();
    await page.getByText('Converting cat.png. Cancel it to start something else.').waitFor();
    // Checked once the page has answered the input after the click.
    assert((await page.evaluate(() => window.__fake.callsOf('plugin:dialog|open').length)) === 0, 'a disabled tool opens no dialog');
    await page.close();
  });
}
