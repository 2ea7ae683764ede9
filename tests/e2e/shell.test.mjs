// The application shell on the real executable: start-up and the splash,
// the onboarding layout, close-to-hide, the tray's quit, the dispatcher's
// texts, the cache sweep and crash reports.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { appEnv, binary, exited, handleFor, windowLabels, outDir, run, session, sleep, startApp, stopApp, until } from './harness.mjs';

const PW = 'window.__PW__';
const homes = [];

// A HOME of its own, with its own runtime folder so instances never meet.
function freshHome(settings) {
  const h = fs.mkdtempSync(path.join(os.tmpdir(), 'pw-e2e-shell-'));
  homes.push(h);
  for (const d of ['tmp', '.config', 'run', path.join('.local', 'share', 'com.plexiwander.app')])
    fs.mkdirSync(path.join(h, d), { recursive: true, mode: 0o700 });
  if (settings) fs.writeFileSync(settingsFile(h), JSON.stringify(settings));
  return h;
}
const settingsFile = (h) => path.join(h, '.local', 'share', 'com.plexiwander.app', 'settings.json');
const readSettings = (h) => JSON.parse(fs.readFileSync(settingsFile(h), 'utf8'));
const homeEnv = (h) => ({ XDG_RUNTIME_DIR: path.join(h, 'run') });
const windowState = (label) => run(`return ${PW}.invoke('test_window_state', { label: ${JSON.stringify(label)} })`);
const alive = (child) => child.exitCode === null && child.signalCode === null;

// The application without WebDriver (crash runs).
function launch(h, args, env = {}) {
  const log = fs.openSync(path.join(outDir, 'shell-crash.log'), 'a');
  const child = spawn(binary, args, {
    stdio: ['ignore', log, log],
    env: appEnv(h, { ...homeEnv(h), ...env }),
  });
  child.on('exit', () => fs.closeSync(log));
  return child;
}

