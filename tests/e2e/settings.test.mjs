// The settings screen on the real executable: a screenshot shortcut recorded
// in the page is bound by the global-shortcut layer (and one another program
// holds is reported as taken), and the Convert wheel switch turns the drag
// monitor off and on, seen through a drag made on the X display by another
// program (XTest for the button and Shift, the drag selection for the files).
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { buildDir, handleFor, run, screenshot, session, sleep, startApp, stopApp, until } from './harness.mjs';

const PW = 'window.__PW__';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const fakeDesktop = path.join(buildDir, 'pw_fake_desktop');
const settingsFile = (h) => path.join(h, '.local', 'share', 'com.plexiwander.app', 'settings.json');

function freshHome(settings) {
  const h = fs.mkdtempSync(path.join(os.tmpdir(), 'pw-e2e-settings-'));
  for (const d of ['tmp', '.config', 'run', 'Pictures', path.join('.local', 'share', 'com.plexiwander.app')])
    fs.mkdirSync(path.join(h, d), { recursive: true, mode: 0o700 });
  fs.writeFileSync(settingsFile(h), JSON.stringify(settings));
  return h;
}

async function find(css) {
  try {
    return (await session('POST', '/element', { using: 'css selector', value: css }))[ELEMENT];
  } catch {
    return null;
  }
}
const click = async (css, what) => session('POST', `/element/${await until(() => find(css), what, 15000)}/click`, {});

// Runs the other program until it prints "ready"; resolves with a wait for its end.
function other(args) {
  return new Promise((resolve, reject) => {
    const child = spawn(fakeDesktop, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => (err += d));
    const ended = new Promise((done) => child.on('exit', (code) => done(code)));
    child.stdout.on('data', (d) => String(d).includes('ready') && resolve({ ended, child }));
    child.on('exit', (code) => reject(new Error(`${path.basename(fakeDesktop)} ${args[0]} ended with ${code} before it was ready: ${err}`)));
  });
}

const wheelVisible = () => run(`return ${PW}.invoke('test_window_state', { label: 'quickdrop' })`).then((s) => s.visible === true);

// One drag with Shift held, far from the main window; answers whether the wheel showed. A drag that
// should show the wheel is held until it does (a busy machine shows it late); one that should not, for
// 2.5 s, long past the moment the wheel would have shown.
async function dragWithShift(file, { expected }) {
  const { ended, child } = await other(['drag', '60', '1000', expected ? '0' : '2500', file]);
  let shown = false;
  const end = Date.now() + (expected ? 20000 : 2000);
  while (!shown && Date.now() < end) {
    shown = await wheelVisible();
    if (!shown) await sleep(100);
  }
  if (shown) await screenshot('e2e-wheel-drag.png');
  child.stdin.end();
  await ended;
  // The unclaimed wheel hides once the button is up.
  await until(async () => !(await wheelVisible()), 'the wheel to hide after the drag', 5000);
  return shown;
}

