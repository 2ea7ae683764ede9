// The commands that reach the updater, the transcription status and the
// rename watch, on the real executable: their answers, and a rename in a
// watched folder that converts the file while the application runs.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { handleFor, run, session, startApp, stopApp, until } from './harness.mjs';

const PW = 'window.__PW__';
const settingsFile = (h) => path.join(h, '.local', 'share', 'com.plexiwander.app', 'settings.json');

function freshHome(settings) {
  const h = fs.mkdtempSync(path.join(os.tmpdir(), 'pw-e2e-wiring-'));
  for (const d of ['tmp', '.config', 'run', path.join('.local', 'share', 'com.plexiwander.app')])
    fs.mkdirSync(path.join(h, d), { recursive: true, mode: 0o700 });
  fs.writeFileSync(settingsFile(h), JSON.stringify(settings));
  return h;
}

// A small real PNG, made by ImageMagick.
function makePng(file) {
  const r = spawnSync('convert', ['-size', '16x12', 'xc:#3080c0', file]);
  if (r.status !== 0) throw new Error(`convert failed: ${r.stderr}`);
}
const head = (file, n) => {
  try {
    return [...fs.readFileSync(file).subarray(0, n)];
  } catch {
    return [];
  }
};
const isJpeg = (file) => JSON.stringify(head(file, 3)) === JSON.stringify([0xff, 0xd8, 0xff]);
const isPng = (file) => JSON.stringify(head(file, 4)) === JSON.stringify([0x89, 0x50, 0x4e, 0x47]);

// Renames `name`.png to `name`.jpg in `dir` and waits for JPEG content there.
async function renameAndWait(dir, name) {
  const png = path.join(dir, `${name}.png`);
  const jpg = path.join(dir, `${name}.jpg`);
  makePng(png);
  fs.renameSync(png, jpg);
  await until(() => isJpeg(jpg), `${jpg} to hold a JPEG`, 20000);
  return { png, jpg };
}

