// Screen tests of the editor window ("quickdrop-editor"), registered by run.mjs.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fakeClock } from './fakeClock.mjs';
import { clipWebm, dataUrl, toneWav } from './mediaFixture.mjs';
import { png } from './pngFixture.mjs';
import { programmableBridge } from './programmable.mjs';

// 400 x 300 grey with a blue block in the top-left corner, so turns and crops show where they went.
const BLUE = [29, 111, 224];
const GREY = [200, 200, 200];
const FIXTURE = png(400, 300, (x, y) => (x < 80 && y < 60 ? BLUE : GREY));
const SHOT = '/tmp/plexiwander/shots/Screenshot 2026-12-15 at 07.00.00.png';

// Decodes PNG bytes in the page and answers the size and the RGBA of the given points.
const probe = ([bytes, points]) =>
  (async () => {
    const bmp = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: 'image/png' }));
    const c = new OffscreenCanvas(bmp.width, bmp.height);
    const ctx = c.getContext('2d');
    ctx.drawImage(bmp, 0, 0);
    return { w: bmp.width, h: bmp.height, px: points.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data)) };
  })();

const near = (got, want, tol = 40) => want.every((v, i) => Math.abs(got[i] - v) <= tol);

export default function register({ test, context, base, fakeBridge, outDir, assert, until }) {
  async function open(picture = FIXTURE, format = 'png', { request, clock = false } = {}) {
    const config = {
      label: 'quickdrop-editor',
      settings: {},
      handlers: {
        quickdrop_take_edit: request ?? { paths: [SHOT], editor: 'crop', tab: null, saveDir: '/home/u/Pictures' },
        detect_format: { format, size: picture.length },
        'plugin:fs|read_file': Array.from(picture),
        'plugin:path|resolve_directory': '/tmp',
        convert_file: { outputPath: '/home/u/Pictures/Screenshot.png', outputSize: 1 },
      },
    };
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    page.errors = errors;
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify(config)})`);
    await page.addInitScript(programmableBridge('__ed'));
    if (clock) await page.addInitScript(fakeClock(1000));
    await page.goto(`${base}/index.html`);
    await page.getByTestId('screen-quickdrop-editor').waitFor({ state: 'attached' });
    return page;
  }

  const stageIs = (page, stage) => page.locator(`[data-testid=screen-quickdrop-editor][data-stage=${stage}]`).waitFor({ state: 'attached' });

  /** Drags across an element between two points given as fractions of its box. */
  async function drag(page, locator, [ax, ay], [bx, by]) {
    const b = await locator.boundingBox();
    await page.mouse.move(b.x + b.width * ax, b.y + b.height * ay);
    await page.mouse.down();
    await page.mouse.move(b.x + b.width * ((ax + bx) / 2), b.y + b.height * ((ay + by) / 2), { steps: 4 });
    await page.mouse.move(b.x + b.width * bx, b.y + b.height * by, { steps: 4 });
    await page.mouse.up();
  }

  const lastCall = (page, cmd) => page.evaluate((c) => {
    const all = window.__fake.callsOf(c);
    const last = all[all.length - 1];
    return last ? { args: last.args instanceof Uint8Array ? Array.from(last.args) : last.args, headers: last.headers ?? null } : null;
  }, cmd);

  // Waits until Undo (Redo) is disabled, that is nothing is left to undo (redo).
  const historyEnd = (label) => (page, what) =>
    page.waitForFunction((l) => [...document.querySelectorAll('button')].find((b) => b.textContent === l)?.disabled === true, label)
      .catch(() => assert(false, what));
  const undoneAll = historyEnd('Undo');
  const redoneAll = historyEnd('Redo');

  const canvasPixel = (page, fx, fy) =>
    page.getByTestId('markup-canvas').evaluate((c, [fx, fy]) => Array.from(c.getContext('2d').getImageData(Math.floor(c.width * fx), Math.floor(c.height * fy), 1, 1).data), [fx, fy]);

  test('editor window: a handed-over screenshot shows on the markup canvas', async () => {
    const page = await open();
    await page.getByTestId('markup-canvas').waitFor();
    await page.waitForFunction(() => {
      const c = document.querySelector('[data-testid=markup-canvas]');
      return c && c.width === 400 && c.getContext('2d').getImageData(200, 150, 1, 1).data[3] === 255;
    });
    assert(near(await canvasPixel(page, 0.05, 0.05), [...BLUE, 255], 2), 'the blue corner is drawn');
    assert(near(await canvasPixel(page, 0.5, 0.5), [...GREY, 255], 2), 'the grey middle is drawn');
    assert(await page.getByRole('button', { name: 'Save as PNG' }).isVisible(), 'screenshots get Save as');
    await page.screenshot({ path: join(outDir, 'editor-markup.png') });
    assert(page.errors.length === 0, `page errors: ${page.errors}`);
    await page.close();
  });

  test('editor window: a drawn rectangle goes to the back end as marks over the picture, not as a drawn picture', async () => {
    const page = await open();
    const canvas = page.getByTestId('markup-canvas');
    await canvas.waitFor();
    await page.getByRole('button', { name: 'Rectangle', exact: true }).click();
    await drag(page, canvas, [0.25, 0.25], [0.75, 0.75]);
    // The picker reads the red edge, makes it the colour and goes back to the rectangle.
    await page.keyboard.press('Escape');
    await page.keyboard.press('i');
    const b = await canvas.boundingBox();
    await page.mouse.click(b.x + b.width * 0.25 + 0.5, b.y + b.height * 0.5);
    await page.getByRole('status').getByText('#E44234').waitFor();
    assert((await page.getByRole('button', { name: 'Rectangle', exact: true }).getAttribute('aria-pressed')) === 'true', 'back to the rectangle');
    await page.getByRole('button', { name: 'Save as PNG' }).click();
    await page.getByText('Saved to Pictures').waitFor();
    const writes = await page.evaluate(() => window.__fake.callsOf('plugin:fs|write_file').length);
    assert(writes === 1, `one file written: ${writes}`);
    const write = await lastCall(page, 'plugin:fs|write_file');
    const written = decodeURIComponent(write.headers.path);
    assert(/^\/tmp\/plexiwander\/edit-\d+-[0-9a-z]{6}\/marks\.png$/.test(written), `written to ${written}`);
    const conv = (await lastCall(page, 'convert_file')).args.request;
    assert(conv.inputPath === SHOT && conv.outputFormat === 'png' && conv.outputDir === '/home/u/Pictures', `request ${JSON.stringify(conv)}`);
    assert(conv.autoOverwrite === false && conv.overlayPath === written && conv.width == null, `marks over the picture as it is: ${JSON.stringify(conv)}`);
    // The marks cover the rectangle's box (100,75)-(300,225) and a little more, not the picture.
    const [left, top] = [conv.overlayLeft, conv.overlayTop];
    const got = await page.evaluate(probe, [write.args, [[100 - left, 150 - top], [300 - left, 150 - top], [200 - left, 75 - top], [200 - left, 150 - top]]]);
    assert(left > 80 && left < 100 && top > 55 && top < 75 && got.w < 240 && got.h < 190, `box ${left},${top} ${got.w} x ${got.h}`);
    const [l, r, t, middle] = got.px;
    for (const [name, p] of [['left', l], ['right', r], ['top', t]]) assert(near(p, [228, 66, 52, 255]), `${name} edge is red: ${p}`);
    assert(middle[3] === 0, `inside is clear: ${middle}`);
    await page.close();
  });

  test('editor window: an SVG opens, and a rectangle drawn on it is in the pixels of the applied picture', async () => {
    const svg = new TextEncoder().encode(
      '<svg xmlns="http://www.w3.org/2000/svg" width="400" height="300"><rect width="400" height="300" fill="rgb(200,200,200)"/><rect width="80" height="60" fill="rgb(29,111,224)"/></svg>',
    );
    const page = await open(svg, 'svg', { request: { paths: ['/home/u/Pictures/logo.svg'], editor: 'crop', tab: null, saveDir: null } });
    const canvas = page.getByTestId('markup-canvas');
    await canvas.waitFor();
    await page.waitForFunction(() => {
      const c = document.querySelector('[data-testid=markup-canvas]');
      return c && c.width === 400 && c.getContext('2d').getImageData(200, 150, 1, 1).data[3] === 255;
    });
    assert(near(await canvasPixel(page, 0.05, 0.05), [...BLUE, 255], 2), 'the blue corner is drawn');
    await page.getByRole('button', { name: 'Rectangle', exact: true }).click();
    await drag(page, canvas, [0.25, 0.25], [0.75, 0.75]);
    await page.getByRole('button', { name: 'Apply', exact: true }).click();
    await page.waitForFunction(() => window.__fake.callsOf('convert_file').length > 0);
    const write = await lastCall(page, 'plugin:fs|write_file');
    assert(write && /\/logo\.png$/.test(decodeURIComponent(write.headers.path)), `the drawn picture is written: ${write?.headers?.path}`);
    const got = await page.evaluate(probe, [write.args, [[100, 150], [200, 150], [10, 10]]]);
    assert(got.w === 400 && got.h === 300, `size ${got.w} x ${got.h}`);
    assert(near(got.px[0], [228, 66, 52, 255]) && near(got.px[1], [...GREY, 255], 2) && near(got.px[2], [...BLUE, 255], 2), `pixels ${JSON.stringify(got.px)}`);
    assert(page.errors.length === 0, `page errors: ${page.errors}`);
    await page.close();
  });

  test('editor window: the canvas cursor shows what a press would take hold of', async () => {
    const page = await open();
    const canvas = page.getByTestId('markup-canvas');
    await canvas.waitFor();
    await page.getByRole('button', { name: 'Rectangle', exact: true }).click();
    await drag(page, canvas, [0.25, 0.25], [0.75, 0.75]);
    const b = await canvas.boundingBox();
    // The cursor follows on the render after the move: each point waits a moment for the one it should show.
    const wrong = [];
    const at = async (where, [fx, fy], want, dy = 0) => {
      await page.mouse.move(b.x + b.width * fx, b.y + b.height * fy + dy);
      const shown = () => canvas.evaluate((c) => c.style.cursor);
      await page.waitForFunction((w) => document.querySelector('[data-testid=markup-canvas]').style.cursor === w, want).catch(async () => wrong.push(`${where}: ${await shown()}`));
    };
    await at('the outline', [0.25, 0.5], 'move');
    await at('the bottom-right corner', [0.75, 0.75], 'nwse-resize');
    await at('the top-right corner', [0.75, 0.25], 'nesw-resize');
    await at('the turn handle', [0.5, 0.25], 'grab', -26);
    await at('inside, where a new rectangle starts', [0.5, 0.5], 'crosshair');
    await page.keyboard.press('v');
    await at('empty canvas with Select', [0.1, 0.9], 'default');
    assert(wrong.length === 0, wrong.join('; '));
    await page.close();
  });

  test('editor window: a pixelate box blocks out the picture edge inside it and nothing outside', async () => {
    const page = await open();
    const canvas = page.getByTestId('markup-canvas');
    await canvas.waitFor();
    await page.keyboard.press('x');
    await drag(page, canvas, [40 / 400, 20 / 300], [120 / 400, 100 / 300]);
    await page.keyboard.press('Control+s');
    await page.getByText('Saved to Pictures').waitFor();
    const write = await lastCall(page, 'plugin:fs|write_file');
    const got = await page.evaluate(probe, [write.args, [[79, 50], [81, 50], [10, 10], [130, 50], [79, 110]]]);
    const [a, b, blue, grey, below] = got.px;
    assert(near(a, b, 1) && !near(a, [...BLUE, 255], 10) && !near(a, [...GREY, 255], 10), `one mixed cell across the edge: ${a} ${b}`);
    assert(near(blue, [...BLUE, 255], 2) && near(grey, [...GREY, 255], 2) && near(below, [...GREY, 255], 2), 'outside the box untouched');
    await page.close();
  });

  test('editor window: a typed text is one undo step, and blank text leaves no mark', async () => {
    const page = await open();
    const canvas = page.getByTestId('markup-canvas');
    await canvas.waitFor();
    const undo = page.getByRole('button', { name: 'Undo' });
    await page.getByRole('toolbar', { name: 'Markup tools' }).getByRole('button', { name: /^Text/ }).click();
    await page.locator('[aria-pressed="true"][title^="Text"]').waitFor();
    const b = await canvas.boundingBox();
    await page.mouse.click(b.x + b.width * 0.5, b.y + b.height * 0.5);
    const field = page.getByRole('textbox', { name: 'Annotation text' });
    await field.waitFor();
    await page.keyboard.type('Hi');
    await page.keyboard.press('Enter');
    await field.waitFor({ state: 'detached' });
    assert(await undo.isEnabled(), 'the text can be undone');
    await page.keyboard.press('Control+z');
    // The shortcut's listener sits outside React: the button changes on the next render.
    await undoneAll(page, 'creating and typing the text was one step');
    await page.mouse.click(b.x + b.width * 0.3, b.y + b.height * 0.3);
    await field.waitFor();
    await page.keyboard.press('Escape');
    await field.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Redo' }).waitFor();
    assert(await page.getByRole('button', { name: 'Redo' }).isDisabled() && (await undo.isEnabled()), 'history moved on');
    await page.keyboard.press('Control+z');
    await undoneAll(page, 'the blank text folded into its own creation');
    await page.close();
  });

  // Turns the picture right, then drags the crop's bottom-left corner to the middle: the right half of
  // the upper half of the turned picture, where the blue corner went.
  async function cropTurnedCorner(page) {
    await page.getByTestId('markup-canvas').waitFor();
    await page.getByRole('tab', { name: 'Crop' }).click();
    await page.getByRole('button', { name: 'Rotate right' }).click();
    // The turned picture is laid out before the drag measures it.
    await page.waitForFunction(() => {
      const c = document.querySelector('[data-testid=crop-canvas]');
      return c && c.dataset.drawn && c.width * 4 === c.height * 3;
    });
    const frame = await page.getByTestId('crop-canvas').boundingBox();
    const handle = await page.locator('.pw-ie__handle.is-sw').boundingBox();
    const [hx, hy] = [handle.x + handle.width / 2, handle.y + handle.height / 2];
    await page.mouse.move(hx, hy);
    await page.mouse.down();
    await page.mouse.move(hx + frame.width / 4, hy - frame.height / 4, { steps: 4 });
    await page.mouse.move(hx + frame.width / 2, hy - frame.height / 2, { steps: 4 });
    await page.mouse.up();
    await page.getByRole('tab', { name: 'Crop, edited' }).waitFor();
    // The tab says edited from the first move on; the last one renders after the release.
    await until(
      () => page.getByTestId('crop-box').evaluate((el) => [el.style.left, el.style.top, el.style.width, el.style.height].map(parseFloat)),
      (box) => [50, 0, 50, 50].every((v, i) => Math.abs(box[i] - v) < 1),
      (box) => `crop box at ${box} (%)`,
    );
  }

  test('editor window: a crop of the turned picture sets the copied size', async () => {
    const page = await open();
    await cropTurnedCorner(page);
    await page.screenshot({ path: join(outDir, 'editor-crop.png') });
    await page.getByRole('button', { name: 'Copy' }).click();
    await page.getByText('Copied').waitFor();
    const copied = (await lastCall(page, 'copy_image_to_clipboard')).args.bytes;
    const got = await page.evaluate(probe, [copied, [[149, 0], [0, 0], [149, 199]]]);
    assert(got.w === 150 && got.h === 200, `copied ${got.w} x ${got.h}`);
    assert(near(got.px[0], [...BLUE, 255], 2), `top right is the blue corner: ${got.px[0]}`);
    assert(near(got.px[1], [...GREY, 255], 2) && near(got.px[2], [...GREY, 255], 2), 'the rest is grey');
    // The window closes after the note.
    await page.getByTestId('screen-quickdrop-editor').and(page.locator('[data-stage=idle]')).waitFor({ state: 'attached' });
    assert((await page.evaluate(() => window.__fake.callsOf('screenshot_discard').length)) === 1, 'the capture is discarded on close');
    await page.close();
  });

  test('editor window: saving a crop alone sends it in stored pixels without drawing', async () => {
    const page = await open();
    await cropTurnedCorner(page);
    await page.getByRole('button', { name: 'Choose a format' }).click();
    await page.getByRole('menuitemradio', { name: 'JPG' }).click();
    await page.getByText('Saved to Pictures').waitFor();
    const conv = (await lastCall(page, 'convert_file')).args.request;
    const crop = [conv.cropX, conv.cropY, conv.cropW, conv.cropH, conv.rotate].join(',');
    assert(crop === '0,0,200,150,90', `stored crop ${crop}`);
    assert(conv.outputFormat === 'jpg' && conv.inputPath === SHOT, `request ${JSON.stringify(conv)}`);
    assert((await lastCall(page, 'plugin:fs|write_file')) === null, 'nothing drawn in the page');
    const stored = await page.evaluate(() => window.__fake.stores['settings.json'].screenshotSaveFormat);
    assert(stored === 'jpg', `format remembered: ${stored}`);
    await page.close();
  });

  // What a requested tool name opens: the selected tab, the pressed tool and a part of the dialog that shows.
  const PHOTO = '/home/u/Pictures/photo.png';
  const TOOL_NAMES = [
    // [editor, tool name, selected tab (image editor), pressed tool, a labelled part that shows]
    ['crop', null, 'Markup', 'Arrow', 'Image with annotations'],
    ['crop', 'markup', 'Markup', 'Arrow', 'Image with annotations'],
    ['crop', 'crop', 'Crop', null, 'Crop settings'],
    ['crop', 'rotate', 'Crop', null, 'Crop settings'],
    ['crop', 'resize', 'Crop', null, 'Crop settings'],
    ['crop', 'circle', 'Crop, edited', null, 'Crop settings'],
    ['crop', 'adjust', 'Adjust', null, 'Adjust settings'],
    ['crop', 'background', 'Background', null, 'Background settings'],
    ['crop', 'frame', 'Background', null, 'Background settings'],
    ['crop', 'blur', 'Markup', 'Blur', 'Image with annotations'],
    ['crop', 'watermark', 'Markup', 'Watermark', 'Watermark settings'],
    ['audio', null, null, 'Trim', 'Trim start time'],
    ['audio', 'trim', null, 'Trim', 'Trim start time'],
    ['audio', 'fade', null, 'Fade', 'Fade in'],
    ['audio', 'volume', null, 'Volume', 'Volume'],
    ['video', null, null, 'Trim', 'Tab'],
    ['video', 'trim', null, 'Trim', 'Tab'],
    ['video', 'crop', null, 'Crop', 'Tab'],
    ['video', 'transform', null, 'Transform', 'Tab'],
    ['video', 'resize', null, 'Resize', 'Tab'],
    ['video', 'audio', null, 'Audio', 'Tab'],
    ['video', 'quality', null, 'Quality', 'Tab'],
  ];
  const DIALOGS = { crop: ['Edit image', '.pw-ie__apply', '[role=toolbar][aria-label="Markup tools"]'], audio: ['Edit audio', '.pw-ae__apply', '[role=group][aria-label=Tool]'], video: ['Edit video', '.pw-ve__apply', '[role=group][aria-label=Tab]'] };

  const pressedTools = (page, group) =>
    page.locator(`${group} [aria-pressed=true]`).evaluateAll((els) => els.map((e) => (e.getAttribute('title') || e.textContent).replace(/ \(.*\)$/, '').trim()));

  test('editor window: each requested tool name opens its tab and tool, and Escape closes it', async () => {
    const PATHS = { crop: PHOTO, audio: '/home/u/Music/voice.wav', video: '/home/u/Videos/clip.webm' };
    const request = ([editor, tab]) => ({ paths: [PATHS[editor]], editor, tab, saveDir: null });
    const page = await open(FIXTURE, 'png', { request: request(TOOL_NAMES[0]) });
    const tone = toneWav();
    const clip = clipWebm();
    const FILES = {
      crop: { format: 'png', bytes: Array.from(FIXTURE) },
      audio: { format: 'wav', bytes: tone },
      video: { format: 'webm', bytes: clip, served: dataUrl(clip, 'video/webm') },
    };
    const failures = [];
    for (const [i, row] of TOOL_NAMES.entries()) {
      const [editor, tool, tab, pressed, part] = row;
      const [title, apply, tools] = DIALOGS[editor];
      if (i > 0) {
        await page.evaluate(([req, file]) => {
          window.__fake.set('quickdrop_take_edit', req);
          window.__fake.set('detect_format', { format: file.format, size: file.bytes.length });
          window.__fake.set('plugin:fs|read_file', file.bytes);
          window.__fake.set('register_media_preview', file.served ?? null);
          window.__fake.emit('quickdrop://edit', null);
        }, [request(row), FILES[editor]]);
      }
      const dialog = page.getByRole('dialog', { name: title });
      await dialog.waitFor();
      // The tools and panels show once the file has loaded.
      await dialog.locator(`[aria-label="${part}"]`).first().waitFor().catch(() => failures.push(`${editor} "${tool}": no ${part}`));
      const got = {
        tab: editor === 'crop' ? await dialog.locator('[role=tab][aria-selected=true]').getAttribute('aria-label') : null,
        pressed: (await pressedTools(page, tools))[0] ?? null,
      };
      if (got.tab !== tab || got.pressed !== pressed) failures.push(`${editor} "${tool}": tab ${got.tab}, tool ${got.pressed}`);
      if (tool === 'circle' && (await dialog.getByRole('radio', { name: 'Circle' }).getAttribute('aria-checked')) !== 'true') failures.push('circle: no circle crop');
      await page.waitForFunction((sel) => !document.querySelector(sel)?.disabled, apply);
      await page.keyboard.press('Escape');
      await stageIs(page, 'idle');
    }
    assert(failures.length === 0, failures.join('; '));
    assert((await page.evaluate(() => window.__fake.callsOf('plugin:window|hide').length)) === TOOL_NAMES.length, 'every Escape hid the window');
    assert((await page.evaluate(() => window.__fake.callsOf('screenshot_discard').length)) === 0, 'no capture to delete');
    assert(page.errors.length === 0, `page errors: ${page.errors}`);
    await page.close();
  });

  test('editor window: a video turned right is converted at once into its own format beside it', async () => {
    const clip = clipWebm();
    const page = await context.newPage();
    const config = {
      label: 'quickdrop-editor',
      settings: {},
      handlers: {
        quickdrop_take_edit: { paths: ['/home/u/Videos/clip.webm'], editor: 'video', tab: 'transform', saveDir: null },
        detect_format: { format: 'webm', size: clip.length },
        register_media_preview: dataUrl(clip, 'video/webm'),
        convert_file: { outputPath: '/home/u/Videos/clip (1).webm', outputSize: 1 },
      },
    };
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify(config)})`);
    await page.goto(`${base}/index.html`);
    const dialog = page.getByRole('dialog', { name: 'Edit video' });
    await page.waitForFunction(() => !document.querySelector('.pw-ve__apply')?.disabled);
    await dialog.getByRole('button', { name: 'Rotate 90 R' }).click();
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await page.getByTestId('card-done').getByText('clip (1).webm', { exact: true }).waitFor();
    const [request] = await page.evaluate(() => window.__fake.callsOf('convert_file').map((c) => c.args.request));
    assert(request.inputPath === '/home/u/Videos/clip.webm' && request.outputFormat === 'webm' && request.autoOverwrite === false, `sent ${JSON.stringify(request)}`);
    assert(request.videoOptions?.videoFilter === 'transpose=1', `options ${JSON.stringify(request.videoOptions)}`);
    await page.close();
  });

  test('editor window: Enter copies a screenshot, and Escape closes one and deletes the capture', async () => {
    const page = await open();
    await page.getByTestId('markup-canvas').waitFor();
    await page.keyboard.press('Escape');
    await stageIs(page, 'idle');
    const discards = await page.evaluate(() => window.__fake.callsOf('screenshot_discard').map((c) => c.args.path));
    assert(JSON.stringify(discards) === JSON.stringify([SHOT]), `deleted ${JSON.stringify(discards)}`);
    assert((await page.evaluate(() => window.__fake.callsOf('copy_image_to_clipboard').length)) === 0, 'Escape copies nothing');

    await page.evaluate(() => window.__fake.emit('quickdrop://edit', null));
    await page.getByTestId('markup-canvas').waitFor();
    await page.waitForFunction(() => !document.querySelector('.pw-ie__apply')?.disabled);
    await page.keyboard.press('Enter');
    await page.getByText('Copied').waitFor();
    const copied = (await lastCall(page, 'copy_image_to_clipboard')).args.bytes;
    const got = await page.evaluate(probe, [copied, [[10, 10]]]);
    assert(got.w === 400 && got.h === 300 && near(got.px[0], [...BLUE, 255], 2), `copied ${got.w} x ${got.h}, ${got.px[0]}`);
    await page.close();
  });

  test("editor window: the save card's bar follows the conversion, the done card names the file and closes the window after 6 s", async () => {
    const page = await open(FIXTURE, 'png', { request: { paths: [PHOTO], editor: 'crop', tab: 'adjust', saveDir: null }, clock: true });
    await page.evaluate(() => {
      const ed = window.__ed;
      ed.handlers.convert_file = ({ request }) => new Promise((resolve) => (ed.finish = () => resolve({ outputPath: request.inputPath.replace('.png', ' (1).png'), outputSize: 1 })));
    });
    const save = async () => {
      await page.getByRole('dialog', { name: 'Edit image' }).getByRole('button', { name: 'Apply' }).click();
      const card = page.getByTestId('card-converting');
      await card.getByText('Applying your edits', { exact: true }).waitFor();
      return card;
    };
    const bar = () => page.getByRole('progressbar').getAttribute('aria-valuenow');
    const progress = (filePath, value) => page.evaluate(([f, p]) => window.__fake.emit('conversion-progress', { filePath: f, progress: p, stage: 'converting' }), [filePath, value]);
    const card = await save();
    await card.getByText('photo.png', { exact: true }).waitFor();
    await card.locator('.pw-wheel-card__fill.is-sliding').waitFor();
    await progress(PHOTO, 0.3);
    await page.waitForFunction(() => document.querySelector('[role=progressbar]')?.getAttribute('aria-valuenow') === '30');
    await progress('/home/u/Pictures/other.png', 0.9);
    await progress(PHOTO, 0.75);
    await page.waitForFunction(() => document.querySelector('[role=progressbar]')?.getAttribute('aria-valuenow') === '75');
    const width = await card.locator('.pw-wheel-card__fill').evaluate((el) => el.style.width);
    assert(width === '75%', `the bar is filled to ${width}`);
    await page.screenshot({ path: join(outDir, 'editor-window-saving.png') });
    await page.evaluate(() => window.__ed.finish());
    const done = page.getByTestId('card-done');
    await done.getByText('photo (1).png', { exact: true }).waitFor();
    await done.getByText('Saved next to the original').waitFor();
    await page.evaluate(() => window.__clock.tick(5999));
    assert(await done.isVisible(), 'still shown before 6 s');
    await page.evaluate(() => window.__clock.tick(1));
    await stageIs(page, 'idle');
    assert((await page.evaluate(() => window.__fake.callsOf('plugin:window|hide').length)) === 1, 'the window hid');

    // The next save's card shows the new file in the file manager.
    await page.evaluate(() => window.__fake.emit('quickdrop://edit', null));
    await save();
    await page.evaluate(() => window.__ed.finish());
    await page.getByTestId('card-done').getByRole('button', { name: 'Show in file manager' }).click();
    await stageIs(page, 'idle');
    const shown = await page.evaluate(() => window.__fake.callsOf('show_in_folder').map((c) => c.args.path));
    assert(JSON.stringify(shown) === JSON.stringify(['/home/u/Pictures/photo (1).png']), `shown ${JSON.stringify(shown)}`);
    assert(page.errors.length === 0, `page errors: ${page.errors}`);
    await page.close();
  });

  // A real portrait (Debian's opencv-doc); its eyes and mouth, and a generous box around the face, marked by hand.
  const PORTRAIT = readFileSync('/usr/share/doc/opencv-doc/opencv4/html/face_swapped.jpg');
  const FACE_PARTS = [[132, 121], [182, 123.5], [155, 168]];
  const AROUND_FACE = { x0: 60, y0: 20, x1: 260, y1: 250 };
  // Loading the face model and running it is CPU work that a busy machine stretches (in WebKitGTK about
  // 2 s alone, 14 s on two cores shared with eight busy processes): this limit only catches a hang.
  const MODEL_WORK = 120000;

  // Decodes two pictures in the page: the box of the pixels that differ, and how much the given points changed.
  const compare = ([a, b, points]) =>
    (async () => {
      const rgba = async (bytes) => {
        const bmp = await createImageBitmap(new Blob([new Uint8Array(bytes)]));
        const c = new OffscreenCanvas(bmp.width, bmp.height);
        const ctx = c.getContext('2d');
        ctx.drawImage(bmp, 0, 0);
        return ctx.getImageData(0, 0, bmp.width, bmp.height);
      };
      const [p, q] = [await rgba(a), await rgba(b)];
      const box = { x0: Infinity, y0: Infinity, x1: -1, y1: -1, changed: 0 };
      const diff = (x, y) => {
        const k = (y * p.width + x) * 4;
        return Math.max(...[0, 1, 2].map((c) => Math.abs(p.data[k + c] - q.data[k + c])));
      };
      for (let y = 0; y < p.height; y++)
        for (let x = 0; x < p.width; x++)
          if (diff(x, y) > 2) Object.assign(box, { x0: Math.min(box.x0, x), y0: Math.min(box.y0, y), x1: Math.max(box.x1, x), y1: Math.max(box.y1, y), changed: box.changed + 1 });
      // The mean change over a 9 × 9 patch around each point.
      const moved = points.map(([px, py]) => {
        let sum = 0;
        for (let dy = -4; dy <= 4; dy++) for (let dx = -4; dx <= 4; dx++) sum += diff(Math.round(px) + dx, Math.round(py) + dy);
        return sum / 81;
      });
      return { size: [p.width, p.height, q.width, q.height], box, moved };
    })();

  test('blur faces: the pixels inside the face box change, the pixels outside do not', async () => {
    const page = await open(PORTRAIT, 'jpg');
    await page.getByTestId('markup-canvas').waitFor();
    await page.getByRole('button', { name: 'Blur faces' }).click();
    await page.getByRole('status').getByText('Blurred 1 face').waitFor({ timeout: MODEL_WORK });
    assert(await page.getByRole('button', { name: 'Blur faces' }).isEnabled(), 'ready again after detecting');
    await page.screenshot({ path: join(outDir, 'editor-blur-faces.png') });
    await page.keyboard.press('Control+z');
    await undoneAll(page, 'the face boxes came in one step');
    await page.keyboard.press('Control+Shift+z');
    await redoneAll(page, 'the face boxes came back in one step');
    await page.getByRole('button', { name: 'Copy' }).click();
    await page.getByText('Copied').waitFor();
    const copied = (await lastCall(page, 'copy_image_to_clipboard')).args.bytes;
    const { size, box, moved } = await page.evaluate(compare, [Array.from(PORTRAIT), copied, FACE_PARTS]);
    assert(size.join() === '320,320,320,320', `sizes ${size}`);
    assert(box.changed > 0 && box.x0 >= AROUND_FACE.x0 && box.y0 >= AROUND_FACE.y0 && box.x1 <= AROUND_FACE.x1 && box.y1 <= AROUND_FACE.y1, `changed pixels reach ${JSON.stringify(box)}`);
    for (const [[x, y], m] of FACE_PARTS.map((p, k) => [p, moved[k]])) assert(m > 6, `the face at ${x},${y} changed by ${m.toFixed(1)} on average`);
    assert(page.errors.length === 0, `page errors: ${page.errors}`);
    await page.close();
  });

  test('blur faces: a picture without a face gets no box and says so', async () => {
    const page = await open();
    await page.getByTestId('markup-canvas').waitFor();
    await page.getByRole('button', { name: 'Blur faces' }).click();
    await page.getByRole('status').getByText('No faces found. Drag the blur tool over anything else.').waitFor({ timeout: MODEL_WORK });
    assert(await page.getByRole('button', { name: 'Undo' }).isDisabled(), 'no marks were added');
    await page.close();
  });
}
