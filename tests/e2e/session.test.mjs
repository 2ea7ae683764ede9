// The desktop session on the real executable: the page's dark style reaches
// the native window and WebKit's prefers-color-scheme, and under a Wayland
// session (faked with XDG_SESSION_TYPE; GTK still draws on the X server)
// the features that need X11 stay off and the page says so.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { handleFor, outDir, run, startApp, stopApp, until } from './harness.mjs';

const PW = 'window.__PW__';

function freshHome(settings) {
  const h = fs.mkdtempSync(path.join(os.tmpdir(), 'pw-e2e-session-'));
  for (const d of ['tmp', '.config', 'run', 'Pictures', path.join('.local', 'share', 'com.plexiwander.app')])
    fs.mkdirSync(path.join(h, d), { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(h, '.local', 'share', 'com.plexiwander.app', 'settings.json'), JSON.stringify(settings));
  return h;
}

async function start(env) {
  const h = freshHome({ welcomeComplete: true, setupComplete: true, wheelIntroComplete: true,
    screenshotShortcuts: { area: 'Control+Shift+Digit4' } });
  await startApp([], { home: h, env: { XDG_RUNTIME_DIR: path.join(h, 'run'), PW_TEST_UPDATE_HOST: '', ...env } });
  await until(() => handleFor('index.html', 1).then(() => run(`return !!${PW}`), () => false), 'the main page', 20000);
}

export default async function session({ test, eq, ok }) {
  await stopApp();  // whichever instance an earlier suite left

  await start({ XDG_SESSION_TYPE: 'x11' });
  await test('the page\'s theme reaches the native window and prefers-color-scheme', async () => {
    const r = await run(`
      const err = async (p) => { try { await p; return 'resolved'; } catch (e) { return String(e); } };
      const dark = () => matchMedia('(prefers-color-scheme: dark)').matches;
      // The page hears of a new theme from GTK a moment after the call: wait (at most 20 s) for it.
      const settle = async (want) => { for (let i = 0; i < 400 && dark() !== want; i++) await new Promise((r) => setTimeout(r, 50)); };
      const out = { session: window.__PW_INTERNALS__.session, before: [await ${PW}.invoke('plugin:window|theme'), dark()] };
      await ${PW}.invoke('plugin:window|set_theme', { value: 'dark' });
      await settle(true);
      out.dark = [await ${PW}.invoke('plugin:window|theme'), dark()];
      await ${PW}.invoke('plugin:window|set_theme', { value: null });
      await settle(false);
      out.system = [await ${PW}.invoke('plugin:window|theme'), dark()];
      out.bad = await err(${PW}.invoke('plugin:window|set_theme', { value: 'purple' }));
      return out;`);
    eq(r.session, 'x11', 'session');
    // Xvfb's desktop has no portal and a light theme.
    eq(r.before, ['light', false], 'before');
    eq(r.dark, ['dark', true], 'after set_theme dark');
    eq(r.system, ['light', false], 'after set_theme null');
    ok(/unknown theme "purple"/.test(r.bad), `bad value: ${r.bad}`);
  });
  await stopApp();

  await start({ XDG_SESSION_TYPE: 'wayland' });
  await test('in a Wayland session the wheel and global shortcuts stay off and the page says so', async () => {
    const log = fs.readFileSync(path.join(outDir, 'plexiwander.log'), 'utf8');
    ok(log.includes('drag monitor off'), 'the drag monitor was not started');
    const r = await run(`
      const out = { session: window.__PW_INTERNALS__.session };
      out.failed = await ${PW}.invoke('screenshot_shortcuts_apply');
      location.hash = '#/settings';
      for (let i = 0; i < 400 && !document.querySelector('[data-testid=screen-settings]'); i++) await new Promise((r) => setTimeout(r, 50));
      [...document.querySelectorAll('nav button')].find((b) => b.textContent.trim() === 'Shortcuts').click();
      for (let i = 0; i < 400 && !document.body.textContent.includes('Open the convert wheel'); i++) await new Promise((r) => setTimeout(r, 50));
      out.note = document.body.textContent.includes('The convert wheel needs an X11 session.');
      return out;`);
    eq(r.session, 'wayland', 'session');
    eq(r.failed, ['area'], 'the saved shortcut could not be registered');
    ok(r.note, 'the Shortcuts section says the wheel needs X11');
  });
  await stopApp();
}
