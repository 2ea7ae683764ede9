// Screen tests of the image editor opened from the converter home, registered by run.mjs.
import { join } from 'node:path';
import { closedByKeyOnShow } from './keyOnShow.mjs';
import { png } from './pngFixture.mjs';
import { programmableBridge } from './programmable.mjs';


// 400 x 300 mid grey with a blue block in the top-left corner, so crops and turns show where they went.
const BLUE = [29, 111, 224];
const GREY = [128, 128, 128];
const FIXTURE = png(400, 300, (x, y) => (x < 80 && y < 60 ? BLUE : GREY));
const PHOTO = '/home/u/photo.png';
// A red square to place as a picture mark, and the host's cut-out of it: the right half see-through.
const RED = [228, 20, 20];
const STICKER = png(60, 60, () => RED);
const STICKER_CUT = png(60, 60, (x) => (x < 30 ? [...RED, 255] : [0, 0, 0, 0]), { alpha: true });

const programmable = programmableBridge('__ie', {});
const near = (got, want, tol = 30) => want.every((v, i) => Math.abs(got[i] - v) <= tol);

/** Size and RGBA at fractions of a canvas's own pixels, once it has been drawn. */
const readCanvas = (page, selector, points) =>
  page.waitForFunction(
    ([sel, pts]) => {
      const c = document.querySelector(sel);
      if (!c || !c.dataset.drawn || getComputedStyle(c).visibility === 'hidden') return null;
      const ctx = c.getContext('2d');
      return { w: c.width, h: c.height, px: pts.map(([x, y]) => Array.from(ctx.getImageData(Math.min(c.width - 1, Math.floor(x * c.width)), Math.min(c.height - 1, Math.floor(y * c.height)), 1, 1).data)) };
    },
    [selector, points],
  ).then((h) => (typeof h?.jsonValue === 'function' ? h.jsonValue() : h));

