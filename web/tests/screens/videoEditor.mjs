// Screen tests of the video editor opened from the converter home, registered by run.mjs.
// The clip is a real WebM made by ffmpeg; results are read from the request the page sends.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { programmableBridge } from './programmable.mjs';

const programmable = programmableBridge('__ve', {});

/** A 4 s, 320×240 test picture with a tone, as WebM. */
function clip() {
  const dir = mkdtempSync(join(tmpdir(), 'pw-ve-'));
  try {
    const out = join(dir, 'clip.webm');
    const made = spawnSync('ffmpeg', [
      '-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=10:duration=4', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=4',
      '-c:v', 'libvpx', '-b:v', '200k', '-c:a', 'libvorbis', '-shortest', out,
    ]);
    if (made.status !== 0) throw new Error(`ffmpeg: ${made.stderr}`);
    return readFileSync(out);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export default function register({ test, context, base, fakeBridge, outDir, assert, until }) {
  const DONE = { welcomeComplete: true, sourceComplete: true, wheelIntroComplete: true, walkthroughComplete: true };
  const CLIP = clip();
  const SERVED = `data:video/webm;base64,${CLIP.toString('base64')}`;

  async function open(paths = ['/home/u/clip.webm'], served = SERVED) {
    const page = await context.newPage();
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify({ settings: DONE })})`);
    await page.addInitScript(programmable);
    await page.goto(`${base}/index.html`);
    await page.getByTestId('layout-empty').waitFor();
    await page.evaluate(
      ([served, size]) => {
        const h = window.__ve.handlers;
        h.expand_paths = ({ paths }) => paths;
        h.get_output_formats = () => ['mp4', 'webm', 'gif'];
        h.detect_format = ({ path }) => ({ format: path.split('.').pop(), size });
        h['plugin:path|resolve_directory'] = () => '/tmp';
        h.register_media_preview = () => served;
        // The back end's estimate: the target when there is one.
        h.estimate_output_size = ({ request }) => request.targetBytes ?? 1_500_000;
        h.convert_file = ({ request }) => ({ outputPath: request.inputPath.replace(/\.[^.]+$/, '-out.' + request.outputFormat), engine: 'ffmpeg', durationMs: 1 });
      },
      [served, CLIP.length],
    );
    await page.evaluate((p) => window.__fake.emit('pw://drag-drop', { type: 'drop', paths: p, position: { x: 10, y: 10 } }), paths);
    await page.getByTestId(paths.length > 1 ? 'layout-batch' : 'layout-single').waitFor();
    return page;
  }

  /** Opens the editor and waits for the clip's metadata and the ten frames of the filmstrip. */
  async function openEditor(page, button = page.getByRole('button', { name: 'Edit video' })) {
    await button.click();
    const dialog = page.getByRole('dialog', { name: 'Edit video' });
    await dialog.getByTestId('video-clock').getByText('0:04').waitFor();
    await page.waitForFunction(() => !document.querySelector('.pw-ve__apply')?.disabled);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=filmstrip] img').length === 10);
    return dialog;
  }

  const field = (dialog, name) => dialog.getByRole('textbox', { name });
  async function type(page, dialog, name, text) {
    await field(dialog, name).fill(text);
    await page.keyboard.press('Enter');
  }
  const sent = (page) => page.evaluate(() => window.__fake.callsOf('convert_file').map((c) => c.args.request.videoOptions ?? {}));
  async function convert(page, format = 'MP4') {
    const before = (await sent(page)).length;
    await page.getByTestId('output-picker').getByRole('button', { name: format, exact: true }).click();
    await page.getByTestId('primary-button').click();
    await page.waitForFunction((n) => window.__fake.callsOf('convert_file').length > n, before);
    return (await sent(page)).at(-1);
  }
  const seconds = (text) => {
    const [m, s] = text.split(':');
    return Number(m) * 60 + Number(s);
  };

  test('video editor: trim, crop, rotate and apply, then reopen with the same values', async () => {
    const page = await open();
    let dialog = await openEditor(page);
    // Ten distinct frames: the test picture's counter changes along the clip.
    const frames = await page.evaluate(() => [...document.querySelectorAll('[data-testid=filmstrip] img')].map((i) => i.src));
    assert(frames.every((f) => f.startsWith('data:image/jpeg')) && new Set(frames).size === 10, `filmstrip ${frames.map((f) => f.slice(0, 30))}`);

    // The start handle dragged from 0 s to about 1 s, then the end typed.
    const line = await dialog.getByTestId('video-timeline').boundingBox();
    const x = (t) => line.x + (line.width * t) / 4;
    const y = line.y + line.height / 2;
    await page.mouse.move(line.x + 2, y);
    await page.mouse.down();
    await page.mouse.move(x(1), y, { steps: 6 });
    await page.mouse.up();
    // The last move renders after the press ends (a continuous event's update), so wait for it.
    await until(async () => seconds(await field(dialog, 'Trim start time').inputValue()), (t) => Math.abs(t - 1) < 0.1, (t) => `dragged start ${t}`);
    await type(page, dialog, 'Trim start time', '1');
    await type(page, dialog, 'Trim end time', '0:03.000');
    await type(page, dialog, 'Trim end time', '1:75');
    assert((await field(dialog, 'Trim end time').inputValue()) === '0:03.000', 'an invalid time reverts');
    await dialog.getByTestId('video-length').getByText('Length 2s').waitFor();

    // Crop: a ratio centres the largest box, dragging the east handle narrows it, the fields make it exact.
    await dialog.getByRole('button', { name: 'Crop', exact: true }).click();
    await dialog.getByRole('button', { name: '1:1' }).click();
    const value = async (k) => Number(await field(dialog, `Crop ${k}`).inputValue());
    assert(JSON.stringify([await value('X'), await value('Y'), await value('W'), await value('H')]) === '[40,0,240,240]', `1:1 centred: ${[await value('X'), await value('Y'), await value('W'), await value('H')]}`);
    await dialog.getByRole('button', { name: 'Free' }).click();
    assert((await value('W')) === 320, 'Free shows the whole frame');
    const east = await dialog.getByRole('button', { name: 'Resize e' }).boundingBox();
    const frame = await dialog.getByTestId('video-frame').boundingBox();
    await page.mouse.move(east.x + east.width / 2, east.y + east.height / 2);
    await page.mouse.down();
    await page.mouse.move(east.x + east.width / 2 - frame.width / 2, east.y + east.height / 2, { steps: 8 });
    await page.mouse.up();
    await until(() => value('W'), (w) => Math.abs(w - 160) <= 3, (w) => `dragged crop width ${w}`);
    await type(page, dialog, 'Crop W', '160');
    await type(page, dialog, 'Crop X', '0');
    assert(JSON.stringify([await value('X'), await value('Y'), await value('W'), await value('H')]) === '[0,0,160,240]', 'the left half');
    await dialog.getByRole('button', { name: 'Zoom in' }).click();
    await dialog.getByRole('button', { name: '1.5x' }).waitFor();
    await dialog.getByText('Pixel coordinates in source video (320 x 240). Crop is applied at encode time.').waitFor();
    await page.screenshot({ path: join(outDir, 'video-editor-crop.png') });
    await dialog.getByRole('button', { name: '1.5x' }).click();

    await dialog.getByRole('button', { name: 'Transform' }).click();
    await dialog.getByRole('button', { name: 'Rotate 90 R' }).click();
    await dialog.getByText('Rotation: 90 deg. Flip H: off. Flip V: off.').waitFor();
    // The preview turns as the output will: the turned frame is taller than wide.
    await page.waitForFunction(() => {
      const r = document.querySelector('[data-testid=video-frame]').getBoundingClientRect();
      return r.height > r.width * 1.2;
    });
    await page.screenshot({ path: join(outDir, 'video-editor-rotated.png') });
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached' });

    const o = await convert(page);
    assert(o.startTime === '1.000' && o.endTime === '3.000' && !('duration' in o), `trim ${JSON.stringify(o)}`);
    assert(o.videoFilter === 'crop=160:240:0:0,transpose=1', `filter ${o.videoFilter}`);

    await page.getByTestId('format-button').click();
    dialog = await openEditor(page);
    assert((await field(dialog, 'Trim start time').inputValue()) === '0:01.000' && (await field(dialog, 'Trim end time').inputValue()) === '0:03.000', 'the same range');
    await dialog.getByRole('button', { name: 'Crop', exact: true }).click();
    assert(JSON.stringify([await value('X'), await value('Y'), await value('W'), await value('H')]) === '[0,0,160,240]', 'the same crop');
    await dialog.getByRole('button', { name: 'Transform' }).click();
    await dialog.getByText('Rotation: 90 deg. Flip H: off. Flip V: off.').waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.close();
  });

  test('video editor: resize with the lock, mute and a target size reach the request, applied by Ctrl+Enter', async () => {
    const page = await open();
    const dialog = await openEditor(page);
    await dialog.getByRole('button', { name: 'Resize' }).click();
    await dialog.getByText('Source 320 x 240').waitFor();
    await dialog.getByRole('button', { name: '720p' }).click();
    assert((await field(dialog, 'Width').inputValue()) === '960' && (await field(dialog, 'Height').inputValue()) === '720', '720p keeps 4:3');
    await type(page, dialog, 'Width', '640');
    assert((await field(dialog, 'Height').inputValue()) === '480', 'the lock follows the width');
    await dialog.getByRole('button', { name: 'Unlock aspect ratio' }).click();
    await type(page, dialog, 'Height', '100');
    assert((await field(dialog, 'Width').inputValue()) === '640', 'unlocked, the width stays');
    await dialog.getByRole('button', { name: 'Audio' }).click();
    await dialog.getByRole('switch', { name: 'Mute audio' }).click();
    assert(await dialog.getByRole('slider', { name: 'Volume' }).isDisabled(), 'volume disabled while muted');
    await dialog.getByRole('button', { name: 'Quality', exact: true }).click();
    await dialog.getByRole('button', { name: 'Target size' }).click();
    await type(page, dialog, 'Target size', '2');
    await dialog.getByText('Est. size ~2.0 MB').waitFor();
    await page.screenshot({ path: join(outDir, 'video-editor-quality.png') });
    // Ctrl+Enter applies from a button, not from a text field.
    await dialog.getByRole('button', { name: 'Target size' }).focus();
    await page.keyboard.press('Control+Enter');
    await dialog.waitFor({ state: 'detached' });
    await page.getByTestId('output-picker').getByRole('button', { name: 'MP4', exact: true }).click();
    await page.getByTestId('options-card').getByText('~2 MB').waitFor();
    await page.getByTestId('primary-button').click();
    await page.waitForFunction(() => window.__fake.callsOf('convert_file').length > 0);
    const o = (await sent(page)).at(-1);
    // The target goes as bytes: the back end leaves room for the audio and the container.
    const target = await page.evaluate(() => window.__fake.callsOf('convert_file').at(-1).args.request.targetBytes);
    // The card's estimate is of the very conversion that then runs.
    const [asked, ran] = await page.evaluate(() => [window.__fake.callsOf('estimate_output_size').at(-1).args.request, window.__fake.callsOf('convert_file').at(-1).args.request]);
    assert(JSON.stringify(asked.videoOptions) === JSON.stringify(ran.videoOptions) && asked.targetBytes === ran.targetBytes && asked.outputFormat === 'mp4', `estimated ${JSON.stringify(asked)}, converted ${JSON.stringify(ran)}`);
    assert(o.videoFilter === 'scale=640:100' && o.removeAudio === true && !('videoBitrate' in o) && !('crf' in o) && target === 2 * 1048576, `sent ${JSON.stringify(o)}, targetBytes ${target}`);
    await page.close();
  });

  test('video editor: Space plays and pauses, Escape applies nothing, and Reset all leaves no edit', async () => {
    const page = await open();
    let dialog = await openEditor(page);
    await dialog.getByRole('button', { name: 'Audio' }).click();
    await dialog.getByRole('switch', { name: 'Mute audio' }).click();
    await dialog.getByRole('button', { name: 'Trim' }).focus();
    await page.keyboard.press(' ');
    await dialog.getByRole('button', { name: 'Pause' }).waitFor();
    await page.keyboard.press(' ');
    await dialog.getByRole('button', { name: 'Play' }).waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    dialog = await openEditor(page);
    await dialog.getByRole('button', { name: 'Audio' }).click();
    assert(!(await page.evaluate(() => document.querySelector('input[aria-label="Mute audio"]').checked)), 'Escape applied nothing');
    await dialog.getByRole('switch', { name: 'Mute audio' }).click();
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert((await convert(page)).removeAudio === true, 'muted');

    await page.getByTestId('format-button').click();
    dialog = await openEditor(page);
    await dialog.getByRole('button', { name: 'Reset all' }).click();
    assert(await dialog.getByRole('button', { name: 'Reset all' }).isDisabled(), 'nothing left to reset');
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached' });
    const after = await convert(page);
    assert(!('removeAudio' in after), `after Reset all: ${JSON.stringify(after)}`);
    await page.close();
  });

  test('video editor: "Apply to all" in a batch mutes every staged video', async () => {
    const page = await open(['/home/u/a.webm', '/home/u/b.webm']);
    const dialog = await openEditor(page, page.getByRole('button', { name: 'Edit a.webm' }));
    await dialog.getByRole('button', { name: 'Audio' }).click();
    await dialog.getByRole('switch', { name: 'Mute audio' }).click();
    await dialog.getByText('Apply to all 2 files').waitFor();
    await dialog.getByRole('checkbox', { name: 'Apply to all' }).click();
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByTestId('output-picker').getByRole('button', { name: 'MP4', exact: true }).click();
    await page.getByTestId('primary-button').click();
    await page.waitForFunction(() => window.__fake.callsOf('convert_file').length === 2);
    const muted = (await sent(page)).map((o) => o.removeAudio);
    assert(JSON.stringify(muted) === '[true,true]', `removeAudio ${muted}`);
    await page.close();
  });

  test('video editor: a video that cannot play shows Preview unavailable and Filmstrip unavailable', async () => {
    const page = await open(['/home/u/broken.webm'], `data:video/webm;base64,${Buffer.from('not a video at all '.repeat(40)).toString('base64')}`);
    await page.getByRole('button', { name: 'Edit video' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit video' });
    await dialog.getByText('Preview unavailable').waitFor();
    await dialog.getByText('Filmstrip unavailable').waitFor();
    assert(await dialog.getByRole('button', { name: 'Play' }).isDisabled(), 'Play disabled');
    assert(await dialog.getByRole('button', { name: 'Apply' }).isDisabled(), 'Apply disabled');
    // The rest stays usable.
    await dialog.getByRole('button', { name: 'Transform' }).click();
    await dialog.getByRole('button', { name: 'Flip H' }).click();
    await dialog.getByText('Rotation: 0 deg. Flip H: on. Flip V: off.').waitFor();
    await dialog.getByRole('button', { name: 'Close editor' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.close();
  });
}