export default async function settings({ test, eq, ok }) {
  await stopApp();
  const h = freshHome({
    welcomeComplete: true, sourceComplete: true, wheelIntroComplete: true, walkthroughComplete: true, whatsNewSeen: '1.8.0',
  });
  const picture = path.join(h, 'Pictures', 'dragged.png');
  const made = spawnSync('convert', ['-size', '24x16', 'xc:#40a060', picture]);
  if (made.status !== 0) throw new Error(`convert failed: ${made.stderr}`);
  await startApp([], { home: h, env: { XDG_RUNTIME_DIR: path.join(h, 'run'), PW_TEST_UPDATE_HOST: '' } });
  await until(() => handleFor('index.html', 1).then(() => run(`return !!${PW}`), () => false), 'the main page', 15000);
  await until(() => run(`return document.visibilityState === 'visible'`), 'main to show', 15000);
  await run(`window.location.hash = '#/settings'`);
  await until(() => find('[data-testid=screen-settings]'), 'the settings screen', 15000);

  await test('a screenshot shortcut recorded in the page is bound by the global-shortcut layer', async () => {
    const bound = () => run(`return ${PW}.invoke('test_global_shortcuts')`);
    eq(await bound(), [], 'nothing bound at first');
    await click('nav[aria-label="Settings sections"] button:nth-child(2)', 'the Shortcuts section');
    await click('button[aria-label="Record shortcut for Capture an area"]', 'the area recorder');
    await until(() => find('button[aria-pressed=true]'), 'the recorder to listen');
    // Typed by WebDriver as the user would: Control+Alt+7.
    await session('POST', '/actions', {
      actions: [{ type: 'key', id: 'keys', actions: [
        { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: '\uE00A' }, { type: 'keyDown', value: '7' },
        { type: 'keyUp', value: '7' }, { type: 'keyUp', value: '\uE00A' }, { type: 'keyUp', value: '\uE009' },
      ] }],
    });
    await session('DELETE', '/actions');
    await until(() => find('button[aria-label="Capture an area: Ctrl Alt 7. Click to change"]'), 'the recorded shortcut on screen');
    await until(async () => (await bound()).includes('<Control><Alt>7'), 'Control+Alt+7 to be bound');
    eq(await bound(), ['<Control><Alt>7'], 'bound after recording');
    const stored = await run(`const rid = await ${PW}.invoke('plugin:store|load', { path: 'settings.json', options: { defaults: {}, autoSave: true } });
      return (await ${PW}.invoke('plugin:store|get', { rid, key: 'screenshotShortcuts' }))[0];`);
    eq(stored, { area: 'Control+Alt+Digit7', window: '', screen: '' }, 'stored');

    // A combination another program holds is reported as taken and not bound.
    const { ended, child } = await other(['grab', '8', 'ca', '15000']);
    try {
      await click('button[aria-label="Record shortcut for Capture a window"]', 'the window recorder');
      await until(() => find('button[aria-pressed=true]'), 'the recorder to listen');
      await session('POST', '/actions', {
        actions: [{ type: 'key', id: 'keys', actions: [
          { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: '\uE00A' }, { type: 'keyDown', value: '8' },
          { type: 'keyUp', value: '8' }, { type: 'keyUp', value: '\uE00A' }, { type: 'keyUp', value: '\uE009' },
        ] }],
      });
      await session('DELETE', '/actions');
      await until(() => run(`return document.body.innerText.includes('Another app is using this shortcut. Try a different one.')`), 'the taken shortcut to be reported');
      const border = await run(`const f = document.querySelector('[data-testid="recorder-Capture a window"] .pw-recorder__field');
        const probe = document.createElement('span');
        probe.style.color = 'var(--destructive)';
        document.body.append(probe);
        const want = getComputedStyle(probe).color;
        probe.remove();
        return [getComputedStyle(f).borderTopColor, want];`);
      eq(border[0], border[1], "the taken recorder's border is the destructive colour");
      eq(await bound(), ['<Control><Alt>7'], 'the taken one is not bound, the other stays');
      await screenshot('e2e-settings-shortcut-taken.png');
    } finally {
      child.kill('SIGTERM');
      await ended;
    }
  });

  await test('the Convert wheel switch turns the drag monitor off and on', async () => {
    await click('nav[aria-label="Settings sections"] button:nth-child(1)', 'the General section');
    const wheelSwitch = 'button[role=switch][aria-label="Convert wheel"]';
    await until(() => find(wheelSwitch), 'the Convert wheel switch');
    const checked = () => run(`return document.querySelector(${JSON.stringify(wheelSwitch)}).getAttribute('aria-checked')`);
    eq(await checked(), 'true', 'on at first');
    ok(await dragWithShift(picture, { expected: true }), 'a drag with Shift shows the wheel while it is on');

    await click(wheelSwitch, 'the switch');
    await until(async () => (await checked()) === 'false', 'the switch to turn off');
    await until(async () => (await run(`return ${PW}.invoke('test_tray_state')`)).wheel === false, 'the tray item to follow');
    ok(!(await dragWithShift(picture, { expected: false })), 'no wheel while it is off');

    await click(wheelSwitch, 'the switch');
    await until(async () => (await checked()) === 'true', 'the switch to turn on');
    // The switch shows its state at once; the back end hears of it a moment later, as when it went off.
    await until(async () => (await run(`return ${PW}.invoke('test_tray_state')`)).wheel === true, 'the tray item to follow');
    ok(await dragWithShift(picture, { expected: true }), 'the wheel shows again once it is back on');
    await until(() => {
      try {
        return JSON.parse(fs.readFileSync(settingsFile(h), 'utf8')).quickDropEnabled === true;
      } catch {
        return false;
      }
    }, 'the choice saved in settings.json', 10000);
  });

  await test('"Show licences" names the licences folder of the build, with every shipped component', async () => {
    const folder = await run(`return ${PW}.invoke('plugin:path|resolve_directory', { directory: 'Resource', path: 'licenses' })`);
    eq(fs.realpathSync(folder), fs.realpathSync(path.join(buildDir, 'resources', 'licenses')), 'the folder');
    const index = fs.readFileSync(path.join(folder, 'index.txt'), 'utf8');
    for (const name of ['react ', 'pdf-lib ', '@sentry/browser ', '@expo-google-fonts/roboto ', 'katex ', 'Noto Serif ', '@imgly/background-removal-data '])
      ok(index.split('\n').some((l) => l.startsWith(name)), `the index lists ${name.trim()}`);
    // Opening it is not refused by the file scope (the folder is the application's own, outside the
    // user's folders); without a file manager on the test display the launch itself may still fail.
    const opened = await run(`try { await ${PW}.invoke('open_file', { path: arguments[0] }); return 'opened'; } catch (e) { return String(e); }`, folder);
    ok(opened === 'opened' || opened.startsWith('failed to open file'), `open_file answered: ${opened}`);
    for (const [, file] of index.matchAll(/\(([^()]+\.txt)\)$/gm))
      ok(fs.statSync(path.join(folder, file)).size > 200, `${file} holds its texts`);
  });

  await stopApp();
  fs.rmSync(h, { recursive: true, force: true });
}
