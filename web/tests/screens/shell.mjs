// Screen tests of the main window's frame: the top-right cluster, the feedback button, the error screen
// and What's new, registered by run.mjs.
import { join } from 'node:path';

export default function register({ test, context, base, fakeBridge, outDir, assert }) {
  const DONE = { welcomeComplete: true, sourceComplete: true, wheelIntroComplete: true, walkthroughComplete: true, whatsNewSeen: '1.8.0' };

  async function open({ settings = {}, handlers = {}, path = '/' } = {}) {
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e.message));
    page.consoleErrors = [];
    page.on('console', (m) => m.type() === 'error' && page.consoleErrors.push(m.text()));
    await page.route('https://plexiwander.app/**', (route) => route.abort());
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify({ settings: { ...DONE, ...settings }, handlers })})`);
    await page.goto(`${base}/index.html${path === '/' ? '' : '#' + path}`);
    return page;
  }
  const calls = (page, cmd) => page.evaluate((c) => window.__fake.callsOf(c).map((x) => x.args), cmd);

  test('shell: the top-right cluster reads install indicator, update button, Settings; feedback sits in the corner', async () => {
    const page = await open({ handlers: { check_all_tools: [{ name: 'pandoc', available: false, version: null, source: 'none', canInstall: true, canUninstall: false }] } });
    await page.getByTestId('screen-home').waitFor();
    // An install that never ends keeps the indicator on screen.
    await page.evaluate(() => {
      const inner = window.webkit.messageHandlers.pw.postMessage;
      window.webkit.messageHandlers.pw.postMessage = (msg) => (msg.cmd === 'install_tool' ? new Promise(() => {}) : inner(msg));
    });
    await page.goto(`${base}/index.html#/settings`);
    await page.getByRole('button', { name: 'Tools' }).click();
    await page.getByTestId('tool-row-pandoc').getByRole('button', { name: 'Install' }).click();
    await page.getByRole('link', { name: 'Back' }).click();
    await page.getByTestId('screen-home').waitFor();
    const indicator = page.getByTestId('install-indicator');
    const update = page.getByRole('button', { name: 'Check for updates' });
    const settings = page.getByRole('link', { name: 'Settings', exact: true });
    const boxes = [];
    for (const el of [indicator, update, settings]) boxes.push(await el.boundingBox());
    assert(boxes[0].x < boxes[1].x && boxes[1].x < boxes[2].x, `order left to right: ${boxes.map((b) => Math.round(b.x))}`);
    assert(boxes.every((b) => b.width === 32 && b.height === 32), `32 px buttons: ${boxes.map((b) => `${b.width}x${b.height}`)}`);
    assert(Math.round(1440 - (boxes[2].x + boxes[2].width)) === 20, `20 px from the right: ${boxes[2].x}`);
    assert((await settings.getAttribute('aria-keyshortcuts')) === 'Control+,', 'the settings shortcut is announced');

    const feedback = page.getByRole('button', { name: 'Send feedback' });
    const fb = await feedback.boundingBox();
    assert(fb.width === 40 && fb.height === 40, `feedback button ${fb.width}x${fb.height}`);
    assert(Math.round(1440 - fb.x - fb.width) === 16 && Math.round(900 - fb.y - fb.height) === 16, `feedback 16 px from the corner: ${fb.x},${fb.y}`);
    assert((await feedback.evaluate((el) => getComputedStyle(el).borderRadius)) === '50%', 'round');
    await page.screenshot({ path: join(outDir, 'shell-top-right.png') });
    // This build has no error-reporting address, so feedback goes as a mail message.
    await feedback.click();
    await page.waitForFunction(() => window.__fake.callsOf('plugin:shell|open').length > 0);
    const [mail] = await calls(page, 'plugin:shell|open');
    assert(mail.path.startsWith('mailto:') && mail.path.includes('subject=Plexiwander%20feedback'), `feedback link ${mail.path}`);
    assert(page.errors.length === 0, `page errors: ${page.errors}`);
    await page.close();
  });

  test('shell: a screen that breaks shows the error screen, which reopens the converter', async () => {
    // A hand-edited settings file whose watched folders are not texts breaks the settings screen.
    const page = await open({ settings: { renameWatchEnabled: true, renameWatchFolders: [{ path: 'Pictures' }] }, path: '/settings' });
    const screen = page.getByRole('alert').filter({ hasText: 'This screen stopped working' });
    await screen.waitFor();
    await screen.getByText('Your files are untouched - nothing was converted, moved or deleted. Reopening the converter usually clears it.').waitFor();
    await screen.getByText('Technical details').click();
    const details = await screen.locator('pre').textContent();
    assert(/React error #31|Objects are not valid as a React child/.test(details), `the error message is behind the disclosure: ${details}`);
    assert(page.consoleErrors.some((t) => t.startsWith('Unhandled error:')), `console: ${page.consoleErrors}`);
    await page.screenshot({ path: join(outDir, 'shell-error-screen.png') });
    await screen.getByRole('button', { name: 'Tell me what happened' }).click();
    await page.waitForFunction(() => window.__fake.callsOf('plugin:shell|open').some((c) => c.args.path.startsWith('mailto:')));
    await page.evaluate(() => (window.location.hash = '#/'));
    await screen.getByRole('button', { name: 'Reopen the converter' }).click();
    await page.getByTestId('screen-home').waitFor();
    await page.close();
  });

  test("shell: What's new shows its picture, and its button opens the transcription tool", async () => {
    const page = await open({
      settings: { whatsNewSeen: '1.7.0' },
      handlers: { transcribe_status: { available: true, locales: ['en-US'], current: 'en-US' } },
    });
    const dialog = page.getByRole('dialog', { name: 'Turn any recording into text, right on your computer' });
    const hero = dialog.locator('img.pw-whatsnew__hero');
    await hero.waitFor();
    await page.waitForFunction(() => document.querySelector('img.pw-whatsnew__hero')?.complete);
    const size = await hero.evaluate((img) => [img.naturalWidth, img.naturalHeight, img.getAttribute('src')]);
    assert(size[0] === 1280 && size[1] === 720 && size[2] === '/whats-new/transcribe.jpg', `hero ${size}`);
    const box = await hero.boundingBox();
    assert(Math.abs(box.width / box.height - 16 / 9) < 0.02, `16:9 on screen: ${box.width}x${box.height}`);
    await page.screenshot({ path: join(outDir, 'whats-new-picture.png') });
    await dialog.getByRole('button', { name: 'Transcribe a recording' }).click();
    await dialog.waitFor({ state: 'detached' });
    // The open-tool request runs "Transcribe audio": a one-file dialog for audio.
    await page.waitForFunction(() => window.__fake.callsOf('plugin:dialog|open').length > 0);
    const [dialogCall] = await calls(page, 'plugin:dialog|open');
    assert(dialogCall.options.multiple === false && dialogCall.options.filters[0].name === 'Audio', `dialog ${JSON.stringify(dialogCall)}`);
    await page.close();
  });
}