export default function register({ test, context, base, fakeBridge, outDir, assert, until }) {
  const DONE = { welcomeComplete: true, sourceComplete: true, wheelIntroComplete: true, walkthroughComplete: true };

  async function open({ stage = true, settings = {}, init = null } = {}) {
    const page = await context.newPage();
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify({ settings: { ...DONE, ...settings } })})`);
    await page.addInitScript(programmable);
    if (init) await page.addInitScript(init);
    await page.goto(`${base}/index.html`);
    await page.getByTestId('layout-empty').waitFor();
    await page.evaluate((bytes) => {
      const h = window.__ie.handlers;
      h.expand_paths = ({ paths }) => paths;
      h.get_output_formats = () => ['jpg', 'png', 'webp'];
      h.detect_format = ({ path }) => ({ format: path.split('.').pop(), size: bytes.length });
      h['plugin:path|resolve_directory'] = () => '/tmp';
      h['plugin:fs|read_file'] = () => bytes;
      h['plugin:dialog|open'] = () => window.__ie.picked;
      h.convert_file = ({ request }) => ({ outputPath: request.inputPath.replace(/\.[^.]+$/, '.' + request.outputFormat), engine: 'magick', durationMs: 1 });
    }, Array.from(FIXTURE));
    if (!stage) return page;
    await page.evaluate((p) => window.__fake.emit('pw://drag-drop', { type: 'drop', paths: [p], position: { x: 10, y: 10 } }), PHOTO);
    await page.getByTestId('layout-single').waitFor();
    return page;
  }

  async function openEditor(page) {
    await page.getByRole('button', { name: 'Edit image' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit image' });
    await dialog.waitFor();
    return dialog;
  }

  /** RGBA of the markup canvas at canvas pixels, once a frame has drawn what is asked for. */
  const markupPixels = (page, points) =>
    page.getByTestId('markup-canvas').evaluate((c, pts) => pts.map(([x, y]) => Array.from(c.getContext('2d').getImageData(x, y, 1, 1).data)), points);
  /** Waits until the markup canvas pixel's red, green and blue lie within the given [low, high] ranges. */
  const waitMarkup = (page, [x, y], ranges) =>
    page.waitForFunction(
      ([x, y, ranges]) => {
        const c = document.querySelector('[data-testid=markup-canvas]');
        if (!c || !c.width) return false;
        const d = c.getContext('2d').getImageData(x, y, 1, 1).data;
        return ranges.every(([lo, hi], i) => d[i] >= lo && d[i] <= hi);
      },
      [x, y, ranges],
    ).catch(async () => {
      throw new Error(`at ${x},${y} wanted ${JSON.stringify(ranges)}, got ${JSON.stringify(await markupPixels(page, [[x, y]]))}`);
    });
  const ANY = [0, 255];
  const around = (rgb, tol) => rgb.map((v) => [v - tol, v + tol]);

  async function dragOn(page, locator, [ax, ay], [bx, by]) {
    const b = await locator.boundingBox();
    await page.mouse.move(b.x + b.width * ax, b.y + b.height * ay);
    await page.mouse.down();
    await page.mouse.move(b.x + b.width * ((ax + bx) / 2), b.y + b.height * ((ay + by) / 2), { steps: 4 });
    await page.mouse.move(b.x + b.width * bx, b.y + b.height * by, { steps: 4 });
    await page.mouse.up();
  }

  const staged = (page) => page.evaluate(() => window.__fake.callsOf('convert_file').length);

  test('image editor: opens from the input card on the picture, with the blue corner at the top left', async () => {
    const page = await open();
    const dialog = await openEditor(page);
    await dialog.getByRole('tab', { name: 'Markup' }).waitFor();
    await dialog.getByRole('tab', { name: 'Crop' }).click();
    const shot = await readCanvas(page, '[data-testid=crop-canvas]', [[0.05, 0.05], [0.6, 0.6]]);
    assert(Math.abs(shot.w / shot.h - 4 / 3) < 0.02, `whole frame ${shot.w} x ${shot.h}`);
    assert(near(shot.px[0], BLUE) && near(shot.px[1], GREY), `corner ${shot.px[0]}, middle ${shot.px[1]}`);
    await page.screenshot({ path: join(outDir, 'image-editor-crop.png') });
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert((await staged(page)) === 0, 'nothing converted');
    await page.close();
  });

  test('image editor: a Circle crop applied shows a round picture on the input card', async () => {
    const page = await open();
    const dialog = await openEditor(page);
    await dialog.getByRole('tab', { name: 'Crop' }).click();
    await dialog.getByRole('radio', { name: 'Circle' }).click();
    await dialog.getByRole('tab', { name: 'Crop, edited' }).waitFor();
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached' });
    // A square of the frame's height, centred; outside the inscribed circle is see-through.
    const card = await readCanvas(page, '[data-testid=preview-edited-picture] canvas', [[0.02, 0.02], [0.5, 0.5], [0.98, 0.5]]);
    assert(card.w === card.h, `square ${card.w} x ${card.h}`);
    assert(card.px[0][3] === 0, `corner is see-through: ${card.px[0]}`);
    assert(near(card.px[1], [...GREY, 255]) && card.px[2][3] > 200, `centre ${card.px[1]}, right edge ${card.px[2]}`);
    await page.screenshot({ path: join(outDir, 'image-editor-circle-card.png') });
    await page.close();
  });

  test('image editor: numbers typed in the crop tab are taken as typed: a custom ratio with a decimal mark, an output width', async () => {
    const page = await open();
    const dialog = await openEditor(page);
    await dialog.getByRole('tab', { name: 'Crop' }).click();
    await dialog.getByRole('radio', { name: 'Custom' }).click();
    const typeInto = async (name, text) => {
      await dialog.getByRole('textbox', { name }).click();
      await page.keyboard.press('Control+a');
      await page.keyboard.type(text);
    };
    await typeInto('Ratio height', '1');
    const failures = [];
    for (const [typed, ratio] of [['1,91', 1.91], ['1.91', 1.91], ['2,5', 2.5], ['3', 3]]) {
      await typeInto('Ratio width', typed);
      const shown = await dialog.getByRole('textbox', { name: 'Ratio width' }).inputValue();
      if (shown !== typed) failures.push(`${typed}: the field shows ${shown}`);
      const box = await until(
        () => dialog.getByTestId('crop-box').boundingBox(),
        (b) => b && Math.abs(b.width / b.height - ratio) / ratio < 0.02,
        (b) => `${typed}: the crop box is ${b && (b.width / b.height).toFixed(2)} : 1, not ${ratio} : 1`,
        5000,
      ).catch((e) => (failures.push(e.message), null));
      if (box && typed === '1,91') await page.screenshot({ path: join(outDir, 'image-editor-custom-ratio.png') });
    }
    // Each key resizes; the shape kept may make the width a pixel less than typed, which must not change the digits still to come.
    for (const typed of ['500', '120']) {
      await typeInto('Output width', typed);
      const shown = await dialog.getByRole('textbox', { name: 'Output width' }).inputValue();
      if (shown !== typed) failures.push(`width ${typed}: the field shows ${shown} while typed into`);
      await page.keyboard.press('Tab');
      const width = Number(await dialog.getByRole('textbox', { name: 'Output width' }).inputValue());
      if (Math.abs(width - Number(typed)) > 1) failures.push(`width ${typed}: ${width} once left`);
    }
    assert(failures.length === 0, failures.join('; '));
    await page.close();
  });

  test('image editor: Reset on Adjust restores only that tab and Undo brings it back', async () => {
    const page = await open();
    const dialog = await openEditor(page);
    await dialog.getByRole('tab', { name: 'Crop' }).click();
    await dialog.getByRole('radio', { name: 'Square' }).click();
    await dialog.getByRole('tab', { name: 'Adjust' }).click();
    const middle = [[0.6, 0.6]];
    const before = await readCanvas(page, '[data-testid=image-editor-preview]', middle);
    const brightness = dialog.getByRole('slider', { name: 'Brightness' });
    await brightness.focus();
    await page.keyboard.press('End');
    await dialog.getByRole('tab', { name: 'Adjust, edited' }).waitFor();
    await page.waitForFunction((g) => {
      const c = document.querySelector('[data-testid=image-editor-preview]');
      return c && c.getContext('2d').getImageData(Math.floor(c.width * 0.6), Math.floor(c.height * 0.6), 1, 1).data[0] > g + 20;
    }, before.px[0][0]);
    await page.screenshot({ path: join(outDir, 'image-editor-adjust.png') });
    await dialog.getByRole('button', { name: 'Reset', exact: true }).click();
    await dialog.getByRole('tab', { name: 'Adjust', exact: true }).waitFor();
    await dialog.getByRole('tab', { name: 'Crop, edited' }).waitFor();
    await page.waitForFunction((g) => {
      const c = document.querySelector('[data-testid=image-editor-preview]');
      return c && Math.abs(c.getContext('2d').getImageData(Math.floor(c.width * 0.6), Math.floor(c.height * 0.6), 1, 1).data[0] - g) <= 2;
    }, before.px[0][0]);
    const square = await readCanvas(page, '[data-testid=image-editor-preview]', middle);
    assert(square.w === square.h, `the square crop stayed: ${square.w} x ${square.h}`);
    await dialog.getByRole('button', { name: 'Undo' }).click();
    await dialog.getByRole('tab', { name: 'Adjust, edited' }).waitFor();
    await page.waitForFunction((g) => {
      const c = document.querySelector('[data-testid=image-editor-preview]');
      return c && c.getContext('2d').getImageData(Math.floor(c.width * 0.6), Math.floor(c.height * 0.6), 1, 1).data[0] > g + 20;
    }, before.px[0][0]);
    await page.close();
  });

  test('image editor: a Card frame on the Hills wallpaper pads the picture and the output size', async () => {
    const page = await open();
    const dialog = await openEditor(page);
    await dialog.getByRole('tab', { name: 'Background' }).click();
    await dialog.getByRole('radio', { name: 'Card' }).click();
    await dialog.getByRole('radio', { name: 'Hills' }).click();
    // 8 % of 400 is 32 px on every side.
    await dialog.getByTestId('output-size').getByText('464 × 364 px').waitFor();
    await page.waitForFunction(() => {
      const c = document.querySelector('[data-testid=image-editor-preview]');
      const d = c && c.dataset.drawn && c.getContext('2d').getImageData(1, 1, 1, 1).data;
      return d && d[0] > 240 && d[2] < 220;
    });
    const shot = await readCanvas(page, '[data-testid=image-editor-preview]', [[0.01, 0.01], [0.5, 0.5], [0.99, 0.99]]);
    assert(Math.abs(shot.w / shot.h - 464 / 364) < 0.01, `framed ${shot.w} x ${shot.h}`);
    // Hills runs from peach at the top to deep blue hills at the bottom; the picture sits in the middle.
    assert(near(shot.px[0], [253, 228, 200, 255], 40), `top left ${shot.px[0]}`);
    assert(near(shot.px[1], [...GREY, 255]), `middle ${shot.px[1]}`);
    assert(shot.px[2][2] > shot.px[2][1] && shot.px[2][0] < 120, `bottom right is dark violet: ${shot.px[2]}`);
    await page.screenshot({ path: join(outDir, 'image-editor-frame.png') });
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached' });
    const card = await readCanvas(page, '[data-testid=preview-edited-picture] canvas', [[0.01, 0.01]]);
    assert(Math.abs(card.w / card.h - 464 / 364) < 0.01 && near(card.px[0], [253, 228, 200, 255], 40), `card ${card.w} x ${card.h} ${card.px[0]}`);
    await page.close();
  });

  test('image editor: a tiled black watermark reaches every corner', async () => {
    const page = await open();
    const dialog = await openEditor(page);
    await dialog.getByRole('button', { name: 'Watermark' }).click();
    const panel = dialog.getByRole('complementary', { name: 'Watermark settings' });
    await panel.getByRole('textbox', { name: 'Watermark text' }).fill('SAMPLE');
    await panel.getByRole('radio', { name: 'Black' }).click();
    await panel.getByRole('switch', { name: 'Tile' }).click();
    await dialog.getByRole('tab', { name: 'Markup, edited' }).waitFor();
    // The tab says "edited" from the first typed letter; the tiled render reaches the preview frames later.
    await page
      .waitForFunction(() => {
        // The preview as shown: the picture with the watermark's layer over it.
        const under = document.querySelector('[data-testid=image-editor-preview]');
        const over = document.querySelector('[data-testid=image-editor-watermark]');
        if (!under || !under.dataset.drawn || !over) return false;
        const c = document.createElement('canvas');
        c.width = under.width;
        c.height = under.height;
        const ctx = c.getContext('2d');
        ctx.drawImage(under, 0, 0);
        ctx.drawImage(over, 0, 0, c.width, c.height);
        const d = ctx.getImageData(0, 0, c.width, c.height).data;
        const q = [0, 0, 0, 0];
        for (let y = 0; y < c.height; y++)
          for (let x = 0; x < c.width; x++) {
            const i = (y * c.width + x) * 4;
            if (d[i] < 70 && d[i + 1] < 70 && d[i + 2] < 70) q[(y < c.height / 2 ? 0 : 2) + (x < c.width / 2 ? 0 : 1)]++;
          }
        window.__darkQuarters = q;
        return q.every((n) => n > 100);
      })
      .catch(() => {});
    const dark = await page.evaluate(() => window.__darkQuarters ?? 'no drawn preview');
    assert(Array.isArray(dark) && dark.every((n) => n > 100), `dark text pixels in each quarter: ${dark}`);
    await page.screenshot({ path: join(outDir, 'image-editor-watermark-tile.png') });
    await page.close();
  });

  test('image editor: a watermark typed fast or slowly reaches the field and the saved picture whole, and its keys redraw only the watermark', async () => {
    const TEXT = '© Prüfer 2026';
    // Each draw of the photo itself is slow, as a large one is, and is counted.
    const slowPhoto = `(() => {
      window.__photoDraws = 0;
      const draw = CanvasRenderingContext2D.prototype.drawImage;
      CanvasRenderingContext2D.prototype.drawImage = function (img, ...rest) {
        if (img instanceof HTMLImageElement && img.naturalWidth === 400) {
          window.__photoDraws++;
          for (const end = performance.now() + 100; performance.now() < end; );
        }
        return draw.call(this, img, ...rest);
      };
    })()`;
    /** Opens the watermark tool, lets `enter` put the text in, applies and converts to PNG: the picture drawn for it. */
    async function watermarked(enterings) {
      const page = await open({ init: slowPhoto });
      await page.evaluate(() => {
        const h = window.__ie.handlers;
        h['plugin:path|join'] = ({ paths }) => paths.join('/');
        h['plugin:fs|write_file'] = () => null;
      });
      for (const [what, enter] of enterings) {
        const dialog = await openEditor(page);
        await dialog.getByRole('tab', { name: /^Markup/ }).click();
        await dialog.getByRole('button', { name: 'Watermark' }).click();
        const field = dialog.getByRole('complementary', { name: 'Watermark settings' }).getByRole('textbox', { name: 'Watermark text' });
        await page.waitForFunction(() => Number(document.querySelector('[data-testid=image-editor-preview]')?.dataset.drawn) > 0);
        const drawn = () => page.evaluate(() => [window.__photoDraws, Number(document.querySelector('[data-testid=image-editor-preview]').dataset.drawn)]);
        const before = await drawn();
        await enter(page, field);
        const value = await page.waitForFunction((text) => document.querySelector('input[aria-label="Watermark text"]')?.value === text || null, TEXT).then(
          () => TEXT,
          () => field.evaluate((el) => el.value),
        );
        assert(value === TEXT, `${what}, the field holds ${JSON.stringify(value)}`);
        const after = await drawn();
        assert(after[0] === before[0] && after[1] === before[1], `${what}, the photo was drawn ${after[0] - before[0]} times and the picture under the watermark ${after[1] - before[1]} times`);
        if (what.includes('150')) await page.screenshot({ path: join(outDir, 'image-editor-watermark-typed.png') });
        await dialog.getByRole('button', { name: 'Apply' }).click();
        await dialog.waitFor({ state: 'detached' });
      }
      await page.getByTestId('output-picker').getByRole('button', { name: 'PNG' }).click();
      await page.getByTestId('primary-button').click();
      await page.waitForFunction(() => window.__fake.callsOf('convert_file').length === 1);
      const [written] = await page.evaluate(() => window.__fake.callsOf('plugin:fs|write_file').map((c) => ({ path: decodeURIComponent(c.headers.path), bytes: Array.from(c.args) })));
      const asked = await page.evaluate(() => window.__fake.callsOf('convert_file')[0].args.request.inputPath);
      assert(written && written.path === asked && written.bytes.length > 1000, `the drawn picture is converted: ${written?.path} for ${asked}`);
      await page.close();
      return Buffer.from(written.bytes);
    }
    // Over what the field held, as a person would: select it all and type.
    const typed = (delay) => [
      `typed with ${delay} ms between keys`,
      async (page, field) => {
        await field.click();
        await page.keyboard.press('Control+a');
        await page.keyboard.type(TEXT, { delay });
      },
    ];
    const pasted = [
      'given at once',
      (page, field) =>
        field.evaluate((el, text) => {
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, text);
          el.dispatchEvent(new Event('input', { bubbles: true }));
        }, TEXT),
    ];
    const atOnce = await watermarked([pasted]);
    const keyed = await watermarked([typed(0), typed(150)]);
    assert(keyed.equals(atOnce), `the saved picture matches the one with the text given at once (${keyed.length} and ${atOnce.length} bytes)`);
  });

  /** The "Rotate or flip" tool, which opens the editor on the photo picked once it is staged. */
  const rotateTool = async (page) => {
    await page.evaluate((p) => (window.__ie.picked = p), PHOTO);
    const rail = page.getByTestId('tool-rail');
    const all = rail.getByRole('button', { name: 'All tools' });
    if (await all.count()) await all.click();
    await rail.getByRole('button', { name: 'Rotate or flip' }).click();
  };

  test('image editor: "Rotate or flip" opens on Crop and its Apply converts to the same format with the turn', async () => {
    const page = await open({ stage: false });
    await rotateTool(page);
    const dialog = page.getByRole('dialog', { name: 'Edit image' });
    await dialog.getByRole('tab', { name: 'Crop', selected: true }).waitFor();
    await dialog.getByRole('button', { name: 'Rotate right' }).click();
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await page.waitForFunction(() => window.__fake.callsOf('convert_file').length === 1);
    const req = await page.evaluate(() => window.__fake.callsOf('convert_file')[0].args.request);
    assert(req.outputFormat === 'png' && req.rotate === 90 && req.inputPath === '/home/u/photo.png' && req.cropW == null, `request ${JSON.stringify(req)}`);
    // A tool's flow ends on its result alone; Close empties the home.
    const result = page.getByTestId('layout-result-only');
    await result.waitFor();
    assert((await page.getByTestId('output-picker').count()) === 0 && (await page.getByTestId('primary-button').count()) === 0, 'only the result');
    await page.screenshot({ path: join(outDir, 'image-editor-tool-result.png') });
    await result.getByRole('button', { name: 'Close' }).click();
    await page.getByTestId('layout-empty').waitFor();
    await page.close();
  });

  // The tool opens the editor as the picked file is staged, and the format search of the staged file takes the focus
  // behind it: the key goes to that field.
  test('image editor: Escape pressed the moment it shows closes it, on its first opening and from the Rotate or flip tool', async () => {
    const failures = [];
    for (const [how, stage, press] of [
      ['the first opening', true, (page) => page.getByRole('button', { name: 'Edit image' }).click()],
      ['the Rotate or flip tool', false, rotateTool],
    ]) {
      const page = await open({ stage });
      if (!(await closedByKeyOnShow(page, 'Edit image', 'Escape', press))) failures.push(`${how}: still open`);
      await page.close();
    }
    assert(failures.length === 0, failures.join('; '));
  });

  test('image editor: letters typed while a tool\'s editor shows go nowhere behind it', async () => {
    const page = await open({ stage: false });
    await rotateTool(page);
    await page.getByRole('dialog', { name: 'Edit image' }).waitFor();
    await page.keyboard.type('pdf');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog', { name: 'Edit image' }).waitFor({ state: 'detached' });
    const query = await page.getByRole('searchbox', { name: 'Search Format' }).inputValue();
    assert(query === '', `the staged file's format search holds "${query}"`);
    await page.close();
  });

  test('image editor: on the first run a staged picture says "Edit it first?" at its pulsing edit button, until it is edited', async () => {
    const page = await open({ settings: { walkthroughComplete: false } });
    const hint = page.getByTestId('staged-files').getByTestId('walkthrough-hint');
    await hint.waitFor();
    assert((await hint.textContent()) === 'Edit it first?', `hint ${await hint.textContent()}`);
    assert(/\bpw-pulse\b/.test(await page.getByRole('button', { name: 'Edit image' }).getAttribute('class')), 'the edit button pulses');
    // The pulse ends after a few beats while the hint stays: one that never ends keeps the page painting.
    const stilled = await page
      .waitForFunction(() => document.querySelector('button[aria-label="Edit image"]').getAnimations().length === 0, null, { timeout: 15000 })
      .then(() => true, () => false);
    assert(stilled, 'the edit button still pulses after 15 s');
    assert((await hint.textContent()) === 'Edit it first?', 'the hint stays once the pulse has ended');
    await page.getByTestId('walkthrough-mark').getByText('Pick a format').waitFor();
    await page.screenshot({ path: join(outDir, 'image-editor-hint.png') });
    const dialog = await openEditor(page);
    await dialog.getByRole('tab', { name: 'Crop' }).click();
    await dialog.getByRole('button', { name: 'Rotate right' }).click();
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByTestId('preview-edited-picture').waitFor();
    assert((await hint.count()) === 0, 'no hint once edited');
    assert(!/\bpw-pulse\b/.test(await page.getByRole('button', { name: 'Edit image' }).getAttribute('class')), 'no pulse once edited');
    await page.close();
  });

  test('image editor: a picture type it cannot open gets the toast and stays staged', async () => {
    const page = await open({ stage: false });
    await page.evaluate(() => window.__fake.emit('pw://drag-drop', { type: 'drop', paths: ['/home/u/art.psd'], position: { x: 10, y: 10 } }));
    await page.getByTestId('layout-single').waitFor();
    assert((await page.getByRole('button', { name: 'Edit image' }).count()) === 0, 'no edit action for PSD');
    await page.evaluate(() => window.__fake.emit('quickdrop://editor', { editor: 'crop', tab: 'crop' }));
    await page.getByText('The editor can’t open PSD files').waitFor();
    await page.getByText('Convert it to PNG or JPG first, then edit that. It’s still here, ready to convert.').waitFor();
    assert((await page.getByRole('dialog', { name: 'Edit image' }).count()) === 0, 'no editor');
    await page.getByTestId('staged-files').getByText('art.psd').waitFor();
    await page.close();
  });

  test('image editor: "Apply to all" in the batch view puts the edit on every staged picture', async () => {
    const page = await open();
    await page.evaluate(() => window.__fake.emit('pw://drag-drop', { type: 'drop', paths: ['/home/u/second.png'], position: { x: 10, y: 10 } }));
    await page.getByTestId('layout-batch').waitFor();
    await page.getByRole('button', { name: 'Edit second.png' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit image' });
    await dialog.getByText('Apply to all 2 files').waitFor();
    await dialog.getByRole('tab', { name: 'Crop' }).click();
    await dialog.getByRole('button', { name: 'Rotate right' }).click();
    await dialog.getByRole('checkbox', { name: 'Apply to all' }).click();
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByTestId('output-picker').getByRole('button', { name: 'JPG' }).click();
    await page.getByTestId('primary-button').click();
    await page.waitForFunction(() => window.__fake.callsOf('convert_file').length === 2);
    const reqs = await page.evaluate(() => window.__fake.callsOf('convert_file').map((c) => [c.args.request.inputPath, c.args.request.rotate]));
    assert(JSON.stringify(reqs.sort()) === JSON.stringify([['/home/u/photo.png', 90], ['/home/u/second.png', 90]]), `requests ${JSON.stringify(reqs)}`);
    await page.close();
  });

  test('image editor: a drawn arrow takes the chosen colour and style, Escape only deselects, Delete removes it', async () => {
    const page = await open();
    const dialog = await openEditor(page);
    const canvas = page.getByTestId('markup-canvas');
    await canvas.waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid=markup-canvas]')?.width === 400);
    // A level arrow from x 120 to 320 along y 150 of the 400 x 300 canvas.
    await dragOn(page, canvas, [0.3, 0.5], [0.8, 0.5]);
    await waitMarkup(page, [220, 150], [[200, 255], [0, 100], ANY]);
    await dialog.getByRole('button', { name: 'Colour: Red' }).click();
    await dialog.getByRole('radio', { name: 'Green' }).click();
    await dialog.getByRole('button', { name: 'Colour: Green' }).waitFor();
    await waitMarkup(page, [220, 150], [[0, 60], [110, 255], [0, 120]]);
    // A double arrow also has a head at the tail, wider than the shaft.
    const tail = [136, 155];
    assert(near((await markupPixels(page, [tail]))[0], [...GREY, 255], 4), 'no head at the tail of a bold arrow');
    await dialog.getByRole('radio', { name: 'Double arrow' }).click();
    await waitMarkup(page, tail, [[0, 60], [110, 255], ANY]);
    // The picker's chip shows the colour under the pointer; Tab takes it and goes back to the arrow.
    await page.keyboard.press('i');
    const box = await canvas.boundingBox();
    await page.mouse.move(box.x + box.width * 0.55, box.y + box.height * 0.5);
    await page.getByTestId('picker-chip').getByText('#12855B').waitFor();
    await page.keyboard.press('Tab');
    await dialog.getByRole('status').getByText(/#12855B$/).waitFor();
    await dialog.locator('[aria-pressed="true"][title^="Arrow"]').waitFor();
    await page.keyboard.press('Escape');
    await dialog.getByRole('button', { name: 'Delete selected' }).waitFor({ state: 'detached' });
    assert(await dialog.isVisible(), 'Escape with a selection leaves the dialog open');
    await page.keyboard.press('v');
    await page.mouse.click(...(await (async () => {
      const b = await canvas.boundingBox();
      return [b.x + b.width * 0.55, b.y + b.height * 0.5];
    })()));
    await dialog.getByRole('button', { name: 'Delete selected' }).waitFor();
    await page.keyboard.press('Delete');
    await waitMarkup(page, [220, 150], around(GREY, 4));
    await dialog.getByRole('tab', { name: 'Markup', exact: true }).waitFor();
    await page.screenshot({ path: join(outDir, 'image-editor-markup-options.png') });
    await page.close();
  });

  test('image editor: an added picture is placed in the middle, its background comes out through the host, and it stays after Apply', async () => {
    const page = await open();
    await page.evaluate(([cut]) => {
      const h = window.__ie.handlers;
      const whole = h['plugin:fs|read_file'];
      h['plugin:fs|read_file'] = (args) => (args.path === '/tmp/cut.png' ? cut : whole(args));
      h['plugin:path|join'] = ({ paths }) => paths.join('/');
      h['plugin:fs|write_file'] = () => null;
      h.remove_background_preview = () => '/tmp/cut.png';
    }, [Array.from(STICKER_CUT)]);
    const dialog = await openEditor(page);
    await page.getByTestId('markup-canvas').waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid=markup-canvas]')?.width === 400);
    await page.evaluate((bytes) => {
      const input = document.querySelector('input[type=file][aria-label^="Add a picture"]');
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(bytes)], 'sticker.png', { type: 'image/png' }));
      input.files = dt.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    }, Array.from(STICKER));
    // 60 x 60 in the middle of 400 x 300: x 170 to 230, y 120 to 180.
    await waitMarkup(page, [215, 150], [[200, 255], [0, 60], ANY]);
    assert(near((await markupPixels(page, [[165, 150]]))[0], [...GREY, 255], 4), 'nothing outside the picture');
    await dialog.getByRole('group', { name: 'Picture options' }).getByRole('button', { name: 'Remove background' }).click();
    await waitMarkup(page, [215, 150], around(GREY, 4));
    assert(near((await markupPixels(page, [[185, 150]]))[0], [...RED, 255], 30), 'the kept half stays red');
    const wrote = await page.evaluate(() => window.__fake.callsOf('plugin:fs|write_file').map((c) => decodeURIComponent(c.headers.path)));
    const asked = await page.evaluate(() => window.__fake.callsOf('remove_background_preview').map((c) => c.args.inputPath));
    assert(wrote.length === 1 && /\/pw-cutout-[0-9a-f-]{36}\.png$/.test(wrote[0]) && asked[0] === wrote[0], `cut-out of ${wrote} asked for ${asked}`);
    await dialog.getByRole('tab', { name: 'Markup, edited' }).waitFor();
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached' });
    const card = await readCanvas(page, '[data-testid=preview-edited-picture] canvas', [[185 / 400, 0.5], [215 / 400, 0.5]]);
    assert(near(card.px[0], [...RED, 255], 30) && near(card.px[1], [...GREY, 255], 4), `card ${card.px}`);
    await page.close();
  });

  test('image editor: an added TIFF picture is placed from the PNG copy the back end makes of it', async () => {
    const page = await open();
    // The web view decodes no TIFF: only the back end's copy can show.
    const TIFF = [0x49, 0x49, 0x2a, 0, 8, 0, 0, 0];
    await page.evaluate(([sticker]) => {
      const h = window.__ie.handlers;
      const whole = h['plugin:fs|read_file'];
      h['plugin:fs|read_file'] = (args) => (args.path.endsWith('.png') ? sticker : whole(args));
      h['plugin:path|join'] = ({ paths }) => paths.join('/');
      h['plugin:fs|write_file'] = () => null;
    }, [Array.from(STICKER)]);
    const dialog = await openEditor(page);
    await page.waitForFunction(() => document.querySelector('[data-testid=markup-canvas]')?.width === 400);
    await page.evaluate((bytes) => {
      const input = document.querySelector('input[type=file][aria-label^="Add a picture"]');
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(bytes)], 'scan.TIF', { type: 'image/tiff' }));
      input.files = dt.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    }, TIFF);
    await waitMarkup(page, [215, 150], [[200, 255], [0, 60], ANY]);
    await dialog.getByRole('group', { name: 'Picture options' }).waitFor();
    const asked = await page.evaluate(() => window.__fake.callsOf('convert_file').map((c) => c.args.request).filter((r) => r.inputPath.endsWith('.tif')));
    const wrote = await page.evaluate(() => window.__fake.callsOf('plugin:fs|write_file').map((c) => ({ path: decodeURIComponent(c.headers.path), bytes: Array.from(c.args) })));
    assert(asked.length === 1 && asked[0].outputFormat === 'png', `copies asked: ${JSON.stringify(asked)}`);
    const copy = wrote.find((w) => w.path === asked[0].inputPath);
    assert(copy && JSON.stringify(copy.bytes) === JSON.stringify(TIFF), `the picture's own bytes go to the back end: ${wrote.map((w) => w.path)}`);
    await page.close();
  });

  test('image editor: the full-screen view on the input card shows the edited picture', async () => {
    const page = await open();
    const dialog = await openEditor(page);
    await dialog.getByRole('tab', { name: 'Crop' }).click();
    await dialog.getByRole('button', { name: 'Rotate right' }).click();
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'View photo.png full screen' }).click();
    // Turned right, the 400 x 300 picture stands 300 x 400 with the blue corner at the top right.
    const full = await readCanvas(page, '[data-testid=preview-dialog] [data-testid=preview-edited-picture] canvas', [[0.95, 0.05], [0.05, 0.05]]);
    assert(full.w * 4 === full.h * 3, `full screen ${full.w} x ${full.h}`);
    assert(near(full.px[0], [...BLUE, 255]) && near(full.px[1], [...GREY, 255]), `top right ${full.px[0]}, top left ${full.px[1]}`);
    await page.screenshot({ path: join(outDir, 'image-editor-full-screen.png') });
    await page.close();
  });

  test('image editor: What\u2019s new steps aside while an editor opened over it is open, and comes back after', async () => {
    const init = `window.__ie.handlers.transcribe_status = () => ({ available: true, locales: ['en-US'], current: 'en-US' });`;
    const page = await open({ settings: { whatsNewSeen: '1.7.0' }, init });
    const news = page.getByTestId('whats-new');
    await news.waitFor();
    // The converter wheel hands the staged picture to the editor while the dialog shows.
    await page.evaluate(() => window.__fake.emit('quickdrop://editor', { editor: 'crop', tab: 'crop' }));
    const dialog = page.getByRole('dialog', { name: 'Edit image' });
    await dialog.waitFor();
    await news.waitFor({ state: 'detached' });
    await dialog.getByRole('button', { name: 'Rotate right' }).click();
    await dialog.getByRole('tab', { name: 'Crop, edited' }).waitFor();
    await dialog.getByRole('button', { name: 'Close' }).click();
    await news.waitFor();
    await page.close();
  });
}
