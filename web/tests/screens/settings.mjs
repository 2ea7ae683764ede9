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
    await page.getByTestId('update-row').getByText('Version 1.8.0 for Linux.').waitFor();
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

  test('settings: the Convert wheel switch stores the choice, tells the back end, and follows the tray', async () => {
    const page = await open();
    const wheel = page.getByRole('switch', { name: 'Convert wheel' });
    assert((await wheel.getAttribute('aria-checked')) === 'true', 'on by default');
    await page.getByText('Tap Shift while dragging a file anywhere and drop it on the wheel to convert it in place').waitFor();
    await wheel.click();
    await page.waitForFunction(() => window.__fake.stores['settings.json'].quickDropEnabled === false);
    assert(JSON.stringify(await fakeArgs(page, 'quickdrop_set_enabled')) === '[{"enabled":false}]', 'the back end is told');
    // The tray turns it back on: the switch follows without writing anything.
    const writes = (await fakeArgs(page, 'plugin:store|set')).length;
    await page.evaluate(() => window.__fake.emit('quickdrop-enabled-changed', true));
    await page.waitForFunction(() => document.querySelector('[role=switch][aria-label="Convert wheel"]')?.getAttribute('aria-checked') === 'true');
    assert((await fakeArgs(page, 'plugin:store|set')).length === writes, 'a mirrored change writes nothing');
    await page.close();
  });

  test('settings: Appearance switches the page and the native window theme', async () => {
    const page = await open('/settings', { theme: 'dark' });
    await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
    await page.waitForFunction(() => window.__fake.callsOf('plugin:window|set_theme').length > 0);
    const group = page.getByRole('radiogroup', { name: 'Appearance' });
    await group.getByRole('radio', { name: 'Light' }).click();
    await page.waitForFunction(() => !document.documentElement.classList.contains('dark'));
    await group.getByRole('radio', { name: 'System' }).click();
    await page.waitForFunction(() => window.__fake.callsOf('plugin:window|set_theme').length >= 3);
    const sent = (await fakeArgs(page, 'plugin:window|set_theme')).map((a) => a.value);
    assert(JSON.stringify(sent.slice(-3)) === '["dark","light",null]', `native themes ${JSON.stringify(sent)}`);
    // A refused native call changes nothing on the page.
    await page.evaluate(() => (window.__set.handlers['plugin:window|set_theme'] = () => Promise.reject('not allowed')));
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
    await group.getByRole('radio', { name: 'Light' }).click();
    await page.waitForFunction(() => !document.documentElement.classList.contains('dark'));
    assert(page.errors.length === 0, `page errors: ${page.errors}`);
    await page.close();
  });

  test('settings: a recorded screenshot shortcut is stored, clears its duplicate and is applied; a taken one is marked', async () => {
    const page = await open('/settings', { screenshotShortcuts: { area: 'Control+Shift+Digit5', window: '', screen: '' } });
    await page.getByRole('button', { name: 'Shortcuts' }).click();
    await page.evaluate(() => {
      window.__set.applyAnswer = [];
      window.__set.handlers.screenshot_shortcuts_apply = () => window.__set.applyAnswer;
    });
    await page.getByRole('button', { name: 'Capture an area: Ctrl Shift 5. Click to change' }).waitFor();
    const record = page.getByRole('button', { name: 'Record shortcut for Capture a window' });
    await record.click();
    await page.getByText('Type the shortcut').waitFor();
    assert((await fakeArgs(page, 'screenshot_shortcuts_suspend')).length === 1, 'recording suspends the shortcuts');
    // Shift and a letter is no shortcut: still listening.
    await page.keyboard.press('Shift+KeyA');
    await page.getByText('Type the shortcut').waitFor();
    await page.evaluate(() => (window.__set.applyAnswer = ['window']));
    await page.keyboard.down('Control');
    await page.keyboard.down('Shift');
    await page.keyboard.press('Digit5');
    await page.keyboard.up('Shift');
    await page.keyboard.up('Control');
    await page.waitForFunction(() => window.__fake.stores['settings.json'].screenshotShortcuts?.window === 'Control+Shift+Digit5');
    assert(JSON.stringify(await stored(page, 'screenshotShortcuts')) === '{"area":"","window":"Control+Shift+Digit5","screen":""}', 'the duplicate was cleared');
    await page.waitForFunction(() => window.__fake.callsOf('screenshot_shortcuts_apply').length === 2);
    const row = page.getByTestId('recorder-Capture a window');
    await page.getByText('Another app is using this shortcut. Try a different one.').waitFor();
    const border = await row.locator('.pw-recorder__field').evaluate((el) => getComputedStyle(el).borderColor);
    const destructive = await page.evaluate(() => {
      const probe = document.createElement('span');
      probe.style.color = 'var(--destructive)';
      document.body.append(probe);
      const c = getComputedStyle(probe).color;
      probe.remove();
      return c;
    });
    assert(border === destructive, `failed border ${border} vs ${destructive}`);
    await page.screenshot({ path: join(outDir, 'settings-shortcut-failed.png') });

    // Backspace while recording clears; Escape stops without a change.
    await page.evaluate(() => (window.__set.applyAnswer = []));
    await page.getByRole('button', { name: 'Capture a window: Ctrl Shift 5. Click to change' }).click();
    await page.keyboard.press('Backspace');
    await page.waitForFunction(() => window.__fake.stores['settings.json'].screenshotShortcuts?.window === '');
    await page.getByText('Another app is using this shortcut. Try a different one.').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Record shortcut for Capture the whole screen' }).click();
    await page.keyboard.press('F5');
    await page.getByRole('button', { name: 'Capture the whole screen: F5. Click to change' }).click();
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Capture the whole screen: F5. Click to change' }).waitFor();
    await page.getByRole('button', { name: 'Clear the Capture the whole screen shortcut' }).click();
    await page.waitForFunction(() => window.__fake.stores['settings.json'].screenshotShortcuts?.screen === '');
    await page.getByRole('button', { name: 'Open Keyboard Shortcuts' }).click();
    await page.waitForFunction(() => window.__fake.callsOf('screenshot_open_keyboard_settings').length === 1);
    assert(page.errors.length === 0, `page errors: ${page.errors}`);
    await page.close();
  });

  test('settings: in a Wayland session a recorded shortcut that cannot register says why', async () => {
    const page = await open('/settings', {}, 'wayland');
    await page.evaluate(() => (window.__set.handlers.screenshot_shortcuts_apply = () => ['area']));
    await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Shortcuts' }).click();
    await page.getByRole('button', { name: 'Record shortcut for Capture an area' }).click();
    await page.keyboard.press('F6');
    await page.getByText('Global shortcuts need an X11 session. In this Wayland session, take screenshots from the tray instead.').waitFor();
    assert((await page.getByText('Another app is using this shortcut.', { exact: false }).count()) === 0, 'no other app is blamed');
    await page.close();
  });

  test('settings: the update row follows a check, the download and the restart', async () => {
    const page = await open('/settings');
    // The start-up check finds nothing; only the visible check below is offered the new version.
    await page.waitForFunction(() => window.__fake.callsOf('check_for_update').length > 0);
    await page.evaluate(() => {
      window.__set.handlers.check_for_update = () => ({ version: '1.9.0', notes: 'Faster', pubDate: null });
      window.__set.handlers.install_update = ({ onEvent }) => {
        window.__set.channel = Number(String(onEvent).split(':')[1]);
        return new Promise(() => {});
      };
    });
    await page.getByRole('button', { name: 'About' }).click();
    const rowText = page.getByTestId('update-row');
    await rowText.getByText('Version 1.8.0 for Linux.').waitFor();
    await page.getByRole('button', { name: 'Check for Updates', exact: true }).click();
    await rowText.getByText('Version 1.9.0 is available.').waitFor();
    await page.getByRole('button', { name: 'Update to v1.9.0' }).click();
    await rowText.getByText('Downloading version 1.9.0...').waitFor();
    assert(await page.getByRole('button', { name: 'Downloading...' }).isDisabled(), 'no second download');
    await page.waitForFunction(() => typeof window.__set.channel === 'number');
    const send = (i, m) => page.evaluate(([i, m]) => window.__fake.channel(window.__set.channel, i, m), [i, m]);
    await send(0, { event: 'started', data: { contentLength: 1000 } });
    await send(1, { event: 'progress', data: { chunkLength: 426 } });
    await rowText.getByText('Downloading version 1.9.0... 43%').waitFor();
    await send(2, { event: 'finished' });
    await rowText.getByText('Update downloaded. Restart to finish.').waitFor();
    await page.screenshot({ path: join(outDir, 'settings-update-ready.png') });
    await page.getByRole('button', { name: 'Restart to Update' }).click();
    await page.waitForFunction(() => window.__fake.callsOf('plugin:process|restart').length === 1);
    await page.close();
  });

  test('settings: Show licences opens the shipped licences folder', async () => {
    const page = await open('/settings');
    await page.evaluate(() => (window.__set.handlers['plugin:path|resolve_directory'] = ({ directory, path }) => `/opt/plexiwander/resources/${directory}/${path}`));
    await page.getByRole('button', { name: 'About' }).click();
    await page.getByRole('button', { name: 'Show licences' }).click();
    await page.waitForFunction(() => window.__fake.callsOf('open_file').length === 1);
    assert(JSON.stringify(await fakeArgs(page, 'plugin:path|resolve_directory')) === '[{"directory":"Resource","path":"licenses"}]', 'the resource folder "licenses"');
    assert((await fakeArgs(page, 'open_file'))[0].path === '/opt/plexiwander/resources/Resource/licenses', 'opened');
    await page.close();
  });

  test('settings: an install on a system that is not Debian 12 or newer says so, muted, and ends the queue', async () => {
    const page = await open('/settings');
    await page.evaluate(() => (window.__set.handlers.install_tool = () => Promise.reject('SETUP_OLD_MACOS:')));
    await page.getByRole('button', { name: 'Tools' }).click();
    await page.getByRole('button', { name: 'Install All' }).click();
    const text = page.getByTestId('tool-row-pandoc').getByText("Plexiwander installs tools on Debian 12 or newer and systems based on Debian. Install them with your system's package manager instead.");
    await text.waitFor();
    assert((await text.getAttribute('class')).includes('is-guidance'), 'shown in the muted colour');
    assert((await fakeArgs(page, 'install_tool')).length === 1, 'the waiting tools leave the queue');
    await page.screenshot({ path: join(outDir, 'settings-tools-old-system.png') });
    await page.close();
  });
}
