// Add-ons on the real executable: single instance and second launches,
// launch at login (commands and the tray item), files and paths, windows.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { appEnv, binary, home, outDir, run, session, until } from './harness.mjs';

const PW = 'window.__PW__';

// The same folders as the running instance (see harness.mjs), so a second
// launch finds its socket.
const env = appEnv();

// Runs a second copy and resolves with its exit status (null when it had to be killed).
function launchAgain(args) {
  return new Promise((resolve) => {
    const log = fs.openSync(path.join(outDir, 'second-launch.log'), 'a');
    const started = Date.now();
    const child = spawn(binary, args, { env, stdio: ['ignore', log, log] });
    const killer = setTimeout(() => child.kill('SIGKILL'), 20000);
    child.on('exit', (code) => {
      clearTimeout(killer);
      fs.closeSync(log);
      resolve({ code, ms: Date.now() - started });
    });
  });
}

const windowState = (label) => run(`return ${PW}.invoke('test_window_state', { label: ${JSON.stringify(label)} })`);
const err = `const err = async (p) => { try { await p; return 'resolved'; } catch (e) { return String(e); } };`;
const autostartFile = path.join(home, '.config', 'autostart', 'plexiwander.desktop');
const appLog = () => fs.readFileSync(path.join(outDir, 'plexiwander.log'), 'utf8');