export default async function wiring({ test, eq, ok }) {
  await stopApp();  // whichever instance an earlier suite left

  const h = freshHome({ setupComplete: true });
  const atStart = path.join(h, 'Pictures', 'start');
  const second = path.join(h, 'Pictures', 'second');
  const gone = path.join(h, 'Pictures', 'gone');
  for (const d of [atStart, second, gone]) fs.mkdirSync(d, { recursive: true });
  fs.writeFileSync(settingsFile(h), JSON.stringify({
    setupComplete: true, renameWatchEnabled: true, renameWatchFolders: [atStart],
  }));
  // An empty feed host: no test reaches the real one.
  await startApp([], { home: h, env: { XDG_RUNTIME_DIR: path.join(h, 'run'), PW_TEST_UPDATE_HOST: '' } });
  await until(
    () => handleFor('index.html', 1).then(() => run(`return !!${PW}`), () => false),
    'the main page',
    15000,
  );
  const err = `const err = async (p) => { try { return { ok: await p }; } catch (e) { return { error: String(e) }; } };`;

  await test('transcribe_status answers the status record, the same every time', async () => {
    const [a, b] = await run(`return Promise.all([${PW}.invoke('transcribe_status'), ${PW}.invoke('transcribe_status')])`);
    eq(Object.keys(a).sort(), ['available', 'current', 'locales'], 'keys');
    ok(typeof a.available === 'boolean', `available: ${a.available}`);
    ok(Array.isArray(a.locales) && a.locales.every((l) => typeof l === 'string'), `locales: ${a.locales}`);
    ok(a.current === null || typeof a.current === 'string', `current: ${a.current}`);
    eq(b, a, 'second answer');
  });

  await test('the update commands answer their error texts without a feed host', async () => {
    const r = await run(`${err}
      const heard = [];
      const ch = new ${PW}.Channel((m) => heard.push(m));
      const check = await err(${PW}.invoke('check_for_update'));
      const install = await err(${PW}.invoke('install_update', { onEvent: ch }));
      const noChannel = await err(${PW}.invoke('install_update', { onEvent: 'not a channel' }));
      // Channel messages and answers come in the order they were sent: any message would be in before this answer.
      await ${PW}.invoke('echo', { value: 'after' });
      return { check, install, noChannel, heard };`);
    eq(r.check, { error: 'invalid endpoint URL' }, 'check_for_update');
    eq(r.install, { error: 'no pending update to install' }, 'install_update');
    eq(r.noChannel, { error: 'invalid args `onEvent` for command `install_update`: expected a channel' });
    eq(r.heard, [], 'channel messages');
  });

  await test('the file-manager set-up answers extensions shown and no warning', async () => {
    const r = await run(`return { read: await ${PW}.invoke('finder_rename_setup'),
      applied: await ${PW}.invoke('finder_apply_rename_setup') }`);
    eq(r.read, { showAllExtensions: true, extensionWarning: false }, 'finder_rename_setup');
    eq(r.applied, { showAllExtensions: true, extensionWarning: false }, 'finder_apply_rename_setup');
  });

  await test('the watch started at set-up converts a PNG renamed to .jpg and reports two cards', async () => {
    await run(`window.__wiringCards = []; await ${PW}.listen('rename://stage', (e) => window.__wiringCards.push(e.payload));`);
    const { png, jpg } = await renameAndWait(atStart, 'photo');
    const cards = await until(async () => {
      const c = await run(`return window.__wiringCards`);
      return c.length >= 2 && c;
    }, 'the done card');
    eq(cards.map((c) => c.kind), ['converting', 'done'], 'card kinds');
    // While it converts, the file is the original under its old name.
    eq([cards[0].caption, cards[0].current], ['PNG to JPG', png], 'converting card');
    eq([cards[1].outputPath, cards[1].replaced], [jpg, false], 'done card');
    ok(isPng(png), 'the original content is back under its old name');
  });

  await test('rename_watch_apply counts the existing folders and watches them', async () => {
    fs.rmSync(gone, { recursive: true });
    const n = await run(`
      const rid = await ${PW}.invoke('plugin:store|load', { path: 'settings.json', options: { defaults: {}, autoSave: true } });
      await ${PW}.invoke('plugin:store|set', { rid, key: 'renameWatchFolders', value: arguments[0] });
      return ${PW}.invoke('rename_watch_apply');`, [atStart, second, gone]);
    eq(n, 2, 'folders watched');
    await renameAndWait(second, 'later');
  });

  await test('rename_watch_apply with the watch turned off watches nothing', async () => {
    const n = await run(`
      const rid = await ${PW}.invoke('plugin:store|load', { path: 'settings.json', options: { defaults: {}, autoSave: true } });
      await ${PW}.invoke('plugin:store|set', { rid, key: 'renameWatchEnabled', value: false });
      return ${PW}.invoke('rename_watch_apply');`);
    eq(n, 0, 'folders watched');
    const png = path.join(second, 'off.png');
    makePng(png);
    fs.renameSync(png, path.join(second, 'off.jpg'));
    // The watch handles renames one after another: a rename made after this one, in a folder watched again,
    // is converted after this one would have been.
    await run(`
      const rid = await ${PW}.invoke('plugin:store|load', { path: 'settings.json', options: { defaults: {}, autoSave: true } });
      await ${PW}.invoke('plugin:store|set', { rid, key: 'renameWatchEnabled', value: true });
      await ${PW}.invoke('plugin:store|set', { rid, key: 'renameWatchFolders', value: arguments[0] });
      return ${PW}.invoke('rename_watch_apply');`, [atStart]);
    await renameAndWait(atStart, 'after-off');
    ok(isPng(path.join(second, 'off.jpg')), 'an unwatched rename keeps its content');
  });

  await stopApp();
  fs.rmSync(h, { recursive: true, force: true });
}
