// Pictures the web view cannot decode (HEIC from a phone, TIFF from a scanner) in the real application:
// staged, each shows its picture on the input card, opens in the image editor and shows as a result,
// from a copy the back end makes; both combine in "Combine images".
import fs from 'node:fs';
import path from 'node:path';
import { clickLabelled as click, combineThrough, firstRunDone, freshHome, run, startInHome, stopApp, toolOutput, until } from './harness.mjs';

const PW = 'window.__PW__';
const PORTRAIT = '/usr/share/doc/opencv-doc/opencv4/html/face_swapped.jpg';

export default async function pictures({ test, eq, ok }) {
  await stopApp();
  const h = freshHome('pictures', ['Pictures'], { ...firstRunDone, walkthroughComplete: true, whatsNewSeen: '1.8.0' });
  await startInHome(h);
  // The copies the page has the back end make for the web view: one of each kind, written over for every picture.
  const temp = path.join(h, 'tmp', `plexiwander-${process.getuid()}`);
  const copySets = () => {
    const names = fs.readdirSync(temp).filter((n) => n.startsWith('pw-preview-'));
    return [...new Set(names.map((n) => n.slice(0, n.lastIndexOf('.'))))];
  };

  for (const name of ['IMG_0002.HEIC', 'scan 1.tif']) {
    await test(`${name} shows on its card, opens in the image editor and shows as a result`, async () => {
      const file = path.join(h, 'Pictures', name);
      toolOutput('convert', [PORTRAIT, file]);
      await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, file);
      const shown = await until(() => run(`
        const box = document.querySelector("[data-testid='staged-files'] .pw-input__preview");
        if (!box) return null;
        if (box.querySelector('.pw-pv-unavailable')) return 'Preview unavailable';
        const img = box.querySelector('[data-testid=preview-picture] img.pw-pv-picture__main');
        return img && img.complete && img.naturalWidth > 0 && [img.naturalWidth, img.naturalHeight];`), `the picture of ${name}`, 60000);
      eq(shown, [320, 320], 'the input card’s picture');

      await click('button', 'Edit image', 'the input card’s edit button');
      // The editor names the picture's size once it has decoded it.
      const editor = await until(() => run(`
        const box = document.querySelector('.pw-ie');
        if (!box) return null;
        if (box.querySelector('.pw-ie__failed')) return 'could not be opened';
        return box.textContent.includes('320 × 320 px') && 'shown';`), `${name} in the editor`, 30000);
      eq(editor, 'shown', 'the editor’s picture');
      await click('.pw-ie button', 'Close', 'the editor’s Close');

      // Converted into the other format, the result card shows it too.
      const target = name.endsWith('.HEIC') ? 'TIFF' : 'HEIC';
      await click('[data-testid=output-picker] button', target, `the ${target} format`);
      await click('[data-testid=primary-button]', 'Convert');
      const result = await until(() => run(`
        const box = document.querySelector('[data-testid=result-card]');
        if (!box) return null;
        if (box.querySelector('.pw-pv-unavailable')) return 'Preview unavailable';
        const img = box.querySelector('[data-testid=preview-picture] img.pw-pv-picture__main');
        return img && img.complete && img.naturalWidth > 0 && [img.naturalWidth, img.naturalHeight];`), `the ${target} result`, 90000);
      eq(result, [320, 320], `the ${target} result card’s picture`);
      await click('[data-testid=primary-button]', 'Convert Another');
      await until(() => run(`return !!document.querySelector("[data-testid='layout-empty']")`), 'the empty home');
      eq(copySets().length, 1, 'the sets of picture copies');
    });
  }

  await test('the HEIC and the TIFF combine side by side in Combine images', async () => {
    await combineThrough([['IMG_0002.HEIC', 'image/heic'], ['scan 1.tif', 'image/tiff']].map(([name, type]) => ({ name, type, file: path.join(h, 'Pictures', name) })));
    const shown = await until(() => run(`
      const box = document.querySelector('[role=dialog][aria-label="Combine images"]');
      if (box.textContent.includes('could not be read')) return box.textContent;
      const size = document.querySelector('[data-testid=combine-size]');
      return box.textContent.includes('Pictures (2)') && size && size.textContent;`), 'the two pictures listed', 60000);
    eq(shown, '640 × 320 px', 'side by side');
    await click('.pw-ie button', 'Close', 'the dialog’s Close');
    eq(copySets().length, 1, 'the sets of picture copies after Combine images');
  });

  // Sizes as the page writes them ("~83.6 KB", "~83,6 KB") in bytes.
  const bytesOf = (text) => {
    const m = /~\s*(\d+)(?:[.,](\d))?\s*(B|KB|MB|GB)/.exec(text ?? '');
    return m ? Number(`${m[1]}.${m[2] ?? 0}`) * { B: 1, KB: 1024, MB: 1_048_576, GB: 1_073_741_824 }[m[3]] : null;
  };
  const cardEstimate = () => until(() => run(`const b = document.querySelector('.pw-estimate b'); return !!b && b.textContent.startsWith('~') && b.textContent`), 'the card\'s estimate', 60000);
  const opencv = '/usr/share/doc/opencv-doc/examples/data';
  await test('the options card and the batch card tell what a photo made JPG, PNG or WebP comes to, within a fifth', async () => {
    const photos = ['baboon.jpg', 'fruits.jpg', 'smarties.png'];
    const dir = path.join(h, 'Pictures', 'sizes');
    fs.mkdirSync(dir);
    for (const p of photos) fs.copyFileSync(path.join(opencv, p), path.join(dir, p));
    const off = [];
    const convert = async (paths, format) => {
      await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: arguments[0] })`, paths);
      await click('[data-testid=output-picker] button', format, `the ${format} format`);
      const told = bytesOf(await cardEstimate());
      const before = fs.readdirSync(dir);
      await click('[data-testid=primary-button]', 'Convert');
      await until(() => run(`return [...document.querySelectorAll('[data-testid=primary-button]')].some((b) => b.textContent.trim() === 'Convert Another')`), 'the conversion', 90000);
      const made = fs.readdirSync(dir).filter((n) => !before.includes(n));
      eq(made.length, paths.length, `files written for ${format}`);
      const real = made.reduce((n, f) => n + fs.statSync(path.join(dir, f)).size, 0);
      console.log(`# ${paths.map((p) => path.basename(p)).join(' + ')} to ${format}: card ${told} B, written ${real} B`);
      if (told === null || Math.abs(told / real - 1) > 0.2) off.push(`${paths.map((p) => path.basename(p))} to ${format}: ${told} B told, ${real} B written`);
      await click('[data-testid=primary-button]', 'Convert Another');
      await until(() => run(`return !!document.querySelector("[data-testid='layout-empty']")`), 'the empty home');
    };
    for (const p of photos) for (const format of ['JPG', 'PNG', 'WEBP']) await convert([path.join(dir, p)], format);
    await convert(photos.map((p) => path.join(dir, p)), 'PNG');
    ok(off.length === 0, off.join('; '));
  });

  // Every file of a batch is estimated, side by side; a PDF by all its pages, which it becomes one picture each of.
  await test('a batch of 16 photos and a 36-page manual made PNG is told what it comes to, within a tenth', async () => {
    const photos = ['leuvenA', 'aloeR', 'aloeL', 'leuvenB', 'starry_night', 'ela_original', 'ela_modified', 'baboon', 'ellipses', 'board', 'fruits', 'building', 'messi5', 'squirrel_cls', 'aero1', 'aero3'];
    const dir = path.join(h, 'Pictures', 'batch');
    fs.mkdirSync(dir);
    const paths = photos.map((p) => path.join(dir, `${p}.jpg`));
    photos.forEach((p, i) => fs.copyFileSync(path.join(opencv, `${p}.jpg`), paths[i]));
    const manual = path.join(dir, 'libtasn1.pdf');
    fs.copyFileSync('/usr/share/doc/libtasn1-doc/libtasn1.pdf', manual);
    await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: arguments[0] })`, [...paths, manual]);
    await until(() => run(`return document.querySelectorAll('[data-testid=batch-row]').length`).then((n) => n === 17), 'the 17 rows');
    const asked = Date.now();
    await click('[data-testid=output-picker] button', 'PNG', 'the PNG format');
    const told = bytesOf(await cardEstimate());
    console.log(`# 16 photos and a 36-page PDF: the estimate after ${Date.now() - asked} ms`);
    const before = fs.readdirSync(dir);
    await click('[data-testid=primary-button]', 'Convert');
    await until(() => run(`return [...document.querySelectorAll('[data-testid=primary-button]')].some((b) => b.textContent.trim() === 'Convert Another')`), 'the conversion', 300000);
    const made = fs.readdirSync(dir).filter((n) => !before.includes(n));
    eq(made.length, 17, 'files written');
    ok(made.includes('libtasn1-png.zip'), `the pages' archive among ${made}`);
    const real = made.reduce((n, f) => n + fs.statSync(path.join(dir, f)).size, 0);
    console.log(`# 16 photos and a 36-page PDF to PNG: card ${told} B, written ${real} B`);
    ok(told !== null && Math.abs(told / real - 1) <= 0.1, `${told} B told, ${real} B written`);
    await click('[data-testid=primary-button]', 'Convert Another');
    await until(() => run(`return !!document.querySelector("[data-testid='layout-empty']")`), 'the empty home');
  });

  await stopApp();
}
