// axe-core on every screen of the page, in the engine the suite runs: no serious or critical
// violation. Registered by run.mjs; the counts of each screen go to axe.json beside the screenshots.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const DONE = { welcomeComplete: true, sourceComplete: true, wheelIntroComplete: true, walkthroughComplete: true, whatsNewSeen: '1.8.0' };
const IMAGE_OUTS = ['jpg', 'webp', 'png', 'pdf', 'gif', 'heic', 'tiff', 'bmp'];
const TOOLS = ['ffmpeg', 'magick', 'pandoc', 'soffice', 'gs', 'qpdf', 'ebook-convert', 'tesseract'].map((name, i) => ({
  name, available: i % 2 === 0, version: i % 2 === 0 ? '1.0' : null, source: i % 2 === 0 ? 'managed' : 'none', canInstall: i % 2 === 1, canUninstall: i % 2 === 0,
}));
const HANDLERS = {
  check_all_tools: TOOLS,
  check_tool_updates: [],
  get_package_manager: { kind: 'apt', displayName: 'APT', installUrl: null },
  finder_rename_setup: { showAllExtensions: true, extensionWarning: false },
  'plugin:path|resolve_directory': '/tmp',
  get_output_formats: IMAGE_OUTS,
  expand_paths: ['/home/u/cat.png'],
  detect_format: { format: 'png', size: 123456 },
};

const drop = (page, paths) => page.evaluate((p) => window.__fake.emit('pw://drag-drop', { type: 'drop', paths: p, position: { x: 10, y: 10 } }), paths);
const settingsSection = (name) => async (page) => {
  await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name }).click();
  await page.getByRole('heading', { name, level: 2 }).waitFor();
};

// Each screen: the window it is shown in, the settings it starts from, where it goes and what it waits for.
const SCREENS = [
  { name: 'welcome', settings: {}, size: { width: 760, height: 640 }, ready: 'screen-welcome' },
  { name: 'wheel introduction', settings: { welcomeComplete: true, sourceComplete: false }, size: { width: 760, height: 640 }, ready: 'screen-wheel' },
  { name: 'converter, empty', ready: 'layout-empty' },
  { name: 'converter, one file', ready: 'layout-empty', then: async (page) => {
    await drop(page, ['/home/u/cat.png']);
    await page.getByTestId('layout-single').waitFor();
  } },
  { name: 'converter, a batch', ready: 'layout-empty', then: async (page) => {
    await page.evaluate(() => window.__fake.set('expand_paths', ['/home/u/cat.png', '/home/u/dog.png']));
    await drop(page, ['/home/u/cat.png', '/home/u/dog.png']);
    await page.getByTestId('layout-batch').waitFor();
  } },
  { name: 'command palette', ready: 'screen-home', then: async (page) => {
    await page.waitForFunction(() => window.__fake.callsOf('startup_ready').length > 0);
    await page.keyboard.press('Control+k');
    await page.getByRole('dialog', { name: 'Find a tool or command' }).waitFor();
  } },
  { name: "what's new", settings: { ...DONE, whatsNewSeen: '1.0.0' }, ready: 'whats-new',
    handlers: { transcribe_status: { available: true, locales: ['en-US'], current: 'en-US' } } },
  ...['General', 'Shortcuts', 'Tools', 'Privacy', 'About'].map((section) => ({
    name: `settings, ${section}`, path: '/settings', ready: 'screen-settings', then: settingsSection(section),
  })),
  { name: 'convert wheel', label: 'quickdrop', size: { width: 440, height: 440 }, ready: 'screen-quickdrop', then: async (page) => {
    await page.evaluate((outputs) => window.__fake.emit('quickdrop://show', { paths: ['/home/u/a.png'], format: 'png', formats: ['png'], outputs, tools: false }), IMAGE_OUTS);
    await page.getByTestId('wheel').waitFor();
  } },
  { name: 'convert wheel, a card', label: 'quickdrop', size: { width: 440, height: 440 }, ready: 'screen-quickdrop', then: async (page) => {
    await page.evaluate(() => window.__fake.emit('rename://stage', { kind: 'done', outputPath: '/home/u/a.webp', count: 1, folder: '/home/u', replaced: false }));
    await page.locator('.pw-wheel-card').waitFor();
  } },
];

export default function register({ test, context, base, fakeBridge, outDir, assert }) {
  const counts = {};
  for (const screen of SCREENS) {
    test(`accessibility: axe finds no serious or critical violation on ${screen.name}`, async () => {
      const page = await context.newPage();
      if (screen.size) await page.setViewportSize(screen.size);
      const config = { label: screen.label, settings: screen.settings ?? DONE, handlers: { ...HANDLERS, ...screen.handlers } };
      await page.addInitScript(`(${fakeBridge})(${JSON.stringify(config)})`);
      await page.addInitScript(AXE);
      await page.goto(`${base}/index.html${screen.path ? '#' + screen.path : ''}`);
      await page.getByTestId(screen.ready).waitFor({ state: screen.label === 'quickdrop' ? 'attached' : 'visible' });
      if (screen.then) await screen.then(page);
      const violations = await page.evaluate(async () => {
        // Colours are judged as they end, not half way through a fade.
        for (const a of document.getAnimations()) {
          try {
            a.finish();
          } catch {
            // an endless animation (a spinner) has no end to jump to
          }
        }
        const result = await window.axe.run(document, { resultTypes: ['violations'] });
        return result.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => `${n.target.join(' ')} ${n.html.slice(0, 120)}`) }));
      });
      const tally = { critical: 0, serious: 0, moderate: 0, minor: 0 };
      for (const v of violations) tally[v.impact] += v.nodes.length;
      counts[screen.name] = { ...tally, rules: Object.fromEntries(violations.map((v) => [v.id, v.nodes.length])) };
      writeFileSync(join(outDir, 'axe.json'), JSON.stringify(counts, null, 2) + '\n');
      const grave = violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
      assert(!grave.length, grave.map((v) => `${v.impact} ${v.id} on ${v.nodes.length} nodes: ${v.nodes.slice(0, 4).join(', ')}`).join('; '));
      await page.close();
    });
  }
}