// A loopback stand-in for the error-reporting service.
async function reportServer() {
  const bodies = [];
  const server = http.createServer((req, res) => {
    let data = '';
    req.on('data', (c) => (data += c));
    req.on('end', () => {
      if (req.method === 'POST') bodies.push(JSON.parse(data));
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('{}');
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { bodies, url: `http://127.0.0.1:${server.address().port}/api/1/store/`, close: () => server.close() };
}

// Crashes one run (`crash` as --test-crash=...), then starts again and
// counts the reports that reach the server within `ms` (a report that is
// expected ends the wait when it comes: its limit only catches a hang).
async function reportsAfterCrash(settings, crash, ms) {
  const server = await reportServer();
  const h = freshHome(settings);
  const env = { PW_TEST_CRASH_ENDPOINT: server.url };
  const first = launch(h, [`--test-crash=${crash}`], env);
  const killer = setTimeout(() => first.kill('SIGKILL'), 30000);
  const how = await exited(first);
  clearTimeout(killer);
  const second = launch(h, [], env);
  const end = Date.now() + ms;
  while (Date.now() < end && server.bodies.length === 0) await sleep(100);
  // A report leaves its folder once the server has it: with none left, no second one is on its way.
  const reports = path.join(h, '.local', 'share', 'com.plexiwander.app', 'crash-reports');
  const pending = () => fs.readdirSync(reports).filter((n) => n.endsWith('.pwcrash')).length;
  if (server.bodies.length) await until(() => pending() === 0, 'the sent report to leave its folder');
  second.kill('SIGTERM');
  await exited(second);
  server.close();
  return { how, bodies: server.bodies };
}

export default async function shell({ test, eq, ok }) {
  await stopApp();  // the main suite's instance

  const a = freshHome();
  const app = await startApp([], { home: a, env: homeEnv(a) });

  await test('start-up: the page reports ready, "main" shows and the splash goes', async () => {
    await until(async () => {
      const labels = await windowLabels();
      return labels.join() === 'main,quickdrop' && (await run(`return !!${PW}`));
    }, 'only "main" and the hidden wheel window to be left', 15000);
    await until(async () => (await windowState('main')).visible, 'main to show');
    eq((await windowState('splash')).exists, false, 'splash after ready');
  });

  await test('a fresh settings store gives the onboarding layout', async () => {
    const s = await windowState('main');
    eq([s.width, s.height, s.resizable, s.minimum, s.maximizable], [760, 640, false, [760, 640], false]);
  });

  await test('the dispatcher answers with its exact texts', async () => {
    const r = await run(`
      const err = async (p) => { try { await p; return 'resolved'; } catch (e) { return String(e); } };
      return {
        unknown: await err(${PW}.invoke('no_such_thing')),
        missing: await err(${PW}.invoke('detect_format', {})),
        wrongType: await err(${PW}.invoke('set_onboarding_window', { active: 'yes' })),
        byte: await err(${PW}.invoke('finish_webview_write', { bytes: [1, 256] })),
        os: await ${PW}.invoke('os_version'),
        opened: await ${PW}.invoke('take_opened_files'),
        homes: await ${PW}.invoke('take_opened_homes'),
        haptic: await ${PW}.invoke('haptic', { pattern: 'limit' }),
      };`);
    eq(r.unknown, 'Command no_such_thing not found');
    eq(r.missing, 'invalid args `path` for command `detect_format`: command detect_format missing required key path');
    ok(r.wrongType.startsWith('invalid args `active` for command `set_onboarding_window`: '), r.wrongType);
    eq(r.byte, 'invalid args `bytes` for command `finish_webview_write`: expected an array of numbers 0 to 255');
    const want = (fs.readFileSync('/etc/os-release', 'utf8').match(/^VERSION_ID="?([^"\n]*)"?/m) || [])[1] || '';
    eq([r.os, r.opened, r.homes, r.haptic], [want, [], {}, null]);
  });

  await test('clear_conversion_cache counts and removes only its own entries', async () => {
    const tmp = await run(`return ${PW}.invoke('test_private_temp')`);
    fs.mkdirSync(path.join(tmp, 'plexiwander-previews', 'x'), { recursive: true });
    fs.writeFileSync(path.join(tmp, 'plexiwander-previews', 'x', 'a.mp4'), 'x');
    fs.writeFileSync(path.join(tmp, 'pw-abc'), 'x');
    fs.writeFileSync(path.join(tmp, 'plexiwande'), 'stays');
    fs.writeFileSync(path.join(tmp, 'Plexiwander-x'), 'stays');
    const outside = path.join(a, 'tmp', 'pw-not-ours');
    fs.writeFileSync(outside, 'stays: outside the private folder');
    // A running tool's own folders (its TMPDIR pw-tmp-…, a calibre probe's pw-calibre-…) are no cache
    // entries: they stay while the tool runs and go with it.
    const listed = () => fs.readdirSync(tmp).filter((n) => !n.startsWith('pw-tmp-') && !n.startsWith('pw-calibre-'));
    const before = listed().filter((n) => n.startsWith('plexiwander') || n.startsWith('pw-')).length;
    const n = await run(`return ${PW}.invoke('clear_conversion_cache')`);
    eq(n, before, 'count');
    eq(listed().sort(), ['Plexiwander-x', 'plexiwande'], 'left in the private folder');
    ok(fs.existsSync(outside), 'an entry outside the private folder stays');
  });

  await test('closing "main" hides it, shows the notice once and the process lives on', async () => {
    await run(`return ${PW}.invoke('test_close_window', { label: 'main' })`);
    await until(async () => !(await windowState('main')).visible, 'main to hide');
    // The notice is saved after the hide, and a process ending with its last window would not answer after it.
    await until(() => { try { return readSettings(a).backgroundNoticeShown === true; } catch { return false; } }, 'the notice to be remembered');
    eq((await windowState('main')).exists, true, 'main still exists');
    ok(alive(app), 'the process still runs');
    eq(readSettings(a).backgroundNoticeShown, true, 'the notice is remembered');
  });

  await test('the tray\'s quit item ends the process with status 0 and the store is saved', async () => {
    await run(`
      const rid = await ${PW}.invoke('plugin:store|load', { path: 'settings.json', options: { defaults: {}, autoSave: true } });
      await ${PW}.invoke('plugin:store|set', { rid, key: 'e2eQuit', value: 'saved' });`);
    // The quit is asked for after this script has answered: a script still running when the browser
    // quits gets no answer, and WebDriver reports "unknown error". The page's message comes after the
    // answer on the same connection, so the answer is out first.
    await run(`setTimeout(() => ${PW}.invoke('test_tray_activate', { id: 'quit' }), 0); return true;`);
    const code = await Promise.race([exited(app), sleep(10000).then(() => 'still running')]);
    eq(code, 0, 'exit status');
    eq(readSettings(a).e2eQuit, 'saved', 'the value set just before quitting');
  });

  const b = freshHome();
  await startApp(['--ignore-ready'], { home: b, env: homeEnv(b) });
  await test('without a ready report, "main" shows after 8 s and the splash goes', async () => {
    // The app's own clock, not this process's: on a busy machine the page and its bridge may
    // come only after the fallback has run.
    const startup = () => run(`return ${PW}.invoke('test_startup')`);
    await until(() => handleFor('index.html', 1).then(() => true, () => false), 'the main page');
    await until(() => run(`return !!${PW}`), 'the bridge');
    const early = await startup();
    if (early.shown === null) {
      eq(early.mainVisible, false, 'main before the fallback');
      eq(early.splash, true, 'splash before the fallback');
    }
    const late = await until(async () => { const s = await startup(); return s.shown && s; }, 'main to show');
    eq(late.shown.cause, 'fallback', 'what showed main');
    ok(late.shown.ms >= 8000, `main shown ${late.shown.ms} ms after setup, before the 8 s`);
    eq(late.mainVisible, true, 'main after the fallback');
    eq(late.splash, false, 'splash after the fallback');
  });
  await stopApp();

  await test('a crash after setup with "telemetryEnabled" true sends one report', async () => {
    const r = await reportsAfterCrash({ telemetryEnabled: true, setupComplete: true }, 'after-setup', 60000);
    eq(r.how, 'SIGSEGV', 'the crashed run');
    eq(r.bodies.length, 1, 'reports');
    eq(r.bodies[0].release, 'plexiwander@1.8.0');
    eq(r.bodies[0].exception.values[0].value, 'fatal signal SIGSEGV');
  });

  await test('an uncaught exception becomes a report too', async () => {
    const r = await reportsAfterCrash({ telemetryEnabled: true, setupComplete: true }, 'exception', 60000);
    eq(r.bodies.length, 1, 'reports');
    eq(r.bodies[0].exception.values[0].value, 'uncaught exception: test crash');
  });

  await test('no report without the setting, and none for a crash before setup', async () => {
    const absent = await reportsAfterCrash({ setupComplete: true }, 'after-setup', 4000);
    eq(absent.bodies.length, 0, 'reports with the setting absent');
    const early = await reportsAfterCrash({ telemetryEnabled: true, setupComplete: true }, 'before-setup', 4000);
    eq(early.how, 'SIGSEGV', 'the crashed run');
    eq(early.bodies.length, 0, 'reports of a crash before setup');
  });

  for (const h of homes) fs.rmSync(h, { recursive: true, force: true });
}
