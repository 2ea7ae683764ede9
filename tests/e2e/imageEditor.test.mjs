// The image editor in the real application: a camera photo staged on the converter home, cropped to a
// square, turned right and framed in the editor, then converted to PNG; the output's size and pixels
// show each edit.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { clickLabelled, dragThrough, firstRunDone, freshHome, handleFor, run, screenshot, startInHome, stopApp, toolOutput, until } from './harness.mjs';

const PW = 'window.__PW__';
const PHOTO = '/usr/share/doc/opencv-doc/examples/data/leuvenA.jpg';

const tool = (cmd, args) => toolOutput(cmd, args).trim();
/** Mean colour of a 7 x 7 block centred on (x, y). */
const block = (file, x, y) =>
  tool('convert', [file, '-crop', `7x7+${Math.round(x) - 3}+${Math.round(y) - 3}`, '+repage', '-resize', '1x1!', '-format', '%[fx:int(255*r+.5)] %[fx:int(255*g+.5)] %[fx:int(255*b+.5)]', 'info:'])
    .split(' ')
    .map(Number);
const close = (a, b, tol) => a.every((v, i) => Math.abs(v - b[i]) <= tol);

const click = clickLabelled;

export default async function imageEditor({ test, eq, ok }) {
  await stopApp();

  const h = freshHome('editor', ['Pictures'], { ...firstRunDone, walkthroughComplete: true, whatsNewSeen: '1.8.0' });
  const photo = path.join(h, 'Pictures', 'leuven.jpg');
  fs.copyFileSync(PHOTO, photo);
  await startInHome(h);

  await test('a photo cropped to a square, turned right and framed converts to a PNG with those edits', async () => {
    await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, photo);
    await click('button', 'Edit image', 'the input card’s edit button');
    await until(() => run(`return !!document.querySelector('[role=dialog][aria-label="Edit image"]')`), 'the editor', 20000);
    await click('[role=tab]', 'Crop');
    await click('[role=radio]', 'Square');
    await click('button', 'Rotate right');
    await until(() => run(`return !!document.querySelector('[role=tab][aria-label="Crop, edited"]')`), 'the crop tab marked edited');
    await click('[role=tab]', 'Background');
    await click('[role=radio]', 'Card');
    // 563 px square, 8 % padding (45 px) on every side.
    const size = await until(() => run(`const s = document.querySelector('[data-testid=output-size]'); return s && s.textContent.includes('653') ? s.textContent : null`), 'the framed output size');
    eq(size, '653 × 653 px', 'output size in the footer');
    await until(() => run(`const c = document.querySelector('[data-testid=image-editor-preview]'); return !!c && c.width > 0`), 'the framed preview');
    await screenshot('image-editor-framed.png');
    await click('button', 'Apply');
    await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit image"]') && !!document.querySelector('[data-testid=preview-edited-picture] canvas')`), 'the edited preview on the card', 20000);

    await click('[data-testid=output-picker] button', 'PNG', 'the PNG format');
    await click('[data-testid=primary-button]', 'Convert');
    const out = path.join(h, 'Pictures', 'leuven.png');
    await until(() => run(`return !!document.querySelector('section[aria-label=Result]')`), 'the result card', 90000);
    ok(fs.existsSync(out), `${out} written beside the photo`);
    eq(tool('identify', ['-format', '%m %w %h', out]), 'PNG 653 653', 'format and size');

    // The corner is the Tide wallpaper's pale top; the centre is the photo's centre.
    const corner = block(out, 4, 4);
    ok(close(corner, [207, 227, 247], 25), `backdrop corner ${corner}`);
    const centre = block(out, 326, 326);
    const source = block(PHOTO, 375, 281);
    ok(close(centre, source, 12), `centre ${centre} vs photo centre ${source}`);
    // Turned right: the picture's top middle comes from the square's left middle, not its top middle.
    const top = block(out, 45 + 281, 45 + 113);
    const fromLeft = block(PHOTO, 94 + 113, 281);
    const fromTop = block(PHOTO, 94 + 281, 113);
    ok(close(top, fromLeft, 14) && !close(top, fromTop, 30), `top middle ${top}: left middle ${fromLeft}, top middle ${fromTop}`);
  });

  await test('in the editor window a picture added as a mark is saved into a new JPEG beside the photo', async () => {
    const before = new Set(fs.readdirSync(path.join(h, 'Pictures')));
    await run(`return ${PW}.invoke('quickdrop_open_editor', { paths: [arguments[0]], editor: 'crop' })`, photo);
    await handleFor('index.html', 100, 'quickdrop-editor');
    await until(() => run(`const c = document.querySelector('[data-testid=markup-canvas]'); return !!c && c.width === 751`), 'the markup canvas', 20000);
    // A 200 x 200 red picture, chosen as a file: it lands in the middle of the photo.
    await run(`
      const c = document.createElement('canvas');
      [c.width, c.height] = [200, 200];
      const ctx = c.getContext('2d');
      ctx.fillStyle = '#e41414';
      ctx.fillRect(0, 0, 200, 200);
      const blob = await new Promise((res) => c.toBlob(res, 'image/png'));
      const input = document.querySelector('input[type=file][aria-label^="Add a picture"]');
      const dt = new DataTransfer();
      dt.items.add(new File([blob], 'sticker.png', { type: 'image/png' }));
      input.files = dt.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));`);
    await until(() => run(`const d = document.querySelector('[data-testid=markup-canvas]').getContext('2d').getImageData(375, 281, 1, 1).data; return d[0] > 200 && d[1] < 60`), 'the picture on the canvas');
    await screenshot('image-editor-window-picture.png');
    await click('button', 'Apply');
    const made = await until(() => {
      const added = fs.readdirSync(path.join(h, 'Pictures')).filter((n) => !before.has(n) && !n.startsWith('.'));
      return added.length === 1 && added[0];
    }, 'the saved picture', 60000);
    const out = path.join(h, 'Pictures', made);
    ok(/^leuven.*\.jpg$/.test(made) && made !== 'leuven.jpg', `saved as ${made}, the photo kept`);
    await until(() => run(`return document.querySelector('[data-testid=screen-quickdrop-editor]')?.dataset.stage === 'done'`), 'the done card', 30000);
    eq(tool('identify', ['-format', '%m %w %h', out]), 'JPEG 751 563', 'format and size');
    const centre = block(out, 375, 281);
    ok(close(centre, [228, 20, 20], 30), `centre ${centre} is the picture`);
    const corner = block(out, 20, 20);
    const photoCorner = block(PHOTO, 20, 20);
    ok(close(corner, photoCorner, 12), `corner ${corner} is the photo's ${photoCorner}`);
  });

  // exiftool's words for what the photo's camera and location data say.
  const exif = (file) => tool('exiftool', ['-s3', '-n', '-Model', '-GPSLatitude', '-Orientation', file]).split('\n').filter(Boolean);

  await test('a camera photo marked with the highlighter and brightened keeps its GPS and camera data in the JPEG, upright, unless "Remove location" is on', async () => {
    const turned = path.join(h, 'Pictures', 'leuven-turned.jpg');
    // The same photo stored on its side, as cameras write a portrait.
    toolOutput('exiftool', ['-q', '-n', '-Orientation=6', '-o', turned, photo]);
    const [model, latitude] = exif(PHOTO);
    await handleFor('index.html');
    for (const [input, strip] of [[photo, false], [turned, false], [photo, true]]) {
      if (await run(`return !!document.querySelector('[data-testid=primary-button]')?.textContent.includes('Another')`)) await click('[data-testid=primary-button]', 'Convert Another');
      await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, input);
      await click('button', 'Edit image', 'the input card’s edit button');
      await until(() => run(`const c = document.querySelector('[data-testid=markup-canvas]'); return !!c && c.width > 0`), 'the markup canvas', 20000);
      await click('[role=toolbar][aria-label="Markup tools"] button', 'Highlighter');
      const box = await run(`const r = document.querySelector('[data-testid=markup-canvas]').getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height };`);
      await dragThrough([{ x: box.x + box.w * 0.2, y: box.y + box.h * 0.5 }, { x: box.x + box.w * 0.8, y: box.y + box.h * 0.5 }]);
      await click('[role=tab]', 'Adjust');
      await click('button', 'Auto enhance');
      await until(() => run(`return !!document.querySelector('[role=tab][aria-label="Adjust, edited"]')`), 'the adjust tab marked edited');
      await click('button', 'Apply');
      await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit image"]')`), 'the editor closed', 20000);
      await click('[data-testid=output-picker] button', 'JPG', 'the JPG format');
      if (strip) await click('label.pw-opt__switch', 'Remove location and camera data');
      const before = new Set(fs.readdirSync(path.join(h, 'Pictures')));
      await click('[data-testid=primary-button]', 'Convert');
      await until(() => run(`return !!document.querySelector('section[aria-label=Result]')`), 'the result card', 90000);
      const [made] = fs.readdirSync(path.join(h, 'Pictures')).filter((n) => !before.has(n) && !n.startsWith('.'));
      const out = path.join(h, 'Pictures', made);
      const upright = input === turned ? 'JPEG 563 751' : 'JPEG 751 563';
      eq(tool('identify', ['-format', '%m %w %h', out]), upright, `${made}: the photo as it shows`);
      eq(exif(out), strip ? [] : [model, latitude, '1'], `${made}: camera, latitude and orientation`);
    }
    await screenshot('image-editor-kept-exif.png');
  });

  await stopApp();
  fs.rmSync(h, { recursive: true, force: true });
}