export default async function addons({ test, eq, ok }) {
  // The main suite leaves the page on the asset protocol; come back. The page
  // reports ready again, which shows "main": wait for that before hiding it.
  await session('POST', '/url', { url: 'pw://localhost/splash.html' });
  const reports = await run(`return window.webkit.messageHandlers.pw.postMessage({ cmd: 'test_ready_reports', args: {} }).then((r) => r.value)`);
  await session('POST', '/url', { url: 'pw://localhost/index.html' });
  await until(() => run(`return !!${PW}`), 'the main page again');
  await until(async () => (await run(`return ${PW}.invoke('test_ready_reports')`)) > reports, 'the page to report ready again');
  const handles = (await session('GET', '/window/handles')).length;

  await test('a second launch hands over and exits at once; a plain one shows "main"', async () => {
    await run(`await ${PW}.invoke('plugin:window|hide')`);
    await until(async () => !(await windowState('main')).visible, 'main to hide');
    const r = await launchAgain([]);
    eq(r.code, 0, `exit status of the second launch (after ${r.ms} ms)`);
    await until(async () => (await windowState('main')).visible, 'main to come forward');
    eq((await session('GET', '/window/handles')).length, handles, 'windows after the second launch');
  });

  await test('a plexiwander:// link brings "main" forward and queues nothing', async () => {
    await run(`await ${PW}.invoke('plugin:window|hide')`);
    await until(async () => !(await windowState('main')).visible, 'main to hide');
    const r = await launchAgain(['plexiwander://x']);
    eq(r.code, 0, 'exit status');
    await until(async () => (await windowState('main')).visible, 'main to come forward');
    eq(await run(`return ${PW}.invoke('plugin:deep-link|get_current')`), ['plexiwander://x'], 'current links');
    eq(await run(`return ${PW}.invoke('take_opened_files')`), [], 'opened files');
  });

  await test('a file:// launch queues the file, emits "files-opened" and opens it to the page', async () => {
    const file = path.join(home, 'opened by the system.txt');
    fs.writeFileSync(file, 'opened');
    const before = await run(`${err} return err(${PW}.invoke('plugin:fs|read_text_file', { path: arguments[0] }))`, file);
    ok(/not allowed by the file scope/.test(before), `before the launch: ${before}`);
    // The page's own hand-off takes the queue when it hears the event; watch its replies.
    await run(`
      window.__opened = 0; window.__taken = [];
      await ${PW}.listen('files-opened', () => { window.__opened++; });
      const h = window.webkit.messageHandlers.pw;
      window.__nativePost = h.postMessage;
      h.postMessage = function (m) {
        const p = window.__nativePost.call(h, m);
        if (m && m.cmd === 'take_opened_files') p.then((r) => r && r.ok && window.__taken.push(r.value));
        return p;
      };`);
    try {
      const r = await launchAgain([pathToFileURL(file).href]);
      eq(r.code, 0, 'exit status');
      await until(() => run(`return window.__opened === 1`), '"files-opened"');
      await run(`await ${PW}.invoke('take_opened_files')`);
      const taken = (await run(`return window.__taken`)).flat();
      eq(taken, [file], 'paths taken from the queue');
    } finally {
      await run(`window.webkit.messageHandlers.pw.postMessage = window.__nativePost`);
    }
    eq(await run(`return ${PW}.invoke('plugin:fs|read_text_file', { path: arguments[0] })`, file), 'opened');
  });

  await test('launch at login: the commands write and remove the autostart entry', async () => {
    await run(`await ${PW}.invoke('plugin:autostart|enable')`);
    const text = fs.readFileSync(autostartFile, 'utf8');
    ok(text.startsWith('[Desktop Entry]\nType=Application\n'), text);
    ok(text.includes(`\nExec=${fs.realpathSync(binary)}\n`), text);
    eq(await run(`return ${PW}.invoke('plugin:autostart|is_enabled')`), true);
    await run(`await ${PW}.invoke('plugin:autostart|disable')`);
    ok(!fs.existsSync(autostartFile), 'entry removed');
    eq(await run(`return ${PW}.invoke('plugin:autostart|is_enabled')`), false);
  });

  await test('launch at login from the tray item turns on and off', async () => {
    await run(`window.__login = []; await ${PW}.listen('launch-at-login-changed', (e) => window.__login.push(e.payload));`);
    await run(`await ${PW}.invoke('test_tray_activate', { id: 'login' })`);
    await until(() => fs.existsSync(autostartFile), 'the autostart entry');
    await until(() => run(`return window.__login.length === 1`), 'the change event');
    eq((await run(`return ${PW}.invoke('test_tray_state')`)).login, true, 'mark');
    await run(`await ${PW}.invoke('test_tray_activate', { id: 'login' })`);
    await until(() => !fs.existsSync(autostartFile), 'the entry to go');
    await until(() => run(`return window.__login.length === 2`), 'the second change event');
    eq(await run(`return window.__login`), [true, false]);
  });

  await test('launch at login with a read-only config folder: the mark reverts and the reason is printed', async () => {
    const dir = path.dirname(autostartFile);
    fs.rmSync(dir, { recursive: true, force: true });
    // Root writes through permission bits, so a file in the folder's place stands in.
    const asRoot = process.getuid && process.getuid() === 0;
    if (asRoot) fs.writeFileSync(dir, 'not a folder');
    else fs.chmodSync(path.join(home, '.config'), 0o500);
    try {
      await run(`window.__login = []`);
      await run(`await ${PW}.invoke('test_tray_activate', { id: 'login' })`);
      await until(() => appLog().includes('[plexiwander] login item not changed: '), 'the printed line');
      eq((await run(`return ${PW}.invoke('test_tray_state')`)).login, false, 'mark after the failure');
      // Events come in the order they were sent: one sent now arrives after any change event.
      await run(`window.__after = false; await ${PW}.listen('e2e://after-login', () => { window.__after = true; });
        await ${PW}.invoke('test_emit', { event: 'e2e://after-login', payload: null });`);
      await until(() => run(`return window.__after`), 'the event sent after the failure');
      eq(await run(`return window.__login`), [], 'no change event');
      ok(!fs.existsSync(autostartFile), 'no entry');
    } finally {
      if (asRoot) fs.rmSync(dir, { force: true });
      else fs.chmodSync(path.join(home, '.config'), 0o700);
    }
  });

  await test('files: raw-body writes and reads inside the scope, refusals outside it', async () => {
    const docs = path.join(home, 'Documents');
    const r = await run(`${err}
      const [docs, home] = arguments;
      const dir = docs + '/work folder/deep';
      await ${PW}.invoke('plugin:fs|mkdir', { path: dir, options: { recursive: true } });
      const bytes = new Uint8Array(300).map((_, i) => i % 256);
      await ${PW}.invoke('plugin:fs|write_file', bytes, { headers: { path: encodeURIComponent(dir + '/b.bin') } });
      const back = await ${PW}.invoke('plugin:fs|read_file', { path: dir + '/b.bin' });
      return {
        same: back.length === 300 && back.every((b, i) => b === i % 256),
        text: await ${PW}.invoke('plugin:fs|read_text_file', { path: docs + '/probe.html' }),
        exists: await ${PW}.invoke('plugin:fs|exists', { path: dir + '/none' }),
        traversal: await err(${PW}.invoke('plugin:fs|read_file', { path: docs + '/../.ssh/x' })),
        link: await err(${PW}.invoke('plugin:fs|read_text_file', { path: docs + '/link.txt' })),
        relative: await err(${PW}.invoke('plugin:fs|read_file', { path: 'Documents/in.bin' })),
        home: await err(${PW}.invoke('plugin:fs|read_dir', { path: home })),
        root: await err(${PW}.invoke('plugin:fs|read_dir', { path: '/' })),
        writeOut: await err(${PW}.invoke('plugin:fs|write_file', bytes, { headers: { path: encodeURIComponent(home + '/.ssh/new') } })),
        remove: await err(${PW}.invoke('plugin:fs|remove', { path: dir, options: { recursive: true } })),
      };`, docs, home);
    eq(r.same, true, 'bytes back');
    ok(r.text.includes('<title>probe</title>'), 'text read');
    eq(r.exists, false, 'exists');
    for (const k of ['traversal', 'link', 'home', 'root', 'writeOut'])
      ok(/not allowed by the file scope/.test(r[k]), `${k}: ${r[k]}`);
    ok(/must be absolute/.test(r.relative), `relative: ${r.relative}`);
    ok(/not allowed on window "main"/.test(r.remove), `remove: ${r.remove}`);
    ok(!fs.existsSync(path.join(home, '.ssh', 'new')), 'nothing written outside');
  });

  await test('paths: the download, temporary and resource folders', async () => {
    const r = await run(`return {
      download: await ${PW}.invoke('plugin:path|resolve_directory', { directory: 'Download' }),
      temp: await ${PW}.invoke('plugin:path|resolve_directory', { directory: 'Temp' }),
      licenses: await ${PW}.invoke('plugin:path|resolve_directory', { directory: 'Resource', path: 'licenses' }),
      joined: await ${PW}.invoke('plugin:path|join', { paths: ['/a', 'b/', '../c.png'] }),
      private: await ${PW}.invoke('test_private_temp'),
    }`);
    eq(r.download, path.join(home, 'Downloads'));
    eq(r.temp, r.private, 'Temp is the private temporary folder');
    ok(r.licenses.endsWith('/resources/licenses'), r.licenses);
    eq(r.joined, '/a/c.png');
  });

  await test('windows: set_size acts on the calling window (fixed-size too) and its resize event reaches it', async () => {
    const r = await run(`
      const sizes = [];
      const un = await ${PW}.listen('pw://resize', (e) => sizes.push(e.payload), { target: { kind: 'Window', label: 'main' } });
      await ${PW}.invoke('plugin:window|set_size', { value: { Logical: { width: 1300, height: 700 } } });
      await ${PW}.invoke('plugin:window|center');
      for (let i = 0; i < 200 && !sizes.some((s) => s.width === 1300); i++) await new Promise((r) => setTimeout(r, 100));
      un();
      return { sizes, fullscreen: await ${PW}.invoke('plugin:window|is_fullscreen') };`);
    ok(r.sizes.some((s) => s.width === 1300 && s.height === 700), `resize events: ${JSON.stringify(r.sizes)}`);
    eq(r.fullscreen, false);
  });
}
