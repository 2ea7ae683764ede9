// Screen tests of updates, What's new and the review prompt, registered by run.mjs.
import { join } from 'node:path';

// Runs after the fake bridge: install_update keeps running and hands its channel id to the test.
const holdInstall = `(() => {
  const inner = window.webkit.messageHandlers.pw.postMessage;
  window.__install = { channel: null };
  window.webkit.messageHandlers.pw.postMessage = (msg) => {
    if (msg.cmd !== 'install_update') return inner(msg);
    window.__fake.calls.push(msg);
    window.__install.channel = Number(String(msg.args.onEvent).split(':')[1]);
    return new Promise(() => {});
  };
})()`;

export default function register({ test, context, base, fakeBridge, outDir, assert }) {
  const DONE = { welcomeComplete: true, sourceComplete: true, wheelIntroComplete: true, walkthroughComplete: true, whatsNewSeen: '1.8.0' };
  const OFFER = { version: '1.9.0', currentVersion: '1.8.0', notes: 'Faster PDF merging\nand smaller fixes', pubDate: null };

  async function open({ settings = {}, handlers = {}, changelog = null } = {}) {
    const page = await context.newPage();
    // The maker's site is never reached from tests.
    await page.route('https://plexiwander.app/**', (route) =>
      changelog && route.request().url().endsWith('/changelog.json')
        ? route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(changelog) })
        : route.abort(),
    );
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify({ settings: { ...DONE, ...settings }, handlers })})`);
    await page.addInitScript(holdInstall);
    await page.goto(`${base}/index.html`);
    await page.getByTestId('screen-home').waitFor();
    return page;
  }

  test('updates: an offered version shows the banner with its notes, or its featured entry', async () => {
    const page = await open({ handlers: { check_for_update: OFFER } });
    const banner = page.getByTestId('update-banner');
    await banner.getByText('Update available').waitFor();
    await banner.getByText('Plexiwander 1.9.0: Faster PDF merging.').waitFor();
    assert(await banner.getByRole('button', { name: 'Install' }).isVisible(), 'Install offered');
    await page.screenshot({ path: join(outDir, 'update-available.png') });
    await banner.getByRole('button', { name: 'Dismiss' }).click();
    await banner.waitFor({ state: 'detached' });
    await page.close();

    const featured = await open({
      handlers: { check_for_update: OFFER },
      changelog: [
        { version: '1.9.0', featured: true, title: 'Batch PDF merging' },
        { version: '2.0.0', featured: true, title: 'Not offered yet' },
      ],
    });
    await featured.getByTestId('update-banner').getByText('New in 1.9.0: Batch PDF merging').waitFor();
    await featured.getByRole('button', { name: 'Update to get it' }).waitFor();
    await featured.close();
  });

  test('updates: install shows progress from the channel, then the relaunch note', async () => {
    const page = await open({ handlers: { check_for_update: OFFER } });
    const banner = page.getByTestId('update-banner');
    await banner.getByRole('button', { name: 'Install' }).click();
    await banner.getByText('Downloading Plexiwander 1.9.0').waitFor();
    await page.waitForFunction(() => window.__install.channel !== null);
    const send = (index, message) => page.evaluate(([i, m]) => window.__fake.channel(window.__install.channel, i, m), [index, message]);
    const mb = 1024 * 1024;
    await send(0, { event: 'started', data: { contentLength: 4 * mb } });
    await send(1, { event: 'progress', data: { chunkLength: mb } });
    await banner.getByText('1.0 MB / 4.0 MB').waitFor();
    const width = await page.getByTestId('update-bar').evaluate((el) => el.style.width);
    assert(width === '25%', `bar at ${width}`);
    await page.screenshot({ path: join(outDir, 'update-downloading.png') });
    await send(2, { event: 'progress', data: { chunkLength: 3 * mb } });
    await banner.getByText('4.0 MB / 4.0 MB').waitFor();
    await send(3, { event: 'finished' });
    await banner.getByText('Installing 1.9.0').waitFor();
    await banner.getByText('Plexiwander will relaunch automatically.').waitFor();
    await page.close();
  });

  test('updates: a visible check with nothing newer says so', async () => {
    const page = await open({ handlers: { check_for_update: null } });
    await page.getByRole('button', { name: 'Check for updates' }).click();
    const banner = page.getByTestId('update-banner');
    await banner.getByText('Already up to date').waitFor();
    await banner.getByText('You’re on Plexiwander 1.8.0.').waitFor();
    await page.screenshot({ path: join(outDir, 'update-up-to-date.png') });
    await page.close();
  });

  test('review: "open-review" opens the panel at the platform step; reviewing is remembered', async () => {
    const page = await open();
    await page.evaluate(() => window.__fake.emit('open-review', null));
    const panel = page.getByRole('region', { name: 'Review Plexiwander' });
    await panel.getByText('Do you have a Product Hunt account?').waitFor();
    assert((await panel.getAttribute('data-review-ask')) === 'platform', 'platform step');
    await page.screenshot({ path: join(outDir, 'review-platform.png') });
    await panel.getByRole('button', { name: 'Yes, review on Product Hunt' }).click();
    await page.waitForFunction(() => window.__fake.stores['settings.json'].reviewAsk?.done === true);
    const opened = await page.evaluate(() => window.__fake.callsOf('plugin:shell|open').map((c) => c.args.path));
    assert(opened.length === 1 && opened[0].startsWith('https://'), `opened ${opened}`);
    await page.close();
  });

  test("what's new: shown once after an update, then marked seen", async () => {
    const page = await open({
      settings: { whatsNewSeen: '1.7.0' },
      handlers: { transcribe_status: { available: true, locales: ['en-US'], current: 'en-US' } },
    });
    const dialog = page.getByRole('dialog', { name: 'Turn any recording into text, right on your computer' });
    await dialog.getByText('New in 1.8.0').waitFor();
    assert((await dialog.locator('li').count()) === 3, 'three bullets');
    await page.screenshot({ path: join(outDir, 'whats-new.png') });
    // On the smallest main window every control is on screen without scrolling.
    await page.setViewportSize({ width: 1180, height: 620 });
    for (const name of ['Close', 'See everything new', 'Transcribe a recording']) {
      const box = await dialog.getByRole('button', { name }).boundingBox();
      assert(box && box.y >= 0 && box.y + box.height <= 620, `${name} on screen: ${JSON.stringify(box)}`);
      const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('button')?.textContent ?? '', [box.x + box.width / 2, box.y + box.height / 2]);
      assert(name === 'Close' || hit.includes(name), `${name} can be clicked where it shows (${hit})`);
    }
    await page.screenshot({ path: join(outDir, 'whats-new-small.png') });
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.waitForFunction(() => window.__fake.stores['settings.json'].whatsNewSeen === '1.8.0');
    await page.close();
  });
}
