// The passport photo tool in the real application, under a comma-decimal locale: a real portrait
// (Debian's opencv-doc) dropped on the open tool is found, cut out by the back end, framed and saved
// as a US passport photo and a US visa photo, and as a Letter print sheet, each beside the portrait
// in Downloads under a name that was free.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { buildDir, firstRunDone, freshHome, run, screenshot, startInHome, stopApp, toolOutput, until } from './harness.mjs';

const PORTRAIT = '/usr/share/doc/opencv-doc/opencv4/html/face_swapped.jpg';

const tool = (cmd, args) => toolOutput(cmd, args).trim();

// Clicks the first element matching a selector (and, when given, whose text is `label`) once it is enabled.
const click = (selector, label, what) =>
  until(
    () => run(`const el = [...document.querySelectorAll(arguments[0])].find((e) => (arguments[1] === null || e.textContent.trim() === arguments[1]) && !e.disabled);
      if (!el) return false; el.click(); return true;`, selector, label ?? null),
    what ?? label ?? selector,
    20000,
  );

export default async function passport({ test, eq, ok }) {
  await stopApp();

  const h = freshHome('passport', ['Downloads'], { ...firstRunDone, walkthroughComplete: true, whatsNewSeen: '1.8.0' });
  const downloads = path.join(h, 'Downloads');
  const photo = path.join(downloads, 'portrait.jpg');
  fs.copyFileSync(PORTRAIT, photo);
  // Names already taken: the tool's files must come out beside them under free names.
  const taken = ['us-passport-photo-600x600.jpg', 'us-passport-letter-print.pdf'];
  for (const name of taken) fs.writeFileSync(path.join(downloads, name), 'taken');
  const newFiles = (() => {
    const before = new Set(fs.readdirSync(downloads));
    return () => fs.readdirSync(downloads).filter((n) => !before.has(n));
  })();

  // The locale compiled into the build (see locale.test.mjs).
  const locale = { LANG: 'de_DE.UTF-8', LC_ALL: 'de_DE.UTF-8', LANGUAGE: 'de', LOCPATH: `${path.join(buildDir, 'locale')}:/usr/lib/locale` };
  await startInHome(h, [], locale);

  await test('a real portrait dropped on the tool becomes a US passport photo, a US visa photo within 240 KB and a Letter print sheet', async () => {
    await run(`window.dispatchEvent(new CustomEvent('plexiwander:open-tool', { detail: 'passport' }))`);
    await until(() => run(`return !!document.querySelector('[data-testid=passport-choose]')`), 'the tool');
    await click('.pw-passport__picker-button', null, 'the document picker');
    await click('[role=option][data-id="us-passport"]', null, 'US passport');
    await until(() => run(`return document.querySelector('.pw-passport__facts').textContent.includes('600 x 600 px')`), 'the US passport facts');

    // The window's drop, as the native side announces it.
    await run(`window.__PW_IPC__.event('pw://drag-drop', { type: 'drop', paths: [arguments[0]], position: { x: 300, y: 300 } }, null, { kind: 'Any' })`, photo);
    const steps = await until(() => run(`const l = document.querySelectorAll('.pw-passport__steps li'); return l.length ? [...l].map((e) => e.textContent) : null`), 'the steps');
    eq(steps.length, 5, `steps ${steps}`);
    await until(() => run(`return !!document.querySelector('[data-testid=passport-checks]')`), 'the checks', 120000);
    const checks = await run(`return [...document.querySelectorAll('[data-testid=passport-checklist] li')].map((l) => [l.dataset.check, l.classList.contains('is-ok')])`);
    ok(checks.some(([id, passed]) => id === 'face' && passed), `the face was found: ${JSON.stringify(checks)}`);
    eq(checks.find(([id]) => id === 'one')?.[1], true, 'one face');
    await screenshot('passport-checks.png');

    await click('button', 'Continue');
    await until(() => run(`const c = document.querySelector('[data-testid=passport-frame]'); return !!c && !!c.dataset.drawn`), 'the frame drawn');
    const notice = await run(`return document.querySelector('[data-testid=passport-frame-notice]').textContent`);
    ok(!notice.includes('doesn’t reach') && !notice.includes('need to reach') && !notice.includes('ends at your shoulders'), `the frame is full: ${notice}`);
    await click('[role=radio]', 'Letter');
    await until(() => run(`const c = document.querySelector('[data-testid=passport-sheet]'); return !!c && !!c.dataset.drawn`), 'the sheet preview');
    await screenshot('passport-edit.png');

    // The photo.
    await click('button', 'Save photo');
    const [saved] = await until(() => { const n = newFiles().filter((f) => f.endsWith('.jpg')); return n.length ? n : null; }, 'the saved photo', 30000);
    ok(saved.startsWith('us-passport-photo-600x600') && saved !== taken[0], `saved as ${saved}, beside the taken name`);
    eq(fs.readFileSync(path.join(downloads, taken[0]), 'utf8'), 'taken', 'the taken file is untouched');
    eq(tool('identify', ['-format', '%m %w %h', path.join(downloads, saved)]), 'JPEG 600 600', 'a 600 x 600 JPEG');
    // Printed at its size, 2 x 2 inches: the density is in the file, not the encoder's 72 dpi.
    eq(tool('identify', ['-format', '%x %y %[units] %[EXIF:XResolution]', path.join(downloads, saved)]), '300 300 PixelsPerInch 300/1', 'the photo prints at 2 x 2 in');

    // The print sheet: one Letter page in landscape, 11 x 8.5 inches.
    await until(() => run(`return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Save photo' && !b.disabled)`), 'the save done');
    await click('button', 'Save PDF');
    const [sheet] = await until(() => { const n = newFiles().filter((f) => f.endsWith('.pdf')); return n.length ? n : null; }, 'the saved sheet', 30000);
    ok(sheet.startsWith('us-passport-letter-print') && sheet !== taken[1], `sheet saved as ${sheet}`);
    const info = tool('pdfinfo', [path.join(downloads, sheet)]);
    ok(/^Pages:\s+1$/m.test(info), `one page: ${info}`);
    ok(/^Page size:\s+792 x 612 pts/m.test(info), `Letter in landscape: ${info.match(/^Page size:.*$/m)?.[0]}`);

    // The US visa's limit: the same photo within 240 KB, at the same size.
    await until(() => run(`return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Save PDF' && !b.disabled)`), 'the sheet done');
    await click('.pw-passport__picker-button', null, 'the document picker');
    await click('[role=option][data-id="us-visa"]', null, 'US visa');
    await until(() => run(`return [...document.querySelectorAll('.pw-passport__note')].some((p) => p.textContent.includes('under 240 KB'))`), 'the visa limits');
    await click('button', 'Save photo');
    const [visa] = await until(() => { const n = newFiles().filter((f) => f.startsWith('us-visa-photo-600x600')); return n.length ? n : null; }, 'the visa photo', 30000);
    const file = path.join(downloads, visa);
    eq(tool('identify', ['-format', '%m %w %h', file]), 'JPEG 600 600', 'a 600 x 600 JPEG');
    ok(fs.statSync(file).size <= 240 * 1024, `${fs.statSync(file).size} bytes, within 240 KB`);

    // The kiosk sheet: a 4 x 6 inch JPEG, which prints at that size only at 300 dpi.
    await click('[role=radio]', '4x6 photo');
    await until(() => run(`return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Save JPEG for a kiosk' && !b.disabled)`), 'the kiosk save');
    await click('button', 'Save JPEG for a kiosk');
    const [kiosk] = await until(() => { const n = newFiles().filter((f) => f.startsWith('us-visa-4x6-print')); return n.length ? n : null; }, 'the kiosk sheet', 30000);
    eq(tool('identify', ['-format', '%m %w %h %x %y %[units]', path.join(downloads, kiosk)]), 'JPEG 1800 1200 300 300 PixelsPerInch', 'a 6 x 4 inch sheet');
  });

  await test('a portrait in a brimmed hat is framed by the head under the hat, which runs off the photo’s top', async () => {
    // The classic test portrait (opencv-doc's copy): the hat rises almost half a head above the
    // hair. Taken for the crown, it put the hat's top on the crown line and the face came out small,
    // with the filled wall above the hat.
    const hat = path.join(downloads, 'hat.png');
    fs.copyFileSync('/usr/share/doc/opencv-doc/opencv4/html/faceDetection.png', hat);
    await click('.pw-passport__picker-button', null, 'the document picker');
    await click('[role=option][data-id="us-passport"]', null, 'US passport');
    await run(`window.__PW_IPC__.event('pw://drag-drop', { type: 'drop', paths: [arguments[0]], position: { x: 300, y: 300 } }, null, { kind: 'Any' })`, hat);
    await until(() => run(`return !!document.querySelector('[data-testid=passport-checks]') && !document.querySelector('.pw-passport__steps li')`), 'the checks of the hat photo', 120000);
    await click('button', 'Continue');
    await until(() => run(`const c = document.querySelector('[data-testid=passport-frame]'); return !!c && !!c.dataset.drawn`), 'the frame drawn');
    await screenshot('passport-hat.png');
    const known = new Set(newFiles());
    await click('button', 'Save photo');
    const [saved] = await until(() => { const n = newFiles().filter((f) => f.startsWith('us-passport-photo') && !known.has(f)); return n.length ? n : null; }, 'the hat photo', 30000);
    // The middle of the photo's top edge: the hat's pale straw, not the white the edges were filled with.
    const top = tool('convert', [path.join(downloads, saved), '-crop', '60x24+270+0', '+repage', '-colorspace', 'gray', '-format', '%[fx:mean*255]', 'info:']);
    ok(Number(top) < 245, `the top edge's middle is the hat (grey ${top}), not the filled background`);
  });

  await test('a HEIC portrait, as phones take them, dropped on the tool is read and its face found', async () => {
    const heic = path.join(downloads, 'IMG_0001.HEIC');
    execFileSync('convert', [PORTRAIT, heic]);
    ok(tool('file', ['-b', heic]).includes('HEIF'), 'the fixture is HEIC');
    await run(`window.__PW_IPC__.event('pw://drag-drop', { type: 'drop', paths: [arguments[0]], position: { x: 300, y: 300 } }, null, { kind: 'Any' })`, heic);
    const seen = await until(() => run(`
      const error = document.querySelector('.pw-passport [role=alert]')?.textContent;
      if (error && error.includes('can’t open that photo')) return { error };
      return document.querySelector('[data-testid=passport-checks]') && !document.querySelector('.pw-passport__steps li') &&
        { checks: [...document.querySelectorAll('[data-testid=passport-checklist] li')].map((l) => [l.dataset.check, l.classList.contains('is-ok')]) };`),
    'the checks of the HEIC photo', 120000);
    ok(!seen.error, `the photo opened: ${seen.error}`);
    ok(seen.checks.some(([id, passed]) => id === 'face' && passed), `the face was found: ${JSON.stringify(seen.checks)}`);
  });

  await test('a photo saved once Downloads is gone makes the folder again and lands in it', async () => {
    // A new account, or Downloads removed while the tool is open: the file scope admits the folder only once it is there.
    fs.rmSync(downloads, { recursive: true, force: true });
    await click('button', 'Continue');
    await until(() => run(`const c = document.querySelector('[data-testid=passport-frame]'); return !!c && !!c.dataset.drawn`), 'the frame drawn');
    await click('button', 'Save photo');
    const saved = await until(
      () => run(`return document.querySelector('.pw-passport [role=alert]')?.textContent || null`).then((told) => {
        if (told) throw new Error(`the save failed: ${told}`);
        return fs.existsSync(downloads) && fs.readdirSync(downloads).find((f) => f.startsWith('us-passport-photo'));
      }),
      'the photo in a new Downloads',
      30000,
    );
    eq(tool('identify', ['-format', '%m %w %h', path.join(downloads, saved)]), 'JPEG 600 600', 'a 600 x 600 JPEG');
  });

  await stopApp();
  fs.rmSync(h, { recursive: true, force: true });
}
