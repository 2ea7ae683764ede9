// Screen tests of the settings screen and the tool installs, registered by run.mjs.
import { join } from 'node:path';
import { programmableBridge } from './programmable.mjs';

const programmable = programmableBridge('__set', { pending: {} });

const tool = (name, available, version = null) => ({ name, available, version, source: available ? 'managed' : 'none', canInstall: !available, canUninstall: available });
const TOOLS = [
  tool('ffmpeg', true, '5.1'),
  tool('magick', true, 'ImageMagick 7.1.1-47 Q16-HDRI'),
  tool('pandoc', false),
  tool('soffice', false),
  tool('gs', true, '10.00.0'),
  tool('qpdf', true, '11.3'),
  tool('ebook-convert', false),
  tool('tesseract', true, '5.3'),
];

export default function register({ test, context, base, fakeBridge, outDir, assert }) {
  const DONE = { welcomeComplete: true, sourceComplete: true, wheelIntroComplete: true, walkthroughComplete: true };

  async function open(path = '/settings', settings = {}, session = 'x11') {
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e.message));
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify({ session, settings: { ...DONE, ...settings } })})`);
    await page.addInitScript(programmable);
    await page.addInitScript(`window.__tools = ${JSON.stringify(TOOLS)}`);
    await page.addInitScript(() => {
      const h = window.__set.handlers;
      h.check_all_tools = () => window.__tools;
      h.check_tool_updates = () => [];
      h.get_package_manager = () => ({ kind: 'apt', displayName: 'APT', installUrl: null });
      h.finder_rename_setup = () => ({ showAllExtensions: true, extensionWarning: false });
      h.install_tool = ({ toolName }) => new Promise((res, rej) => (window.__set.pending[toolName] = { res, rej }));
    });
    await page.goto(`${base}/index.html#${path}`);
    return page;
  }

  const fakeArgs = (page, cmd) => page.evaluate((c) => window.__fake.callsOf(c).map((x) => x.args), cmd);
  const stored = (page, key) => page.evaluate((k) => window.__fake.stores['settings.json'][k], key);
  const finishInstall = (page, name) =>
    page.evaluate((n) => {
      window.__tools = window.__tools.map((t) => (t.name === n ? { ...t, available: true, version: '1.0', canInstall: false, canUninstall: true } : t));
      window.__set.pending[n].res(null);
    }, name);

  test('settings: every section renders under its heading', async () => {
    const page = await open();
    await page.getByTestId('screen-settings').waitFor();
    const nav = page.getByRole('navigation', { name: 'Settings sections' });
    assert((await nav.getByRole('button', { name: 'General' }).getAttribute('aria-current')) === 'page', 'General opens first');
    await page.getByRole('switch', { name: 'Auto-overwrite' }).waitFor();
    await page.screenshot({ path: join(outDir, 'settings-general.png') });
    const expected = { Shortcuts: 'Find a tool or command', Tools: 'Markdown and LaTeX', Privacy: 'Crash reports', About: 'Third-party licences' };
    for (const [section, text] of Object.entries(expected)) {
      await nav.getByRole('button', { name: section }).click();
      await page.getByRole('heading', { name: section, level: 2 }).waitFor();
      await page.getByText(text, { exact: true }).first().waitFor();
      await page.screenshot({ path: join(outDir, `settings-${section.toLowerCase()}.png`) });
    }
    await page.getByTestId('updates-section').getByText('Plexiwander 1.8.0').waitFor();
    assert(page.errors.length === 0, `page errors: ${page.errors}`);
    await page.close();
  });

  test('settings: the convert wheel keys say when the session cannot open the wheel', async () => {
    for (const session of ['x11', 'wayland']) {
      const page = await open('/settings', {}, session);
      await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Shortcuts' }).click();
      await page.getByText('Open the convert wheel', { exact: true }).waitFor();
      const notes = await page.getByText('The convert wheel needs an X11 session.', { exact: false }).count();
      assert(notes === (session === 'wayland' ? 1 : 0), `${session}: ${notes} notes`);
      if (session === 'wayland') await page.screenshot({ path: join(outDir, 'settings-shortcuts-wayland.png') });
      assert(page.errors.length === 0, `page errors: ${page.errors}`);
      await page.close();
    }
  });

  test('settings: switches and choices write the store', async () => {
    const page = await open('/settings', { renameWatchFolders: ['/home/u/Pictures'] });
    const overwrite = page.getByRole('switch', { name: 'Auto-overwrite' });
    await overwrite.click();
    await page.waitForFunction(() => window.__fake.stores['settings.json'].autoOverwrite === true);
    assert((await overwrite.getAttribute('aria-checked')) === 'true', 'the switch shows the new value');
    await page.getByRole('radiogroup', { name: 'Appearance' }).getByRole('radio', { name: 'Dark' }).click();
    await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
    assert((await stored(page, 'theme')) === 'dark', 'theme stored');
    // Rename to convert shows its folders and asks the back end to re-read them.
    assert((await page.getByText('/home/u/Pictures').count()) === 0, 'folders hidden while off');
    await page.getByRole('switch', { name: 'Rename to convert' }).click();
    await page.getByText('/home/u/Pictures').waitFor();
    await page.getByText('File manager is set up: extensions show and change without a prompt.').waitFor();
    await page.waitForFunction(() => window.__fake.callsOf('rename_watch_apply').length === 1);
    assert((await stored(page, 'renameWatchEnabled')) === true, 'rename watch stored');
    await page.screenshot({ path: join(outDir, 'settings-rename-on.png') });
    await page.getByRole('switch', { name: 'Rename to convert' }).click();
    await page.getByText('/home/u/Pictures').waitFor({ state: 'detached' });
    assert(JSON.stringify(await stored(page, 'renameWatchFolders')) === '["/home/u/Pictures"]', 'folders kept when turned off');
    // The Privacy section's switch and the cache button.
    await page.getByRole('button', { name: 'Privacy' }).click();
    await page.getByRole('switch', { name: 'Crash reports' }).click();
    await page.waitForFunction(() => window.__fake.stores['settings.json'].telemetryEnabled === true);
    await page.evaluate(() => window.__fake.set('clear_conversion_cache', 4));
    await page.getByRole('button', { name: 'Clear', exact: true }).click();
    await page.getByText('Cache cleared.').waitFor();
    await page.evaluate(() => window.__fake.set('clear_conversion_cache', 0));
    await page.getByRole('button', { name: 'Clear', exact: true }).click();
    await page.getByText('Nothing to clear.').waitFor();
    await page.close();
  });

  test('settings: the Tools section installs one tool at a time with live progress and the indicator', async () => {
    const page = await open('/');
    await page.getByTestId('screen-home').waitFor();
    assert((await page.getByTestId('install-indicator').count()) === 0, 'no indicator while nothing installs');
    await page.goto(`${base}/index.html#/settings`);
    await page.getByRole('button', { name: 'Tools' }).click();
    const row = (name) => page.getByTestId(`tool-row-${name}`);
    await row('magick').getByText('v7.1.1-47').waitFor();
    for (const name of ['pandoc', 'soffice', 'ebook-convert']) await row(name).getByRole('button', { name: 'Install' }).waitFor();
    assert((await row('ffmpeg').count()) === 0 && (await row('qpdf').count()) === 0, 'bundled tools are not listed');
    await page.getByRole('button', { name: 'Install All' }).waitFor();

    await row('soffice').getByRole('button', { name: 'Install' }).click();
    const indicator = page.getByTestId('install-indicator');
    await indicator.waitFor();
    assert((await indicator.getAttribute('aria-label')) === 'Installing Office documents', `label: ${await indicator.getAttribute('aria-label')}`);
    await row('soffice').getByText('Starting...').waitFor();
    await row('soffice').getByText('A big one-time download, so it takes a few minutes.', { exact: false }).waitFor();
    await row('pandoc').getByRole('button', { name: 'Install' }).click();
    await row('pandoc').getByText('Waiting…').waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid=install-indicator]')?.getAttribute('aria-label') === 'Installing Office documents (+1)');
    await page.evaluate(() => window.__fake.emit('install-progress', { tool: 'soffice', stage: 'installing', progress: 42.4, message: 'Downloading' }));
    await row('soffice').getByText('Downloading 42%').waitFor();
    const offset = await indicator.locator('circle').nth(1).getAttribute('stroke-dashoffset');
    assert(Math.abs(Number(offset) - 2 * Math.PI * 6 * (1 - 0.424)) < 0.01, `ring offset ${offset}`);
    await page.screenshot({ path: join(outDir, 'settings-tools-installing.png') });
    const installsSent = () => page.evaluate(() => window.__fake.callsOf('install_tool').map((c) => c.args.toolName));
    assert(JSON.stringify(await installsSent()) === '["soffice"]', `one install at a time: ${await installsSent()}`);

    await finishInstall(page, 'soffice');
    await row('pandoc').getByText('Starting...').waitFor();
    assert((await row('soffice').getByRole('button', { name: 'Install' }).count()) === 0, 'soffice installed');
    await row('soffice').getByRole('button', { name: 'Office documents actions' }).waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid=install-indicator]')?.getAttribute('aria-label') === 'Installing Markdown and LaTeX');
    // The indicator leads back to the Tools section from another one.
    await page.getByRole('button', { name: 'General' }).click();
    // Keyboard, since the update button that App.tsx floats beside the cluster covers this slot for now.
    await indicator.focus();
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Tools', level: 2 }).waitFor();
    await finishInstall(page, 'pandoc');
    await indicator.waitFor({ state: 'detached' });
    await row('pandoc').getByText('v1.0').waitFor();
    assert((await page.getByRole('button', { name: 'Install All' }).count()) === 0, 'one missing tool: no "Install All"');
    await page.screenshot({ path: join(outDir, 'settings-tools-done.png') });
    // Removing asks first, then reloads the list.
    await page.evaluate(() => {
      window.__fake.set('plugin:dialog|message', 'Uninstall');
      window.__set.handlers.uninstall_tool = ({ toolName }) => {
        window.__tools = window.__tools.map((t) => (t.name === toolName ? { ...t, available: false, canInstall: true, canUninstall: false } : t));
        return null;
      };
    });
    await row('gs').getByRole('button', { name: 'PDF compression actions' }).click();
    await page.getByRole('menuitem', { name: 'Uninstall' }).click();
    await row('gs').getByRole('button', { name: 'Install' }).waitFor();
    const asked = await fakeArgs(page, 'plugin:dialog|message');
    assert(asked.length === 1 && asked[0].title === 'Uninstall PDF compression' && asked[0].message === 'Uninstall PDF compression?', `asked ${JSON.stringify(asked)}`);
    assert(page.errors.length === 0, `page errors: ${page.errors}`);
    await page.close();
  });

  test('settings: a failed file-manager check lists both steps to do; applying makes it ready', async () => {
    const page = await open('/settings', { renameWatchEnabled: true });
    await page.evaluate(() => {
      window.__set.handlers.finder_rename_setup = () => Promise.reject('no file manager');
      window.__set.handlers.finder_apply_rename_setup = () => ({ showAllExtensions: true, extensionWarning: false });
    });
    await page.getByRole('switch', { name: 'Rename to convert' }).waitFor();
    // The first fetch may have answered before the handler changed; focus asks again.
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    const card = page.getByRole('region', { name: 'Set up the file manager for rename to convert' });
    await card.waitFor();
    assert((await card.getByText('To do', { exact: true }).count()) === 2, 'both steps to do');
    await page.screenshot({ path: join(outDir, 'settings-file-manager.png') });
    await card.getByRole('button', { name: 'Change these for me' }).click();
    await page.getByText('File manager is set up: extensions show and change without a prompt.').waitFor();
    assert((await fakeArgs(page, 'finder_apply_rename_setup')).length === 1, 'applied once');
    assert(page.errors.length === 0, `page errors: ${page.errors}`);
    await page.close();
  });
}
