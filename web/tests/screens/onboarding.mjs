// Screen tests of the two onboarding steps, registered by run.mjs.
import { join } from 'node:path';

export default function register({ test, context, base, fakeBridge, outDir, assert }) {
  async function open(config) {
    const page = await context.newPage();
    await page.setViewportSize({ width: 760, height: 640 });
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify(config)})`);
    await page.goto(`${base}/index.html`);
    page.errors = errors;
    return page;
  }
  const stored = (page) => page.evaluate(() => window.__fake.stores['settings.json']);
  const calls = (page, cmd) => page.evaluate((c) => window.__fake.callsOf(c).map((x) => x.args), cmd);
  const hash = (page) => new URL(page.url()).hash;

  test('onboarding: a fresh store opens step 1 with the source picker', async () => {
    const page = await open({ settings: {} });
    const step = page.getByTestId('screen-welcome');
    await step.waitFor();
    assert(hash(page) === '#/welcome', `hash ${hash(page)}`);
    await step.getByRole('img', { name: 'Step 1 of 2' }).waitFor();
    const group = page.getByRole('radiogroup', { name: 'Where did you hear about Plexiwander?' });
    assert((await group.getByRole('radio').count()) === 12, 'one button per source');
    const cont = page.getByRole('button', { name: 'Continue' });
    assert(await cont.isDisabled(), 'Continue waits for a choice');
    await group.getByRole('radio', { name: 'Reddit' }).click();
    await page.keyboard.press('ArrowLeft');
    const product = group.getByRole('radio', { name: 'Product Hunt' });
    assert((await product.getAttribute('aria-checked')) === 'true', 'arrow keys move the choice');
    assert(await product.evaluate((el) => el === document.activeElement), 'and the focus');
    assert(!(await cont.isDisabled()), 'a choice enables Continue');
    await group.getByRole('radio', { name: 'Somewhere else' }).click();
    const detail = page.getByRole('textbox', { name: 'Tell me where you heard about Plexiwander' });
    assert(await detail.evaluate((el) => el === document.activeElement), 'the detail field takes the focus');
    await page.screenshot({ path: join(outDir, 'onboarding-welcome-other.png') });
    await page.close();
  });

  test('onboarding: both steps end on the converter home with the marks written', async () => {
    const page = await open({ settings: {} });
    await page.getByTestId('screen-welcome').waitFor();
    await page.getByRole('radio', { name: 'Somewhere else' }).click();
    await page.keyboard.type('  a podcast  ');
    await page.keyboard.press('Enter');
    await page.getByTestId('screen-wheel').waitFor();
    let s = await stored(page);
    assert(s.attributionSource === 'other' && s.attributionDetail === 'a podcast', `answer ${JSON.stringify(s)}`);
    assert(s.welcomeComplete === true && s.sourceComplete === true, 'step 1 marks');
    await page.screenshot({ path: join(outDir, 'onboarding-wheel-try.png') });
    // The first wheel opening moves on to "found"; a second one changes nothing.
    await page.evaluate(() => window.__fake.emit('quickdrop://show', {}));
    await page.getByRole('heading', { name: 'The wheel is yours' }).waitFor();
    await page.getByRole('button', { name: 'One more thing' }).click();
    await page.getByRole('heading', { name: 'Rename a file to convert it' }).waitFor();
    await page.screenshot({ path: join(outDir, 'onboarding-wheel-rename.png') });
    await page.getByRole('button', { name: 'Not now' }).click();
    await page.getByTestId('screen-home').waitFor();
    assert(['', '#/'].includes(hash(page)), `hash ${hash(page)}`);
    s = await stored(page);
    assert(s.wheelIntroComplete === true, 'step 2 mark');
    assert(!('renameWatchEnabled' in s), 'nothing watched without a folder');
    await page.waitForFunction(() => window.__fake.callsOf('set_onboarding_window').some((c) => c.args.active === false));
    assert(page.errors.length === 0, page.errors.join('; '));
    await page.close();
  });

  test('onboarding: in a Wayland session the wheel step says why it cannot wait for the wheel', async () => {
    const page = await open({ session: 'wayland', settings: { welcomeComplete: true, sourceComplete: false } });
    await page.getByTestId('screen-wheel').waitFor();
    const note = page.getByRole('note');
    await note.waitFor();
    assert((await note.textContent()).startsWith('The convert wheel needs an X11 session.'), await note.textContent());
    assert((await page.getByText('I will wait.').count()) === 0, 'no waiting for a wheel that cannot open');
    await page.screenshot({ path: join(outDir, 'onboarding-wheel-wayland.png') });
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByRole('heading', { name: 'Rename a file to convert it' }).waitFor();
    assert(page.errors.length === 0, page.errors.join('; '));
    await page.close();
  });

  test('onboarding: a watched folder replaces the list and applies the watcher', async () => {
    const page = await open({
      settings: { welcomeComplete: true, sourceComplete: false, renameWatchFolders: ['/home/u/Old'] },
      handlers: {
        'plugin:dialog|open': '/home/u/Photos',
        finder_rename_setup: { showAllExtensions: true, extensionWarning: false },
      },
    });
    await page.getByTestId('screen-wheel').waitFor();
    await page.getByRole('button', { name: 'Skip for now' }).click();
    await page.getByRole('button', { name: 'Watch a folder' }).click();
    await page.getByText('Watching Photos').waitFor();
    await page.getByRole('status').getByText('Rename a file in Photos to try it.').waitFor();
    await page.waitForFunction(() => window.__fake.callsOf('rename_watch_apply').length === 1);
    const s = await stored(page);
    assert(s.renameWatchEnabled === true, 'watching on');
    assert(JSON.stringify(s.renameWatchFolders) === '["/home/u/Photos"]', `folders ${JSON.stringify(s.renameWatchFolders)}`);
    const dialog = (await calls(page, 'plugin:dialog|open'))[0];
    assert(dialog.options.directory === true && dialog.options.multiple === false, 'one folder asked for');
    await page.screenshot({ path: join(outDir, 'onboarding-wheel-watching.png') });
    await page.getByRole('button', { name: 'Start converting' }).click();
    await page.getByTestId('screen-home').waitFor();
    assert((await stored(page)).wheelIntroComplete === true, 'step 2 mark');
    await page.close();
  });

  test('onboarding: a cancelled dialog stays put; an unready file manager offers the set-up', async () => {
    const page = await open({
      settings: { welcomeComplete: true },
      handlers: { 'plugin:dialog|open': null, finder_rename_setup: { showAllExtensions: false, extensionWarning: true } },
    });
    await page.getByTestId('screen-wheel').waitFor();
    await page.getByRole('button', { name: 'Skip for now' }).click();
    await page.getByRole('button', { name: 'Watch a folder' }).click();
    // The fake answers at once, so the page has taken the cancel in by the time the call shows.
    await page.waitForFunction(() => window.__fake.callsOf('plugin:dialog|open').length === 1);
    assert(await page.getByRole('button', { name: 'Watch a folder' }).isVisible(), 'still asking for a folder');
    assert((await calls(page, 'rename_watch_apply')).length === 0, 'nothing applied');
    await page.evaluate(() => window.__fake.set('plugin:dialog|open', '/home/u/Inbox/'));
    await page.evaluate(() => window.__fake.set('finder_apply_rename_setup', { showAllExtensions: true, extensionWarning: false }));
    await page.getByRole('button', { name: 'Watch a folder' }).click();
    await page.getByText('Watching Inbox').waitFor();
    await page.getByRole('status').getByText(/^Last step:/).waitFor();
    await page.getByRole('button', { name: 'Set up file manager' }).click();
    await page.getByRole('button', { name: 'Start converting' }).waitFor();
    assert((await calls(page, 'finder_apply_rename_setup')).length === 1, 'set-up applied once');
    await page.close();
  });

  test('onboarding: with reduced motion both pictures stand still on their telling frame', async () => {
    const page = await open({ settings: { welcomeComplete: true, reduceMotion: true } });
    await page.getByTestId('screen-wheel').waitFor();
    await page.waitForFunction(() => document.documentElement.getAttribute('data-reduce-motion') === 'true');
    const still = await page.evaluate(() => {
      const css = (sel) => getComputedStyle(document.querySelector(sel));
      const brand = getComputedStyle(document.documentElement).getPropertyValue('--brand').trim();
      const png = css('.ob-wheel__slot--png').fill;
      const probe = document.createElement('i');
      probe.style.color = brand;
      document.body.append(probe);
      const brandRgb = getComputedStyle(probe).color;
      probe.remove();
      return { png, brandRgb, wheel: css('.ob-wheel-wrap').opacity, card: css('.ob-converting').opacity, file: css('.ob-dragged').transform };
    });
    assert(still.png === still.brandRgb, `PNG slot lit: ${still.png} vs ${still.brandRgb}`);
    assert(still.wheel === '1' && still.card === '0', `wheel ${still.wheel}, card ${still.card}`);
    assert(still.file === 'matrix(1, 0, 0, 1, 334, 52)', `file on the PNG slot: ${still.file}`);
    await page.screenshot({ path: join(outDir, 'onboarding-wheel-still.png') });
    await page.evaluate(() => window.__fake.emit('quickdrop://show', {}));
    await page.getByRole('heading', { name: 'The wheel is yours' }).waitFor();
    await page.screenshot({ path: join(outDir, 'onboarding-wheel-found.png') });
    await page.getByRole('button', { name: 'One more thing' }).click();
    await page.waitForTimeout(1600);
    assert((await page.getByTestId('rename-name').textContent()) === 'photo.heic', 'nothing typed');
    assert((await page.locator('.ob-caret').count()) === 0, 'no caret');
    assert(await page.getByRole('cell', { name: 'photo.jpg' }).isVisible(), 'the converted row is open');
    await page.close();
  });
}
