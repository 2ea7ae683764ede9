// Screen tests of the passport photo tool on the converter home, with the real face model on a real
// portrait (Debian's opencv-doc); registered by run.mjs.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { programmableBridge } from './programmable.mjs';

const DOC = '/usr/share/doc/opencv-doc';
const PORTRAIT = readFileSync(`${DOC}/opencv4/html/face_swapped.jpg`);
const NO_FACE = readFileSync(`${DOC}/examples/data/fruits.jpg`);
const DOWNLOADS = '/home/u/Downloads';

const programmable = programmableBridge('__pp', {});

export default function register({ test, context, base, fakeBridge, outDir, assert, until }) {
  // Finding the face runs the face model, CPU work that a busy machine stretches: the limit only catches a hang.
  const MODEL_WORK = 120000;
  const DONE = { welcomeComplete: true, sourceComplete: true, wheelIntroComplete: true, walkthroughComplete: true, whatsNewSeen: '1.8.0' };

  /** The converter home with the tool's services answered here; `cutout` fails unless given bytes. */
  async function open({ photo = PORTRAIT, cutout = null } = {}) {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    page.errors = errors;
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify({ settings: DONE })})`);
    await page.addInitScript(programmable);
    await page.goto(`${base}/index.html`);
    await page.getByTestId('layout-empty').waitFor();
    await page.evaluate(
      ([photo, cutout, downloads]) => {
        const h = window.__pp.handlers;
        const files = { '/home/u/me.jpg': photo, '/tmp/cut.png': cutout };
        h['plugin:path|resolve_directory'] = ({ directory }) => (directory === 'Download' ? downloads : '/tmp');
        h['plugin:path|join'] = ({ paths }) => paths.join('/');
        h['plugin:fs|read_file'] = ({ path }) => {
          if (!files[path]) throw new Error(`no such file ${path}`);
          return files[path];
        };
        h['plugin:dialog|open'] = () => '/home/u/me.jpg';
        h.remove_background_preview = () => {
          if (!cutout) throw new Error('background removal task failed: no model');
          return '/tmp/cut.png';
        };
        // The first free name is taken: the tool saves under the one resolve_output gives.
        h.resolve_output = ({ path }) => path.replace(/(\.[a-z]+)$/, ' (1)$1');
        h.expand_paths = ({ paths }) => paths;
        h.detect_format = ({ path }) => ({ format: path.split('.').pop(), size: 1 });
      },
      [Array.from(photo), cutout && Array.from(cutout), DOWNLOADS],
    );
    return page;
  }

  const openTool = async (page) => {
    await page.getByRole('button', { name: 'Passport photo' }).click();
    const tool = page.getByTestId('passport-tool');
    await tool.waitFor();
    return tool;
  };

  const calls = (page, cmd) =>
    page.evaluate((c) => window.__fake.callsOf(c).map((x) => ({ args: x.args instanceof Uint8Array ? Array.from(x.args) : x.args, headers: x.headers ?? null })), cmd);

  // What the page wrote, read in the page: passing the bytes themselves back can fail on a busy machine.
  const written = (page) =>
    page.evaluate(() =>
      Promise.all(
        window.__fake.callsOf('plugin:fs|write_file').map(async (x) => {
          const bytes = x.args instanceof Uint8Array ? x.args : new Uint8Array(x.args);
          let size = null;
          if (bytes[0] === 0xff && bytes[1] === 0xd8) {
            const i = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
            size = `${i.width}x${i.height}`;
          }
          return { path: decodeURIComponent(x.headers.path), length: bytes.length, head: Array.from(bytes.slice(0, 5)), size };
        }),
      ),
    );

  /** Adds the photo through "Choose your photo" and waits for the checks. */
  async function addPhoto(page, tool) {
    await tool.getByRole('button', { name: 'Choose your photo' }).click();
    await tool.getByTestId('passport-preparing').waitFor();
    await tool.getByTestId('passport-checks').waitFor({ timeout: MODEL_WORK });
  }

  test('passport: the rail, the palette and the open-tool event open it on the Schengen visa; the picker changes the document and its facts; close returns', async () => {
    const page = await open();
    let tool = await openTool(page);
    const picker = tool.getByRole('button', { name: 'Document' });
    assert((await picker.textContent()).includes('Schengen visa'), `starts on ${await picker.textContent()}`);
    const facts = tool.locator('.pw-passport__facts');
    assert((await facts.textContent()) === 'Size35 x 45 mmDigital file413 x 531 pxHead height32 to 36 mmBackgroundWhite or Light grey', `facts: ${await facts.textContent()}`);
    await picker.click();
    const list = tool.getByRole('listbox');
    await list.waitFor();
    const groups = await page.evaluate(() =>
      [...document.querySelectorAll('[role=listbox] [role=group]')].map((g) => `${g.getAttribute('aria-label')}: ${g.querySelectorAll('[role=option]').length}`),
    );
    assert(groups.join(', ') === 'United States: 3, United Kingdom: 1, Europe: 2, India: 3, China: 1, Southeast Asia: 3, Any document: 2', `groups ${groups}`);
    await list.getByRole('option', { name: /Indian passport/ }).click();
    await tool.getByText('630 x 810 px, up to 250 KB').waitFor();
    await tool.getByText('36 to 38.2 mm').waitFor();
    await page.screenshot({ path: join(outDir, 'passport-choose.png') });
    await tool.getByRole('button', { name: 'Close passport photo' }).click();
    await page.getByTestId('layout-empty').waitFor();

    // The palette's entry, then the window event; each opening starts afresh on the Schengen visa.
    await page.keyboard.press('Control+k');
    const palette = page.getByRole('dialog', { name: 'Find a tool or command' });
    await palette.getByRole('option', { name: /Passport or visa photo/ }).click();
    tool = page.getByTestId('passport-tool');
    await tool.waitFor();
    assert((await tool.getByRole('button', { name: 'Document' }).textContent()).includes('Schengen visa'), 'not remembered');
    await tool.getByRole('button', { name: 'Close passport photo' }).click();
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('plexiwander:open-tool', { detail: 'passport' })));
    await tool.waitFor();
    assert(page.errors.length === 0, `page errors: ${page.errors}`);
    await page.close();
  });

  test('passport: a portrait goes through the steps to its checks, with the finished photo beside them', async () => {
    const page = await open();
    const tool = await openTool(page);
    await tool.getByRole('button', { name: 'Choose your photo' }).click();
    const steps = tool.getByRole('list', { name: 'Preparing your photo' });
    await steps.waitFor();
    const names = await steps.locator('li').allTextContents();
    assert(names.join(' | ') === 'Finding your face | Separating you from the background | Cropping and straightening | Balancing the light | Checking the rules', `steps: ${names}`);
    await page.screenshot({ path: join(outDir, 'passport-preparing.png') });
    const checks = tool.getByTestId('passport-checks');
    await checks.waitFor({ timeout: MODEL_WORK });
    const heading = await checks.getByRole('heading').first().textContent();
    assert(heading === 'Checks passed' || /^Almost there: \d+ things? to look at$/.test(heading), `heading ${heading}`);
    const items = await page.evaluate(() => [...document.querySelectorAll('[data-testid=passport-checklist] li')].map((l) => [l.dataset.check, l.className]));
    const ids = items.map(([id]) => id);
    for (const id of ['face', 'shoulders', 'one', 'front', 'neutral', 'eyes', 'mouth', 'redeye', 'light', 'wall', 'res', 'level']) assert(ids.includes(id), `check ${id} among ${ids}`);
    assert(!ids.includes('ears'), 'no ears check without a hair measurement');
    // Failed checks first.
    const firstOk = items.findIndex(([, c]) => c === 'is-ok');
    assert(items.slice(firstOk).every(([, c]) => c === 'is-ok'), `failed first: ${items}`);
    assert((await checks.locator('[data-check=face]').textContent()).includes('Passed'), 'the face was found');
    await checks.getByRole('img', { name: 'The finished 35 mm by 45 mm photo' }).waitFor();
    assert(/^\d+\.\d mm$/.test(await checks.locator('.pw-passport__bracket span').textContent()), 'the head bracket is labelled');
    await page.screenshot({ path: join(outDir, 'passport-checks.png') });
    assert(page.errors.length === 0, `page errors: ${page.errors}`);
    await page.close();
  });

  test('passport: a photo without a face offers another photo or lining it up by hand', async () => {
    const page = await open({ photo: NO_FACE });
    const tool = await openTool(page);
    await tool.getByRole('button', { name: 'Choose your photo' }).click();
    await tool.getByRole('heading', { name: 'We couldn’t find a face' }).waitFor({ timeout: MODEL_WORK });
    await tool.getByRole('button', { name: 'Line it up by hand' }).click();
    await tool.getByRole('img', { name: 'Photo. Drag to move, scroll to zoom.' }).waitFor();
    assert((await tool.getByRole('button', { name: /checks$/ }).count()) === 0, 'no checks without a face');
    await page.close();
  });

  test('passport: a photo that cannot be read, chosen from “We couldn’t find a face”, says so and the panel stays', async () => {
    const page = await open({ photo: NO_FACE });
    const tool = await openTool(page);
    await tool.getByRole('button', { name: 'Choose your photo' }).click();
    const noFace = tool.getByRole('heading', { name: 'We couldn’t find a face' });
    await noFace.waitFor({ timeout: MODEL_WORK });
    const unreadable = tool.locator('.pw-passport__error');
    // A portrait cut short (the web view reads its header and draws nothing) and a text named as a JPEG.
    for (const [name, bytes] of [['cut.jpg', Array.from(PORTRAIT.subarray(0, 20000))], ['notes.jpg', Array.from(Buffer.from('Not a photo at all.\n'))]]) {
      await page.evaluate(([path, b]) => {
        const h = window.__pp.handlers;
        const read = h['plugin:fs|read_file'];
        h['plugin:fs|read_file'] = (a) => (a.path === path ? b : read(a));
        h['plugin:dialog|open'] = () => path;
      }, [`/home/u/${name}`, bytes]);
      await tool.getByRole('button', { name: 'Use another photo' }).click();
      await unreadable.waitFor();
      assert((await unreadable.textContent()) === 'This browser can’t open that photo. Try a JPG or PNG.', `${name}: ${await unreadable.textContent()}`);
      assert((await noFace.count()) === 1, `${name}: the no-face panel stays`);
      await page.screenshot({ path: join(outDir, `passport-unreadable-${name.replace('.jpg', '')}.png`) });
      // The next photo starts without the last one's error.
      await page.evaluate(() => {
        window.__pp.handlers['plugin:dialog|open'] = () => '/home/u/me.jpg';
      });
      await tool.getByRole('button', { name: 'Use another photo' }).click();
      await unreadable.waitFor({ state: 'detached', timeout: MODEL_WORK });
      await noFace.waitFor({ timeout: MODEL_WORK });
    }
    assert(page.errors.length === 0, `page errors: ${page.errors}`);
    await page.close();
  });

  test('passport: a second photo chosen while the first is being prepared wins; the first one’s results never show', async () => {
    const page = await open();
    // The first photo's cut-out takes its time; the second photo has no face.
    await page.evaluate((fruits) => {
      const h = window.__pp.handlers;
      const read = h['plugin:fs|read_file'];
      h['plugin:fs|read_file'] = (a) => (a.path === '/home/u/fruits.jpg' ? fruits : read(a));
      h.remove_background_preview = () =>
        new Promise((_, fail) =>
          setTimeout(() => {
            fail(new Error('slow'));
            window.__pp.firstDone = true;
          }, 2500),
        );
    }, Array.from(NO_FACE));
    const tool = await openTool(page);
    await tool.getByRole('button', { name: 'Choose your photo' }).click();
    await page.waitForFunction(() => document.querySelector('.pw-passport__steps [aria-current=step]')?.textContent === 'Separating you from the background', null, { timeout: MODEL_WORK });
    await page.evaluate(() => window.__fake.emit('pw://drag-drop', { type: 'drop', paths: ['/home/u/fruits.jpg'], position: { x: 10, y: 10 } }));
    await tool.getByRole('heading', { name: 'We couldn’t find a face' }).waitFor({ timeout: MODEL_WORK });
    // After the first photo's preparation has finished (and the page has had frames to show what
    // came of it), the second one's panel stands.
    await page.waitForFunction(() => window.__pp.firstDone);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))));
    assert((await tool.getByTestId('passport-checks').count()) === 0, 'the first photo’s checks appeared');
    assert((await tool.getByRole('heading', { name: 'We couldn’t find a face' }).count()) === 1, 'the no-face panel stays');
    await page.close();
  });

  test('passport: Save photo writes a JPEG of the document’s size within its limit to Downloads under a free name', async () => {
    const page = await open();
    const tool = await openTool(page);
    await tool.getByRole('button', { name: 'Document' }).click();
    await tool.getByRole('option', { name: /US visa/ }).click();
    await addPhoto(page, tool);
    await tool.getByRole('button', { name: 'Continue' }).click();
    const frame = tool.getByTestId('passport-frame');
    await frame.waitFor();
    // Zoomed in far enough the photo fills the frame whatever the framing found.
    const zoom = tool.getByRole('slider', { name: 'Zoom' });
    await zoom.focus();
    await page.keyboard.press('End');
    await tool.getByText('Drag and zoom so the top of your head touches the line and your chin sits in the band.').waitFor();
    await tool.getByText('600 x 600 px, under 240 KB. Print at 100% and check the 1 inch bar.').waitFor();
    await page.screenshot({ path: join(outDir, 'passport-edit.png') });
    // A save the back end refuses says so, with its words one click away; the next one that works clears it.
    await page.evaluate(() => {
      const h = window.__pp.handlers;
      window.__resolve = h.resolve_output;
      h.resolve_output = ({ path }) => {
        throw new Error(`path not allowed by the file scope: ${path}`);
      };
    });
    await tool.getByRole('button', { name: 'Save photo' }).click();
    const failure = tool.getByRole('alert');
    await failure.waitFor();
    const told = await failure.textContent();
    assert(told.startsWith('The photo could not be saved in Downloads.'), `the failure says ${JSON.stringify(told)}`);
    await failure.getByText('Details').click();
    await failure.getByText(`path not allowed by the file scope: ${DOWNLOADS}/us-visa-photo-600x600.jpg`).waitFor();
    await page.evaluate(() => {
      window.__pp.handlers.resolve_output = window.__resolve;
    });
    await tool.getByRole('button', { name: 'Save photo' }).click();
    await page.waitForFunction(() => window.__fake.callsOf('show_in_folder').length > 0);
    assert((await tool.getByRole('alert').count()) === 0, 'the failure is still told after a save that worked');
    const [resolved] = await calls(page, 'resolve_output');
    assert(resolved.args.path === `${DOWNLOADS}/us-visa-photo-600x600.jpg` && resolved.args.autoOverwrite === false, `asked ${JSON.stringify(resolved.args)}`);
    const write = (await written(page)).find((w) => w.path.startsWith(DOWNLOADS));
    const path = write.path;
    assert(path === `${DOWNLOADS}/us-visa-photo-600x600 (1).jpg`, `written to ${path}`);
    assert((await calls(page, 'show_in_folder'))[0].args.path === path, 'shown in the folder');
    assert(write.head[0] === 0xff && write.head[1] === 0xd8 && write.length <= 240 * 1024, `a JPEG of ${write.length} bytes`);
    assert(write.size === '600x600', `size ${write.size}`);

    // Print hands the sheet's PDF, written to the temporary folder, to the print panel.
    await tool.getByRole('radio', { name: 'Letter' }).click();
    await tool.getByRole('img', { name: 'Your Letter print: 12 photos with cut marks' }).waitFor();
    await tool.getByRole('button', { name: 'Print 12 photos' }).click();
    await page.waitForFunction(() => window.__fake.callsOf('print_pdf').length > 0);
    const printed = (await calls(page, 'print_pdf'))[0].args.path;
    assert(/^\/tmp\/pw-[0-9a-f-]{36}-us-visa-letter-print\.pdf$/.test(printed), `printed ${printed}`);
    const pdf = (await written(page)).find((w) => w.path === printed);
    assert(String.fromCharCode(...pdf.head) === '%PDF-', 'a PDF');
    assert(page.errors.length === 0, `page errors: ${page.errors}`);
    await page.close();
  });

  test('passport: a photo saved right after a light change has that light', async () => {
    const page = await open();
    const tool = await openTool(page);
    await addPhoto(page, tool);
    await tool.getByRole('button', { name: 'Continue' }).click();
    await tool.getByTestId('passport-frame').waitFor();
    await tool.getByRole('slider', { name: 'Zoom' }).focus();
    await page.keyboard.press('End');
    await tool.getByRole('tab', { name: 'Light' }).click();
    await tool.getByRole('button', { name: 'Reset' }).click();
    const save = tool.getByRole('button', { name: 'Save photo' });
    const saves = (n) => page.waitForFunction((k) => window.__fake.callsOf('show_in_folder').length >= k, n, { timeout: MODEL_WORK });
    await save.click();
    await saves(1);
    // The next save starts in the same task as the light change, as a quick second click would.
    await until(() => save.isDisabled(), (d) => !d, () => 'Save photo stays disabled after the first save');
    await page.evaluate(() => {
      const button = (name) => [...document.querySelectorAll('[data-testid=passport-tool] button')].find((b) => b.textContent.trim() === name);
      button('Studio light').click();
      return new Promise((r) => setTimeout(() => r(button('Save photo').click()), 0));
    });
    await saves(2);
    const means = await page.evaluate((downloads) =>
      Promise.all(
        window.__fake.callsOf('plugin:fs|write_file').filter((x) => decodeURIComponent(x.headers.path).startsWith(downloads)).map(async (x) => {
          const bytes = x.args instanceof Uint8Array ? x.args : new Uint8Array(x.args);
          const bmp = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
          const c = new OffscreenCanvas(bmp.width, bmp.height);
          const ctx = c.getContext('2d');
          ctx.drawImage(bmp, 0, 0);
          const d = ctx.getImageData(0, 0, bmp.width, bmp.height).data;
          let sum = 0;
          for (let i = 0; i < d.length; i += 4) sum += d[i] + d[i + 1] + d[i + 2];
          return sum / (d.length / 4) / 3;
        }),
      ),
    DOWNLOADS);
    assert(means.length === 2, `saves: ${means.length}`);
    assert(Math.abs(means[1] - means[0]) > 2, `the second photo has the studio light: mean ${means[0].toFixed(1)} before, ${means[1].toFixed(1)} after`);
    await page.close();
  });

  test('passport: with a cut-out, a colour fills the edges and the sheet saves as a kiosk JPEG; a dropped photo goes to the tool and stages nothing', async () => {
    // The cut-out: the portrait itself, opaque everywhere but a see-through band across the top.
    const page = await open();
    const cut = await page.evaluate(async (b) => {
      const bmp = await createImageBitmap(new Blob([new Uint8Array(b)], { type: 'image/jpeg' }));
      const c = new OffscreenCanvas(bmp.width, bmp.height);
      const ctx = c.getContext('2d');
      ctx.drawImage(bmp, 0, 0);
      ctx.clearRect(0, 0, bmp.width, Math.round(bmp.height * 0.08));
      return Array.from(new Uint8Array(await (await c.convertToBlob({ type: 'image/png' })).arrayBuffer()));
    }, Array.from(PORTRAIT));
    await page.close();
    const p2 = await open({ cutout: Buffer.from(cut) });
    const tool = await openTool(p2);
    await addPhoto(p2, tool);
    await tool.getByRole('button', { name: 'Continue' }).click();
    await tool.getByTestId('passport-frame').waitFor();
    await tool.getByRole('radio', { name: /Light grey/ }).click();
    await tool.getByRole('radio', { name: /Light grey/, checked: true }).waitFor();
    await tool.getByText('accepted for Schengen visa photo. This office prefers an unedited photo, so a plain wall is safer.').waitFor();
    await tool.getByRole('radio', { name: 'Original' }).click();
    await tool.getByText('accepted for Schengen visa photo.', { exact: true }).waitFor();
    await tool.getByRole('tab', { name: 'Light' }).click();
    await tool.getByRole('button', { name: 'Reset' }).click();
    assert(await tool.getByRole('button', { name: 'Reset' }).isDisabled(), 'neutral after Reset');
    await tool.getByRole('button', { name: 'Studio light' }).click();
    await tool.getByRole('tab', { name: 'Background' }).click();
    await tool.getByRole('radio', { name: /^White/ }).click();
    await tool.getByRole('slider', { name: 'Zoom' }).focus();
    await p2.keyboard.press('End');
    await tool.getByRole('radio', { name: '4x6 photo' }).click();
    await tool.getByText('8 photos · Photo kiosk or photo printer').waitFor();
    await tool.getByRole('button', { name: 'Save JPEG for a kiosk' }).click();
    await p2.waitForFunction(() => window.__fake.callsOf('show_in_folder').length > 0);
    const write = (await written(p2)).at(-1);
    assert(write.path === `${DOWNLOADS}/schengen-visa-4x6-print (1).jpg`, `written to ${write.path}`);
    assert(write.size === '1800x1200', `sheet ${write.size}`);
    await p2.screenshot({ path: join(outDir, 'passport-filled.png') });

    // A drop while the tool is open: the photo is read for the tool, the converter stages nothing.
    await p2.evaluate(() => window.__fake.emit('pw://drag-drop', { type: 'drop', paths: ['/home/u/notes.txt', '/home/u/me.jpg'], position: { x: 10, y: 10 } }));
    await tool.getByTestId('passport-checks').waitFor({ timeout: MODEL_WORK });
    assert((await calls(p2, 'expand_paths')).length === 0, 'nothing staged');
    assert(p2.errors.length === 0, `page errors: ${p2.errors}`);
    await p2.close();
  });
}
