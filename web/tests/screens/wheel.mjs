// Screen tests of the Convert Wheel window, registered by run.mjs.
import { join } from 'node:path';
import { fakeClock } from './fakeClock.mjs';
import { clipWebm, dataUrl, toneWav } from './mediaFixture.mjs';
import { programmableBridge } from './programmable.mjs';

const programmable = programmableBridge('__wheel');

const IMAGE_OUTS = ['jpg', 'webp', 'png', 'pdf', 'gif', 'heic', 'tiff', 'bmp'];

// Middle of slot k of n at the label radius, in window points.
const slotPoint = (k, n) => {
  const t = ((k * 360) / n) * (Math.PI / 180);
  return { x: 220 + 142 * Math.sin(t), y: 220 - 142 * Math.cos(t) };
};

export default function register({ test, context, base, fakeBridge, outDir, assert }) {
  async function open({ clock = false } = {}) {
    const page = await context.newPage();
    await page.setViewportSize({ width: 440, height: 440 });
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    page.errors = errors;
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify({ label: 'quickdrop', settings: { theme: 'light' } })})`);
    await page.addInitScript(programmable);
    if (clock) await page.addInitScript(fakeClock(1000));
    await page.goto(`${base}/index.html`);
    await page.getByTestId('screen-quickdrop').waitFor({ state: 'attached' });
    // Listening is asynchronous: wait until the wheel's listeners are registered.
    await page.waitForFunction(() => {
      const events = window.__fake.callsOf('plugin:event|listen').map((c) => c.args.event);
      return ['quickdrop://show', 'rename://stage', 'conversion-progress', 'pw://drag-drop'].every((e) => events.includes(e));
    });
    return page;
  }

  const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
  const argsOf = (page, cmd) => page.evaluate((c) => window.__fake.callsOf(c).map((x) => x.args), cmd);
  const slotKeys = (page) => page.getByTestId('wheel-slot').evaluateAll((els) => els.map((e) => e.getAttribute('data-key')));

  test('wheel: two PNGs show the image formats, and a drop on a slot converts both', async () => {
    const page = await open();
    await page.evaluate(() => {
      const h = window.__wheel.handlers;
      h.quickdrop_drop_folder = () => null;
      h.quickdrop_batch_dir = ({ name }) => `/home/u/${name}`;
      h.convert_file = ({ request }) => ({ outputPath: request.inputPath.replace(/png$/, request.outputFormat), engine: 'imagemagick', durationMs: 3 });
    });
    const paths = ['/home/u/a.png', '/home/u/b.png'];
    await emit(page, 'quickdrop://show', { paths, format: 'png', formats: ['png', 'png'], outputs: IMAGE_OUTS, tools: false });
    await page.getByTestId('wheel').waitFor();
    const keys = await slotKeys(page);
    assert(JSON.stringify(keys) === JSON.stringify(['jpg', 'webp', 'pdf', 'heic', 'tiff', '__bg__', '__hint__', '__more__']), `slots: ${keys}`);
    for (const label of ['JPG', 'WEBP', 'HEIC', 'MORE', 'TOOLS']) await page.getByTestId('wheel-slot').getByText(label, { exact: true }).waitFor();
    assert((await page.getByTestId('wheel-slot').getByText('PNG', { exact: true }).count()) === 0, 'no PNG slot for PNG inputs');
    assert((await page.getByTestId('wheel-pill').textContent()) === '2 × PNG', `pill: ${await page.getByTestId('wheel-pill').textContent()}`);

    const over = slotPoint(1, keys.length);
    await emit(page, 'pw://drag-drop', { type: 'enter', paths, position: over });
    await page.locator('[data-key="webp"][data-lit="true"]').waitFor();
    assert((await page.getByTestId('wheel-pill').textContent()) === '2 × PNG → WEBP', 'pill names the target');
    await page.screenshot({ path: join(outDir, 'wheel-images.png') });
    // Passing over the hint slot lights nothing.
    await emit(page, 'pw://drag-drop', { type: 'over', position: slotPoint(6, keys.length) });
    await page.locator('[data-lit="true"]').waitFor({ state: 'detached' });
    await emit(page, 'pw://drag-drop', { type: 'over', position: over });
    await emit(page, 'pw://drag-drop', { type: 'drop', paths, position: over });

    const done = page.getByTestId('card-done');
    await done.waitFor();
    await done.getByText('2 files converted').waitFor();
    await done.getByText(/^Saved to Plexiwander \d{4}-\d\d-\d\d \d\d-\d\d-\d\d$/).waitFor();
    const claims = await argsOf(page, 'quickdrop_claim');
    assert(claims.length === 1, 'claimed once');
    const order = await page.evaluate(() => window.__fake.calls.map((c) => c.cmd).filter((c) => c.startsWith('quickdrop_') || c === 'convert_file'));
    assert(order[0] === 'quickdrop_claim', `claim first: ${order}`);
    const requests = (await argsOf(page, 'convert_file')).map((a) => a.request);
    assert(requests.length === 2, `${requests.length} conversions`);
    const folder = (await argsOf(page, 'quickdrop_batch_dir'))[0];
    assert(folder.path === '/home/u/a.png', `batch folder beside ${folder.path}`);
    for (const [i, r] of requests.entries()) {
      assert(r.inputPath === paths[i] && r.outputFormat === 'webp' && r.outputDir === `/home/u/${folder.name}`, `request ${i}: ${JSON.stringify(r)}`);
    }
    await page.screenshot({ path: join(outDir, 'wheel-done.png') });
    await done.getByRole('button', { name: 'Show in file manager' }).click();
    await done.waitFor({ state: 'detached' });
    const shown = await argsOf(page, 'show_in_folder');
    assert(shown.length === 1 && shown[0].path === '/home/u/b.webp', `show_in_folder: ${JSON.stringify(shown)}`);
    assert((await argsOf(page, 'quickdrop_dismiss')).length === 1, 'dismissed after showing');
    assert(page.errors.length === 0, `page errors: ${page.errors}`);
    await page.close();
  });

  test('wheel: a failed conversion and a drop off the ring', async () => {
    const page = await open();
    await page.evaluate(() => {
      window.__wheel.handlers.convert_file = () => {
        throw 'conversion failed: tool not found: magick';
      };
    });
    const show = { paths: ['/home/u/a.png'], format: 'png', formats: ['png'], outputs: IMAGE_OUTS, tools: false };
    await emit(page, 'quickdrop://show', show);
    await page.getByTestId('wheel').waitFor();
    await emit(page, 'pw://drag-drop', { type: 'drop', paths: show.paths, position: { x: 220, y: 220 } });
    await page.getByTestId('wheel').waitFor({ state: 'detached' });
    assert((await argsOf(page, 'quickdrop_dismiss')).length === 1 && (await argsOf(page, 'quickdrop_claim')).length === 0, 'the hub dismisses unclaimed');

    await emit(page, 'quickdrop://show', show);
    await page.getByTestId('wheel').waitFor();
    await emit(page, 'pw://drag-drop', { type: 'drop', paths: show.paths, position: slotPoint(0, 8) });
    const card = page.getByTestId('card-error');
    await card.getByText('Could not convert').waitFor();
    await card.getByText("Advanced images aren't set up yet. Install it and this conversion will run.").waitFor();
    await card.getByRole('button', { name: 'Open in Plexiwander' }).click();
    await card.waitFor({ state: 'detached' });
    const opened = await argsOf(page, 'quickdrop_open_in_app');
    assert(JSON.stringify(opened) === JSON.stringify([{ paths: ['/home/u/a.png'] }]), `open_in_app: ${JSON.stringify(opened)}`);
    await page.close();
  });

  test('wheel: rename cards for converting, done and error', async () => {
    const page = await open();
    await emit(page, 'rename://stage', { caption: 'PNG to JPG', current: '/home/u/p.jpg', done: 0, kind: 'converting', progress: 0.0, total: 1 });
    const converting = page.getByTestId('card-converting');
    await converting.getByText('PNG to JPG', { exact: true }).waitFor();
    await converting.getByText('p.jpg', { exact: true }).waitFor();
    await converting.locator('.pw-wheel-card__fill.is-sliding').waitFor();
    await emit(page, 'conversion-progress', { filePath: '/home/u/other.jpg', progress: 0.9, stage: 'converting' });
    await emit(page, 'conversion-progress', { filePath: '/home/u/p.jpg', progress: 0.5, stage: 'converting' });
    await page.waitForFunction(() => document.querySelector('[role=progressbar]')?.getAttribute('aria-valuenow') === '50');
    await page.screenshot({ path: join(outDir, 'wheel-rename-converting.png') });

    await emit(page, 'rename://stage', { count: 1, folder: null, kind: 'done', outputPath: '/home/u/p.jpg', replaced: true });
    const done = page.getByTestId('card-done');
    await done.getByText('p.jpg', { exact: true }).waitFor();
    await done.getByText('The original is in the Trash').waitFor();
    assert((await converting.count()) === 0, 'the done card replaced the progress card');
    // A press outside the card dismisses it.
    await page.mouse.click(8, 8);
    await done.waitFor({ state: 'detached' });
    assert((await argsOf(page, 'quickdrop_dismiss')).length === 1, 'outside press dismisses');

    await emit(page, 'rename://stage', { kind: 'error', message: 'p.jpg is untouched.' });
    const error = page.getByTestId('card-error');
    await error.getByText('Could not convert').waitFor();
    await error.getByText('p.jpg is untouched.').waitFor();
    await page.screenshot({ path: join(outDir, 'wheel-rename-error.png') });
    await error.getByRole('button', { name: 'Close' }).click();
    await error.waitFor({ state: 'detached' });
    assert((await argsOf(page, 'quickdrop_dismiss')).length === 2, 'Close dismisses');

    // Cancelling a running card stops that file's conversion.
    await emit(page, 'rename://stage', { caption: 'HEIC to JPG', current: '/home/u/q.jpg', done: 0, kind: 'converting', progress: 0.0, total: 1 });
    await page.getByRole('button', { name: 'Cancel conversion' }).click();
    await page.getByTestId('card-converting').waitFor({ state: 'detached' });
    const cancels = await argsOf(page, 'cancel_conversion');
    assert(cancels.length === 1 && cancels[0].filePath === '/home/u/q.jpg', `cancel: ${JSON.stringify(cancels)}`);
    await page.close();
  });
  test("wheel: a card's bar moves with each file's progress, and the done card closes itself after 6 s unless the pointer rests on it", async () => {
    const page = await open({ clock: true });
    await page.evaluate(() => {
      const w = window.__wheel;
      w.handlers.quickdrop_drop_folder = () => null;
      w.handlers.quickdrop_batch_dir = ({ name }) => `/home/u/${name}`;
      w.handlers.convert_file = ({ request }) => new Promise((resolve) => (w.finish = () => resolve({ outputPath: request.inputPath.replace(/png$/, 'jpg'), engine: 'imagemagick', durationMs: 3 })));
    });
    const paths = ['/home/u/a.png', '/home/u/b.png'];
    await emit(page, 'quickdrop://show', { paths, format: 'png', formats: ['png', 'png'], outputs: IMAGE_OUTS, tools: false });
    await page.getByTestId('wheel').waitFor();
    await emit(page, 'pw://drag-drop', { type: 'drop', paths, position: slotPoint(0, (await slotKeys(page)).length) });
    const card = page.getByTestId('card-converting');
    await card.getByText('Converting to JPG 1 of 2', { exact: true }).waitFor();
    await card.getByText('a.png', { exact: true }).waitFor();
    await card.locator('.pw-wheel-card__fill.is-sliding').waitFor();
    const progress = (filePath, value) => emit(page, 'conversion-progress', { filePath, progress: value, stage: 'converting' });
    const barAt = (want) => page.waitForFunction((w) => document.querySelector('[role=progressbar]')?.getAttribute('aria-valuenow') === w, want);
    const fill = () => card.locator('.pw-wheel-card__fill').evaluate((el) => el.style.width);
    await progress(paths[0], 0.5);
    await barAt('25');
    assert((await fill()) === '25%', `half of the first file fills ${await fill()}`);
    await page.evaluate(() => window.__wheel.finish());
    await card.getByText('Converting to JPG 2 of 2', { exact: true }).waitFor();
    await card.getByText('b.png', { exact: true }).waitFor();
    await barAt('50');
    await progress(paths[0], 1);
    await progress(paths[1], 0.5);
    await barAt('75');
    assert((await fill()) === '75%', `half of the second file fills ${await fill()}`);
    await page.screenshot({ path: join(outDir, 'wheel-converting.png') });
    await page.evaluate(() => window.__wheel.finish());

    const done = page.getByTestId('card-done');
    await done.getByText('2 files converted').waitFor();
    const box = await done.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.evaluate(() => window.__clock.tick(10000));
    assert(await done.isVisible(), 'kept while the pointer is over it');
    await page.mouse.move(4, 4);
    await page.evaluate(() => window.__clock.tick(5999));
    assert(await done.isVisible(), 'the wait starts again when the pointer leaves');
    assert((await argsOf(page, 'quickdrop_dismiss')).length === 0, 'not dismissed yet');
    await page.evaluate(() => window.__clock.tick(1));
    await done.waitFor({ state: 'detached' });
    assert((await argsOf(page, 'quickdrop_dismiss')).length === 1, 'dismissed at 6 s');
    assert(page.errors.length === 0, `page errors: ${page.errors}`);
    await page.close();
  });

  // The tool slots of a video and an audio file, and the editor each opens in the editor window.
  const EDITOR_DROPS = [
    {
      name: 'video',
      show: { paths: ['/home/u/clip.webm'], format: 'webm', formats: ['webm'], outputs: ['mp4', 'mov', 'mkv', 'gif', 'mp3', 'webm', 'srt'], tools: true },
      tools: ['tool:trim', 'tool:crop', 'tool:rotate', 'tool:resize', 'tool:volume', 'tool:quality', 'tool:compress', 'tool:mute', 'tool:transcribe'],
      pick: 'tool:rotate',
      editor: 'video',
      tab: 'transform',
      dialog: 'Edit video',
      group: '[role=group][aria-label=Tab]',
      shows: 'Transform',
      ready: '.pw-ve__apply',
    },
    {
      name: 'audio',
      show: { paths: ['/home/u/voice.wav'], format: 'wav', formats: ['wav'], outputs: ['mp3', 'm4a', 'flac', 'aac', 'wav', 'txt'], tools: true },
      tools: ['tool:trim', 'tool:fade', 'tool:volume', 'tool:normalize', 'tool:transcribe'],
      pick: 'tool:fade',
      editor: 'audio',
      tab: 'fade',
      dialog: 'Edit audio',
      group: '[role=group][aria-label=Tool]',
      shows: 'Fade',
      ready: '.pw-ae__apply',
    },
  ];

  /** The editor window's page, handed the request the wheel sent. */
  async function editorWindow(request, format, bytes, served) {
    const page = await context.newPage();
    const config = {
      label: 'quickdrop-editor',
      settings: {},
      handlers: {
        quickdrop_take_edit: { ...request, saveDir: null },
        detect_format: { format, size: bytes.length },
        'plugin:fs|read_file': bytes,
        register_media_preview: served ?? null,
      },
    };
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify(config)})`);
    await page.goto(`${base}/index.html`);
    return page;
  }

  test('wheel: a video and an audio file open their editors from the tool slots', async () => {
    const tone = toneWav(2);
    const clip = clipWebm(2);
    for (const drop of EDITOR_DROPS) {
      const page = await open();
      await emit(page, 'quickdrop://show', drop.show);
      await page.getByTestId('wheel').waitFor();
      const keys = await slotKeys(page);
      assert(JSON.stringify(keys) === JSON.stringify([...drop.tools, '__hint__', '__more__']), `${drop.name} slots: ${keys}`);
      await emit(page, 'pw://drag-drop', { type: 'drop', paths: drop.show.paths, position: slotPoint(keys.indexOf(drop.pick), keys.length) });
      await page.getByTestId('wheel').waitFor({ state: 'detached' });
      const sent = await argsOf(page, 'quickdrop_open_editor');
      assert(JSON.stringify(sent) === JSON.stringify([{ paths: drop.show.paths, editor: drop.editor, tab: drop.tab }]), `${drop.name} sent ${JSON.stringify(sent)}`);
      assert((await argsOf(page, 'quickdrop_open_in_app')).length === 0, 'not handed to the main window');
      await page.close();

      const video = drop.editor === 'video';
      const editor = await editorWindow(sent[0], drop.show.format, video ? clip : tone, video ? dataUrl(clip, 'video/webm') : null);
      const dialog = editor.getByRole('dialog', { name: drop.dialog });
      await dialog.waitFor();
      await dialog.locator(`${drop.group} [aria-pressed=true]`).getByText(drop.shows, { exact: true }).waitFor();
      // WebKitGTK can hang when a media editor goes away while its media is still loading.
      await editor.waitForFunction((sel) => !document.querySelector(sel)?.disabled, drop.ready);
      await editor.close();
    }
  });
}
