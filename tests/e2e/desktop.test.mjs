// Desktop integration on the real executable: a file handed over as a plain
// path (as launchers may pass a %U entry's files), the page answered while
// the rename watch is still arming a large tree, and the main window kept
// centred inside a 1600 x 1000 screen when onboarding ends.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { firstRunDone, freshHome, run, session, settingsFile, startInHome, stopApp, until } from './harness.mjs';

const PW = 'window.__PW__';
function makePng(file) {
  const r = spawnSync('convert', ['-size', '16x12', 'xc:#3080c0', file]);
  if (r.status !== 0) throw new Error(`convert failed: ${r.stderr}`);
}
const isJpeg = (file) => {
  try {
    const b = fs.readFileSync(file);
    return b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff;
  } catch {
    return false;
  }
};

// An X server of the suite's own with a screen of the given size.
function privateDisplay(size) {
  return new Promise((resolve, reject) => {
    const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${size}x24`, '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    let number = '';
    x.stdio[3].on('data', (d) => {
      number += d.toString();
      if (number.includes('\n')) resolve({ name: `:${number.trim()}`, stop: () => x.kill('SIGTERM') });
    });
    x.on('error', reject);
    x.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
}

export default async function desktop({ test, eq, ok }) {
  await stopApp();  // whichever instance an earlier suite left

  // ---- a file from the launcher, and the watch arming in the background ----
  const h = freshHome('desktop', ['Pictures']);
  const photo = path.join(h, 'Pictures', 'from the launcher.png');
  makePng(photo);
  const tree = path.join(h, 'Pictures', 'archive');
  const albums = 1500;
  for (let i = 0; i < albums; i++) fs.mkdirSync(path.join(tree, `album-${i}`, 'raw'), { recursive: true });
  fs.writeFileSync(settingsFile(h), JSON.stringify({ ...firstRunDone, renameWatchEnabled: true, renameWatchFolders: [tree] }));
  await startInHome(h, [photo]);

  await test('a file passed as a plain path is staged like an opened file', async () => {
    await until(async () => {
      try {
        const el = await session('POST', '/element', { using: 'xpath',
          value: `//*[@data-testid='staged-files'][contains(., 'from the launcher.png')]` });
        return !!el;
      } catch {
        return false;
      }
    }, 'the launcher\'s file to be staged', 20000);
  });

  await test('the page is answered while the watch still arms its folders', async () => {
    const arming = (hold) => run(`return ${PW}.invoke('test_watch_arming', arguments[0])`, hold === undefined ? {} : { hold });
    await arming(true);
    eq(await run(`return ${PW}.invoke('rename_watch_apply')`), 1, 'folders watched');
    await until(async () => (await arming()).waiting, 'the arming to reach its gate');
    const r = await run(`return { echo: await ${PW}.invoke('echo', { value: 'still here' }),
      formats: await ${PW}.invoke('get_output_formats', { inputFormat: 'png' }) }`);
    eq(r.echo.value, 'still here', 'echo');
    ok(r.formats.includes('jpg'), `formats: ${r.formats}`);
    const held = await arming();
    eq([held.waiting, held.armed], [true, null], 'still held after the answers');

    await arming(false);
    const done = await until(async () => (await arming()).armed, 'the arming to end');
    eq(done, { watched: 1 + albums * 2, overLimit: 0 }, 'armed');
    const raw = path.join(tree, `album-${albums - 1}`, 'raw');
    makePng(path.join(raw, 'deep.png'));
    fs.renameSync(path.join(raw, 'deep.png'), path.join(raw, 'deep.jpg'));
    await until(() => isJpeg(path.join(raw, 'deep.jpg')), 'the deep rename to convert', 30000);
  });
  await stopApp();

  // ---- the main window on a 1600 x 1000 screen ----
  const screen = await privateDisplay('1600x1000');
  try {
    const fresh = freshHome('desktop', ['Pictures'], {});
    await startInHome(fresh, [], { DISPLAY: screen.name });
    const state = () => run(`return ${PW}.invoke('test_window_state', { label: 'main' })`);
    await until(async () => (await state()).visible, 'main to show', 20000);

    await test('the onboarding and the normal layout are centred inside a 1600 x 1000 screen', async () => {
      const onboarding = await state();
      eq([onboarding.x, onboarding.y, onboarding.width, onboarding.height], [420, 180, 760, 640], 'onboarding');
      await run(`return ${PW}.invoke('set_onboarding_window', { active: false })`);
      const normal = await until(async () => {
        const s = await state();
        return s.width === 1440 && s.x === 80 && s;
      }, 'the normal layout');
      eq([normal.x, normal.y, normal.width, normal.height, normal.minimum], [80, 140, 1440, 720, [1180, 620]],
        'normal layout');
      ok(normal.x + normal.width <= 1600 && normal.y + normal.height <= 1000, 'inside the screen');
    });
    await stopApp();
  } finally {
    screen.stop();
  }
}
