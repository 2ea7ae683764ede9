// Screen tests of the converter home's first-run marks, registered by run.mjs.
import { join } from 'node:path';
import { programmableBridge } from './programmable.mjs';

const programmable = programmableBridge('__walk', { pending: null });

export default function register({ test, context, base, fakeBridge, outDir, assert }) {
  const ONBOARDED = { welcomeComplete: true, sourceComplete: true, wheelIntroComplete: true, whatsNewSeen: '1.8.0' };

  async function open(settings = {}) {
    const page = await context.newPage();
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify({ settings: { ...ONBOARDED, ...settings } })})`);
    await page.addInitScript(programmable);
    // Every stage the mark shows, with the page's own time: a busy machine can poll past the 3.5 s tune stage.
    await page.addInitScript(() => {
      window.__stages = [];
      const record = () => {
        const el = document.querySelector('[data-testid=walkthrough-mark]');
        const stage = el?.getAttribute('data-stage') ?? null;
        const last = window.__stages[window.__stages.length - 1];
        if (!last || last.stage !== stage) window.__stages.push({ stage, text: el?.textContent ?? null, at: performance.now() });
      };
      new MutationObserver(record).observe(document, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['data-stage'] });
    });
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
  const stageWasShown = (page, stage) => page.waitForFunction((s) => window.__stages.some((e) => e.stage === s), stage);
  const shown = (page, stage, after = -1) => page.evaluate(([s, t]) => window.__stages.find((e) => e.stage === s && e.at > t) ?? null, [stage, after]);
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

    await page.getByTestId('output-picker').getByRole('button', { name: 'JPG' }).click();
    await stageWasShown(page, 'tune');
    if ((await mark(page).getAttribute('data-stage')) === 'tune') await page.screenshot({ path: join(outDir, 'walkthrough-tune.png') });
    await page.getByTestId('options-card').waitFor();
    await stageIs(page, 'convert');
    const tune = await shown(page, 'tune');
    assert(tune.text === 'Tweak the output', `tune mark text (${tune.text})`);
    const waited = (await shown(page, 'convert', tune.at)).at - tune.at;
    assert(waited > 3400 && waited < 6000, `the tune mark stayed about 3.5 s (${Math.round(waited)} ms)`);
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
    await page.waitForTimeout(200);
    assert((await mark(page).count()) === 0, 'no mark after the first success');
    await page.close();

    const again = await open({ walkthroughComplete: true });
    await again.getByTestId('drop-zone').waitFor();
    await again.waitForTimeout(200);
    assert((await mark(again).count()) === 0, 'a completed walkthrough shows no mark');
    await again.close();
  });

  test('walkthrough: a failed conversion shows no mark and leaves the walkthrough open', async () => {
    const page = await open();
    await drop(page, '/home/u/cat.png');
    await page.getByTestId('output-picker').getByRole('button', { name: 'PNG' }).click();
    await stageWasShown(page, 'tune');
    await page.getByTestId('primary-button').click();
    await page.waitForFunction(() => window.__walk.pending);
    await page.evaluate(() => window.__walk.pending.rej('conversion failed: broken input'));
    await page.getByTestId('failure-card').waitFor();
    assert((await mark(page).count()) === 0, 'no mark beside a failure');
    assert(!(await page.evaluate(() => window.__fake.stores['settings.json'].walkthroughComplete)), 'a failure does not complete it');
    await page.close();
  });
}
