// Screen tests of the audio editor opened from the converter home, registered by run.mjs.
// Nothing here needs sound to come out: positions are moved by seeking, and results are read from the
// request the page sends and from the input card's player.
import { join } from 'node:path';
import { longToneMp3, toneWav } from './mediaFixture.mjs';
import { closedByKeyOnShow } from './keyOnShow.mjs';
import { programmableBridge } from './programmable.mjs';

const programmable = programmableBridge('__ae', {});

/** "m:ss.fff" in seconds. */
const seconds = (text) => {
  const [m, s] = text.split(':');
  return Number(m) * 60 + Number(s);
};

export default function register({ test, context, base, fakeBridge, outDir, assert, until }) {
  const DONE = { welcomeComplete: true, sourceComplete: true, wheelIntroComplete: true, walkthroughComplete: true };
  const TONE = toneWav();

  async function open(paths = ['/home/u/voice.wav'], files = {}) {
    const page = await context.newPage();
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify({ settings: DONE })})`);
    await page.addInitScript(programmable);
    await page.goto(`${base}/index.html`);
    await page.getByTestId('layout-empty').waitFor();
    await page.evaluate(
      ([tone, files]) => {
        const h = window.__ae.handlers;
        const bytesOf = (path) => files[path] ?? tone;
        h.expand_paths = ({ paths }) => paths;
        h.get_output_formats = () => ['mp3', 'wav', 'flac'];
        h.detect_format = ({ path }) => ({ format: path.split('.').pop(), size: bytesOf(path).length });
        h['plugin:path|resolve_directory'] = () => '/tmp';
        h['plugin:fs|read_file'] = ({ path }) => bytesOf(path);
        h['plugin:dialog|open'] = () => window.__ae.picked;
        h.convert_file = ({ request }) => ({ outputPath: request.inputPath.replace(/\.[^.]+$/, '-out.' + request.outputFormat), engine: 'ffmpeg', durationMs: 1 });
      },
      [TONE, files],
    );
    if (paths.length) {
      await page.evaluate((p) => window.__fake.emit('pw://drag-drop', { type: 'drop', paths: p, position: { x: 10, y: 10 } }), paths);
      await page.getByTestId(paths.length > 1 ? 'layout-batch' : 'layout-single').waitFor();
    }
    return page;
  }

  /** Opens the editor from the input card and waits until the tone is decoded. */
  async function openEditor(page, button = page.getByRole('button', { name: 'Edit audio' })) {
    await button.click();
    const dialog = page.getByRole('dialog', { name: 'Edit audio' });
    await dialog.getByTestId('audio-clock').getByText('0:04').waitFor();
    await page.waitForFunction(() => !document.querySelector('.pw-ae__apply')?.disabled);
    return dialog;
  }

  const field = (dialog, which) => dialog.getByRole('textbox', { name: which === 'start' ? 'Trim start time' : 'Trim end time' });
  async function typeTime(page, dialog, which, text) {
    await field(dialog, which).fill(text);
    await page.keyboard.press('Enter');
  }
  const ffmpegOptions = (page) => page.evaluate(() => window.__fake.callsOf('convert_file').map((c) => c.args.request.videoOptions ?? {}));

  async function convert(page, format) {
    await page.getByTestId('output-picker').getByRole('button', { name: format, exact: true }).click();
    await page.getByTestId('primary-button').click();
    await page.waitForFunction(() => window.__fake.callsOf('convert_file').length > 0);
  }

  test('audio editor: dragging the edges, typed times, Apply and reopening keep the same range', async () => {
    const page = await open();
    const dialog = await openEditor(page);
    const wave = await dialog.getByTestId('audio-waveform').boundingBox();
    const x = (t) => wave.x + (wave.width * t) / 4;
    const y = wave.y + 80;
    // The start edge from 0 s to 1 s, the end edge from 4 s to 3 s.
    for (const [from, to] of [[wave.x + 4, x(1)], [wave.x + wave.width - 4, x(3)]]) {
      await page.mouse.move(from, y);
      await page.mouse.down();
      await page.mouse.move(to, y, { steps: 6 });
      await page.mouse.up();
    }
    await until(
      async () => [seconds(await field(dialog, 'start').inputValue()), seconds(await field(dialog, 'end').inputValue())],
      (dragged) => Math.abs(dragged[0] - 1) < 0.1 && Math.abs(dragged[1] - 3) < 0.1,
      (dragged) => `dragged to ${dragged}`,
    );
    await page.screenshot({ path: join(outDir, 'audio-editor-dragged.png') });

    // Typed times: a clock time, plain seconds, an invalid one that reverts, and a start past the end that stops short of it.
    await typeTime(page, dialog, 'start', '0:00.500');
    await typeTime(page, dialog, 'end', '3.25');
    assert((await field(dialog, 'start').inputValue()) === '0:00.500', `start ${await field(dialog, 'start').inputValue()}`);
    assert((await field(dialog, 'end').inputValue()) === '0:03.250', `end ${await field(dialog, 'end').inputValue()}`);
    await typeTime(page, dialog, 'start', '1:75');
    assert((await field(dialog, 'start').inputValue()) === '0:00.500', `an invalid time reverts: ${await field(dialog, 'start').inputValue()}`);
    await typeTime(page, dialog, 'start', '9');
    assert((await field(dialog, 'start').inputValue()) === '0:03.150', `a start past the end: ${await field(dialog, 'start').inputValue()}`);
    await typeTime(page, dialog, 'start', '0:00.500');
    await dialog.getByTestId('audio-length').getByText('Length 2.8s').waitFor();

    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached' });
    // The input card's player dims what is cut, and its seek bar and Restart keep to the range.
    const shade = page.getByTestId('staged-files').getByTestId('trim-shade');
    await shade.waitFor({ state: 'attached' });
    assert((await shade.getAttribute('data-start')) === '0.5' && (await shade.getAttribute('data-end')) === '3.25', `shade ${await shade.getAttribute('data-start')}–${await shade.getAttribute('data-end')}`);
    const seek = page.getByTestId('staged-files').getByRole('slider', { name: 'Seek' });
    assert((await seek.getAttribute('min')) === '0.5' && (await seek.getAttribute('max')) === '3.25', `seek bar ${await seek.getAttribute('min')}–${await seek.getAttribute('max')}`);
    await page.getByTestId('staged-files').getByRole('button', { name: 'Restart' }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid=staged-files] input[aria-label=Seek]')?.value === '0.5');
    await page.screenshot({ path: join(outDir, 'audio-editor-trimmed-card.png') });

    const again = await openEditor(page);
    assert((await field(again, 'start').inputValue()) === '0:00.500' && (await field(again, 'end').inputValue()) === '0:03.250', 'reopened with the same range');
    await again.getByRole('button', { name: 'Cancel' }).click();
    await again.waitFor({ state: 'detached' });

    await convert(page, 'MP3');
    const [o] = await ffmpegOptions(page);
    assert(o.startTime === '0.500' && o.endTime === '3.250' && o.audioFilter === undefined, `sent ${JSON.stringify(o)}`);
    await page.close();
  });

  test('audio editor: fades stay within half the range, volume shows its dB, and Reset all leaves no edit', async () => {
    const page = await open();
    let dialog = await openEditor(page);
    await typeTime(page, dialog, 'start', '1');
    await typeTime(page, dialog, 'end', '3');
    await dialog.getByRole('button', { name: 'Fade' }).click();
    for (const name of ['Fade in', 'Fade out']) {
      await dialog.getByRole('slider', { name }).focus();
      await page.keyboard.press('End');
    }
    const fadeTexts = () => dialog.locator('.pw-ae__slider output').allTextContents();
    assert(JSON.stringify(await fadeTexts()) === '["1.0 s","1.0 s"]', `2 s range: ${await fadeTexts()}`);
    // Narrowing the range to 1 s pulls both fades down to half of it.
    await dialog.getByRole('button', { name: 'Trim' }).click();
    await typeTime(page, dialog, 'end', '2');
    await dialog.getByRole('button', { name: 'Fade' }).click();
    assert(JSON.stringify(await fadeTexts()) === '["0.5 s","0.5 s"]', `1 s range: ${await fadeTexts()}`);
    await dialog.getByRole('button', { name: 'Volume' }).click();
    const volume = dialog.getByRole('slider', { name: 'Volume' });
    await volume.focus();
    await page.keyboard.press('Home');
    await dialog.getByText('-24.0 dB').waitFor();
    await page.keyboard.press('End');
    await dialog.getByText('+12.0 dB').waitFor();
    await page.screenshot({ path: join(outDir, 'audio-editor-volume.png') });
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached' });

    dialog = await openEditor(page);
    await dialog.getByRole('button', { name: 'Fade' }).click();
    assert(JSON.stringify(await fadeTexts()) === '["0.5 s","0.5 s"]', `reopened fades: ${await fadeTexts()}`);
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached' });
    await convert(page, 'MP3');
    const [o] = await ffmpegOptions(page);
    assert(o.startTime === '1.000' && o.endTime === '2.000', `trim ${JSON.stringify(o)}`);
    assert(o.audioFilter === 'volume=12.00dB,afade=t=in:st=0:d=0.500,afade=t=out:st=0.500:d=0.500', `filters ${o.audioFilter}`);

    // Reset all, then Apply: the file carries no edit any more.
    await page.getByTestId('format-button').click();
    dialog = await openEditor(page);
    await dialog.getByRole('button', { name: 'Reset all' }).click();
    assert((await field(dialog, 'start').inputValue()) === '0:00.000' && (await field(dialog, 'end').inputValue()) === '0:04.000', 'whole file again');
    assert(await dialog.getByRole('button', { name: 'Reset all' }).isDisabled(), 'nothing left to reset');
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert((await page.getByTestId('staged-files').getByTestId('trim-shade').count()) === 0, 'the card shows the whole file');
    await convert(page, 'MP3');
    const after = (await ffmpegOptions(page)).at(-1);
    assert(!('startTime' in after) && !('endTime' in after) && !('audioFilter' in after), `after Reset all: ${JSON.stringify(after)}`);
    await page.close();
  });

  // A nine-minute file at the smallest window and a large one: every ruler label reads as a time and none runs
  // into the next.
  test('audio editor: the time ruler of a nine-minute file labels times apart from each other', async () => {
    const LONG = longToneMp3(540);
    const found = [];
    for (const size of [{ width: 1180, height: 620 }, { width: 1440, height: 900 }]) {
      const page = await open(['/home/u/reading.mp3'], { '/home/u/reading.mp3': LONG });
      await page.setViewportSize(size);
      await page.getByRole('button', { name: 'Edit audio' }).click();
      const dialog = page.getByRole('dialog', { name: 'Edit audio' });
      await dialog.getByTestId('audio-clock').getByText('9:00').waitFor({ timeout: 60000 });
      const labels = await until(() => page.evaluate(() => {
        // The ruler is drawn inside the waveform's shadow tree.
        const root = document.querySelector('[data-testid=audio-waveform] div')?.shadowRoot;
        const shown = [...(root?.querySelectorAll('[part~="timeline-notch"]') ?? [])]
          .filter((n) => n.textContent.trim() && Number(getComputedStyle(n).opacity) > 0)
          .map((n) => {
            const range = document.createRange();
            range.selectNodeContents(n);
            const r = range.getBoundingClientRect();
            return { text: n.textContent.trim(), left: r.left, right: r.right };
          })
          .sort((a, b) => a.left - b.left);
        return shown;
      }), (shown) => shown.length > 3, () => 'the ruler\'s labels');
      await page.screenshot({ path: join(outDir, `audio-editor-ruler-${size.width}.png`) });
      for (const [i, l] of labels.entries()) {
        if (!/^\d{1,2}:\d\d$/.test(l.text)) found.push(`${size.width} px: "${l.text}"`);
        if (i > 0 && labels[i - 1].right + 2 > l.left) found.push(`${size.width} px: "${labels[i - 1].text}" runs into "${l.text}"`);
      }
      await page.close();
    }
    assert(found.length === 0, found.join('; '));
  });

  test('audio editor: keys seek within the range, Ctrl+Enter applies, Escape closes without applying', async () => {
    const page = await open();
    let dialog = await openEditor(page);
    await typeTime(page, dialog, 'start', '1');
    await typeTime(page, dialog, 'end', '3');
    await dialog.getByRole('button', { name: 'Trim' }).focus();
    const clock = dialog.getByTestId('audio-clock');
    const at = async (key, want) => {
      await page.keyboard.press(key);
      await page.waitForFunction((w) => Math.abs(Number(document.querySelector('[data-testid=audio-clock]').dataset.time) - w) < 0.011, want);
    };
    await at('End', 2.95);
    await at('ArrowRight', 2.98);
    await at('Home', 1);
    await at('ArrowLeft', 1);
    await at('Shift+ArrowRight', 2.98);
    await at('ArrowLeft', 1.98);
    assert((await clock.getAttribute('data-time')) !== null, 'clock');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert((await page.getByTestId('staged-files').getByTestId('trim-shade').count()) === 0, 'Escape applied nothing');

    dialog = await openEditor(page);
    await typeTime(page, dialog, 'end', '2');
    await dialog.getByRole('button', { name: 'Trim' }).focus();
    await page.keyboard.press('Control+Enter');
    await dialog.waitFor({ state: 'detached' });
    const shade = page.getByTestId('staged-files').getByTestId('trim-shade');
    await shade.waitFor({ state: 'attached' });
    assert((await shade.getAttribute('data-end')) === '2', `applied end ${await shade.getAttribute('data-end')}`);
    await page.close();
  });

  test('audio editor: closed again and again while its waveform loads, the page still answers and the next opening decodes', async () => {
    const page = await open();
    // The moment of closing steps through the first 150 ms, while the media element is starting.
    for (let i = 0; i < 16; i++) {
      await page.getByRole('button', { name: 'Edit audio' }).click();
      const dialog = page.getByRole('dialog', { name: 'Edit audio' });
      await dialog.waitFor();
      await page.waitForTimeout(i * 10);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    }
    const dialog = await openEditor(page);
    await typeTime(page, dialog, 'end', '2');
    assert((await field(dialog, 'end').inputValue()) === '0:02.000', 'the reopened editor works');
    await page.close();
  });

  test('audio editor: Escape pressed the moment it shows closes it, on its first opening and from the Trim audio tool', async () => {
    const failures = [];
    for (const [how, paths, press] of [
      ['the first opening', undefined, (page) => page.getByRole('button', { name: 'Edit audio' }).click()],
      ['the Trim audio tool', [], async (page) => {
        await page.evaluate(() => (window.__ae.picked = '/home/u/voice.wav'));
        await page.getByTestId('tool-rail').getByRole('button', { name: 'Trim audio' }).click();
      }],
    ]) {
      const page = await open(paths);
      if (!(await closedByKeyOnShow(page, 'Edit audio', 'Escape', press))) failures.push(`${how}: still open`);
      await page.close();
    }
    assert(failures.length === 0, failures.join('; '));
  });

  test('audio editor: a file that cannot be decoded shows Preview unavailable and cannot be applied', async () => {
    const path = '/home/u/broken.mp3';
    const page = await open([path], { [path]: Array.from(Buffer.from('not audio at all, just words '.repeat(40))) });
    await page.getByRole('button', { name: 'Edit audio' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit audio' });
    await dialog.getByText('Preview unavailable').waitFor();
    assert(await dialog.getByRole('button', { name: 'Apply' }).isDisabled(), 'Apply disabled');
    assert(await dialog.getByRole('button', { name: 'Play' }).isDisabled(), 'Play disabled');
    assert(await field(dialog, 'start').isDisabled(), 'time fields disabled');
    await dialog.getByRole('button', { name: 'Close editor' }).click();
    await dialog.waitFor({ state: 'detached' });
    // The card's player gives up the same way instead of waiting for ever.
    await page.getByTestId('staged-files').getByText('Preview unavailable').waitFor();
    await page.close();
  });

  test('audio editor: "Apply to all" in a batch trims every staged file', async () => {
    const page = await open(['/home/u/a.wav', '/home/u/b.wav']);
    const dialog = await openEditor(page, page.getByRole('button', { name: 'Edit a.wav' }));
    await typeTime(page, dialog, 'start', '0:01.000');
    await dialog.getByText('Apply to all 2 files').waitFor();
    await dialog.getByRole('checkbox', { name: 'Apply to all' }).click();
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByTestId('output-picker').getByRole('button', { name: 'FLAC', exact: true }).click();
    await page.getByTestId('primary-button').click();
    await page.waitForFunction(() => window.__fake.callsOf('convert_file').length === 2);
    const sent = (await ffmpegOptions(page)).map((o) => o.startTime);
    assert(JSON.stringify(sent) === '["1.000","1.000"]', `start times ${sent}`);
    await page.close();
  });

  test('audio editor: the "Trim audio" tool opens on Trim, and its Apply converts to the same format', async () => {
    const page = await open([]);
    await page.evaluate(() => (window.__ae.picked = '/home/u/voice.wav'));
    await page.getByTestId('tool-rail').getByRole('button', { name: 'Trim audio' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit audio' });
    await page.waitForFunction(() => !document.querySelector('.pw-ae__apply')?.disabled);
    await typeTime(page, dialog, 'end', '2.5');
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await page.waitForFunction(() => window.__fake.callsOf('convert_file').length === 1);
    const [call] = await page.evaluate(() => window.__fake.callsOf('convert_file').map((c) => c.args.request));
    assert(call.outputFormat === 'wav' && call.videoOptions?.endTime === '2.500', `sent ${JSON.stringify(call)}`);
    await page.close();
  });

  test('audio editor: in the editor window its Apply converts the file at once, beside the original', async () => {
    const page = await context.newPage();
    const config = {
      label: 'quickdrop-editor',
      settings: {},
      handlers: {
        quickdrop_take_edit: { paths: ['/home/u/Music/voice.wav'], editor: 'audio', tab: 'volume', saveDir: null },
        detect_format: { format: 'wav', size: TONE.length },
        'plugin:fs|read_file': TONE,
        convert_file: { outputPath: '/home/u/Music/voice (1).wav', outputSize: 1 },
      },
    };
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify(config)})`);
    await page.goto(`${base}/index.html`);
    const dialog = page.getByRole('dialog', { name: 'Edit audio' });
    await dialog.getByTestId('audio-clock').getByText('0:04').waitFor();
    await dialog.getByRole('slider', { name: 'Volume' }).focus();
    await page.keyboard.press('Home');
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await page.getByTestId('card-done').getByText('voice (1).wav', { exact: true }).waitFor();
    const [request] = await page.evaluate(() => window.__fake.callsOf('convert_file').map((c) => c.args.request));
    assert(JSON.stringify(request) === JSON.stringify({ inputPath: '/home/u/Music/voice.wav', outputFormat: 'wav', autoOverwrite: false, videoOptions: { audioFilter: 'volume=-24.00dB' } }), `sent ${JSON.stringify(request)}`);
    await page.close();
  });
}
