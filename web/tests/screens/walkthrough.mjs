// Screen tests of the converter home's first-run marks, registered by run.mjs.
import { join } from 'node:path';
import { fakeClock } from './fakeClock.mjs';
import { programmableBridge } from './programmable.mjs';

const programmable = programmableBridge('__walk', { pending: null });

export default function register({ test, context, base, fakeBridge, outDir, assert }) {
  const ONBOARDED = { welcomeComplete: true, sourceComplete: true, wheelIntroComplete: true, whatsNewSeen: '1.8.0' };

  async function open(settings = {}) {
    const page = await context.newPage();
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify({ settings: { ...ONBOARDED, ...settings } })})`);
    await page.addInitScript(programmable);
    // The tune mark's timer waits on a clock the test moves, so a busy machine cannot stretch its 3.5 s.
    await page.addInitScript(fakeClock(3000, { date: true }));
    await page.addInitScript(() => {
      const h = window.__walk.handlers;
      h.expand_paths = ({ paths }) => paths;
      h.get_output_formats = ({ inputFormat }) => ({ png: ['jpg', 'png', 'webp'], xyz: [] })[inputFormat] ?? [];
      h.detect_format = ({ path }) => ({ format: path.split('.').pop(), size: 4096 });
      h['plugin:path|resolve_directory'] = () => '/tmp';
      h['plugin:fs|read_file'] = () => [1, 2, 3, 4];
      h.convert_file = () => new Promise((res, rej) => (window.__walk.pending = { res, rej }));
    });
    await page.goto(`${base}/index.html`);
    await page.getByTestId('screen-home').waitFor();
    return page;
  }
  const mark = (page) => page.getByTestId('walkthrough-mark');
  const stageIs = (page, stage) =>
    page.waitForFunction((s) => document.querySelector('[data-testid=walkthrough-mark]')?.getAttribute('data-stage') === s, stage);
  const heldTimers = (page) => page.evaluate(() => window.__clock.pending());
  // Two frames and a task: the renders and effects an update started are done.
  const settled = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))));
  const drop = (page, path) => page.evaluate((p) => window.__fake.emit('pw://drag-drop', { type: 'drop', paths: [p], position: { x: 1, y: 1 } }), path);

  test('walkthrough: marks lead from the drop zone to the format, the options and the button, then stop for good', async () => {
    const page = await open();
    await stageIs(page, 'drop');
    assert((await mark(page).textContent()) === 'Give it a try!', 'drop mark text');
    assert((await page.getByTestId('drop-zone').getByTestId('walkthrough-mark').count()) === 1, 'the drop mark sits at the drop zone');
    await page.screenshot({ path: join(outDir, 'walkthrough-drop.png') });

    await drop(page, '/home/u/cat.png');
    await stageIs(page, 'format');
    assert((await mark(page).textContent()) === 'Pick a format', 'format mark text');
    await page.screenshot({ path: join(outDir, 'walkthrough-format.png') });

    const held = await heldTimers(page);
    await page.getByTestId('output-picker').getByRole('button', { name: 'JPG' }).click();
    await stageIs(page, 'tune');
    assert((await mark(page).textContent()) === 'Tweak the output', 'tune mark text');
    await page.getByTestId('options-card').waitFor();
    await page.screenshot({ path: join(outDir, 'walkthrough-tune.png') });
    // The mark moves on after 3.5 s on the page's clock: still there at 3 s, gone by 3.5 s.
    await page.waitForFunction((n) => window.__clock.pending() > n, held);
    await page.evaluate(() => window.__clock.tick(3000));
    await settled(page);
    assert((await mark(page).getAttribute('data-stage')) === 'tune', `after 3 s the stage is ${await mark(page).getAttribute('data-stage')}`);
    await page.evaluate(() => window.__clock.tick(500));
    await stageIs(page, 'convert');
    assert((await mark(page).textContent()) === 'Hit convert', 'convert mark text');
    await page.screenshot({ path: join(outDir, 'walkthrough-convert.png') });

    // Marks never cover what they point at: the button takes the click.
    await page.getByTestId('primary-button').click();
    await page.getByText('Creating JPG').waitFor();
    assert((await mark(page).count()) === 0, 'no mark while converting');
    await page.evaluate(() => window.__walk.pending.res({ outputPath: '/home/u/cat.jpg', engine: 'vips', durationMs: 5 }));
    await page.waitForFunction(() => window.__fake.stores['settings.json'].walkthroughComplete === true);
    await page.getByTestId('primary-button').filter({ hasText: 'Convert Another' }).click();
    await page.getByTestId('layout-empty').waitFor();
    await settled(page);
    assert((await mark(page).count()) === 0, 'no mark after the first success');
    await page.close();

    const again = await open({ walkthroughComplete: true });
    await again.getByTestId('drop-zone').waitFor();
    await settled(again);
    assert((await mark(again).count()) === 0, 'a completed walkthrough shows no mark');
    await again.close();
  });

  test('walkthrough: a failed conversion shows no mark and leaves the walkthrough open', async () => {
    const page = await open();
    await drop(page, '/home/u/cat.png');
    await page.getByTestId('output-picker').getByRole('button', { name: 'PNG' }).click();
    await stageIs(page, 'tune');
    await page.getByTestId('primary-button').click();
    await page.waitForFunction(() => window.__walk.pending);
    await page.evaluate(() => window.__walk.pending.rej('conversion failed: broken input'));
    await page.getByTestId('failure-card').waitFor();
    assert((await mark(page).count()) === 0, 'no mark beside a failure');
    assert(!(await page.evaluate(() => window.__fake.stores['settings.json'].walkthroughComplete)), 'a failure does not complete it');
    await page.close();
  });
}
