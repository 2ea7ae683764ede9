// Screen tests: the built page with a fake native side, in headless Chromium (the default) or in
// WebKitGTK (PW_SCREENS_ENGINE=webkit: our framework's test host, driven by WebKitWebDriver).
import { AsyncLocalStorage } from 'node:async_hooks';
import { createServer } from 'node:http';
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { launchWebKit } from './webkit.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, '../..');
const dist = join(web, 'dist');
const engine = process.env.PW_SCREENS_ENGINE || 'chromium';
if (!['chromium', 'webkit'].includes(engine)) throw new Error(`unknown engine ${engine}`);
const buildDir = resolve(process.env.PW_BUILD_DIR || join(web, '../build'));
const outDir = join(buildDir, 'test-output/web', engine);
mkdirSync(outDir, { recursive: true });
const fakeBridge = readFileSync(join(here, "fakeBridge.js"), "utf8").trim().replace(/;$/, "");
const VIEWPORT = { width: 1440, height: 900 };

// Chromium loads the page from web/dist over HTTP; every page gets a browser context of its own.
async function launchChromium() {
  const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml', '.wasm': 'application/wasm' };
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const file = normalize(join(dist, url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname)));
    if (!file.startsWith(dist)) return res.writeHead(403).end();
    try {
      const body = readFileSync(file);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  // No name resolves, as in WebKit's runner, whose host sends every load but the loopback's to a
  // proxy port where nothing listens: a page that reaches for the maker's site gets the offline
  // answer on a networked machine too.
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
  });
  const consoleListeners = [];
  const context = {
    async newPage() {
      const own = await browser.newContext({ viewport: VIEWPORT });
      const page = await own.newPage();
      page.on('console', (msg) => consoleListeners.forEach((fn) => fn(msg)));
      page.close = () => own.close();
      return page;
    },
    on(event, fn) {
      if (event === 'console') consoleListeners.push(fn);
    },
    async close() {
      await browser.close();
      server.close();
    },
  };
  return { context, base: `http://127.0.0.1:${server.address().port}` };
}

// WebKitGTK shows the page the host embedded at build time under the application scheme.
async function launchWebKitHost() {
  const context = await launchWebKit({ hostBinary: join(buildDir, 'pw-screens-host'), logDir: outDir });
  const base = 'pw://localhost';
  const probe = await context.newPage();
  await probe.goto(`${base}/splash.html`);
  const served = await probe.evaluate(() => fetch('/index.html').then((r) => r.text()));
  await probe.close();
  const entry = (html) => /assets\/main-[^"]+\.js/.exec(html)?.[0];
  if (entry(served) !== entry(readFileSync(join(dist, 'index.html'), 'utf8')))
    throw new Error(`the host in ${buildDir} embeds another build of the page than web/dist: rebuild it (cmake --build build)`);
  return { context, base };
}

const { context, base } = engine === 'webkit' ? await launchWebKitHost() : await launchChromium();

// The test a call comes from, through its awaits: a test the run has given up on opens no more pages,
// so what is left of it cannot take the page from the tests after it.
const running = new AsyncLocalStorage();
const newPage = context.newPage.bind(context);
context.newPage = async (...args) => {
  const run = running.getStore();
  if (run?.over) throw new Error('the test has ended');
  const page = await newPage(...args);
  run?.pages.push(page);
  return page;
};

const DONE = { welcomeComplete: true, sourceComplete: true, wheelIntroComplete: true };

async function openPage(config = {}, path = '/', viewport) {
  const page = await context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(`(${fakeBridge})(${JSON.stringify(config)})`);
  await page.goto(`${base}/index.html${path === '/' ? '' : '#' + path}`);
  page.errors = errors;
  return page;
}

const fakeCalls = (page, cmd) => page.evaluate((c) => window.__fake.callsOf(c).map((x) => x.args), cmd);

function assert(cond, message) {
  if (!cond) throw new Error(message);
}

// Reads until `ok(value)` holds and returns that value: what an input changes can show a render or a
// task later (a pointer move's update renders after the release), so a check made after one waits for
// it. On timeout the error is `message(last value)`.
async function until(read, ok, message, timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await read();
    if (ok(value)) return value;
    if (Date.now() >= end) throw new Error(`${message(value)} (still after ${timeout / 1000} s)`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const tests = [];
// PW_SCREENS_ONLY=editor,wheel keeps the tests whose names start with one of them.
const only = (process.env.PW_SCREENS_ONLY || '').split(',').filter(Boolean);
const test = (name, fn) => {
  if (!only.length || only.some((o) => name.startsWith(o))) tests.push({ name, fn });
};

test('a fresh store leads "/" to the onboarding route', async () => {
  const page = await openPage({ settings: {} });
  await page.getByTestId('screen-welcome').waitFor();
  assert(new URL(page.url()).hash === '#/welcome', `hash is ${new URL(page.url()).hash}`);
  await page.screenshot({ path: join(outDir, 'onboarding-welcome.png') });
  assert((await fakeCalls(page, 'startup_ready')).length === 1, 'startup_ready sent once');
  await page.waitForFunction(() => window.__fake.callsOf('set_onboarding_window').length > 0);
  assert((await fakeCalls(page, 'set_onboarding_window'))[0].active === true, 'onboarding layout asked for');
  // Skipping step 1 goes on to step 2, which is not skipped past.
  await page.getByRole('button', { name: 'Skip' }).click();
  await page.getByTestId('screen-wheel').waitFor();
  assert(new URL(page.url()).hash === '#/wheel', `after step 1: ${page.url()}`);
  await page.close();
});

test('"/wheel" before step 1 is done redirects to "/welcome"', async () => {
  const page = await openPage({ settings: {} }, '/wheel');
  await page.getByTestId('screen-welcome').waitFor();
  await page.close();
});

test('a finished onboarding leads "/" to the converter', async () => {
  const page = await openPage({ settings: DONE }, '/welcome');
  await page.getByTestId('screen-home').waitFor();
  assert(['', '#/'].includes(new URL(page.url()).hash), `hash is ${new URL(page.url()).hash}`);
  await page.waitForFunction(() => window.__fake.callsOf('set_onboarding_window').length > 0);
  assert((await fakeCalls(page, 'set_onboarding_window')).at(-1).active === false, 'normal layout asked for');
  await page.screenshot({ path: join(outDir, 'converter-home.png') });
  await page.close();
});

test('Ctrl+K opens the palette, arrows wrap, a search filters', async () => {
  const page = await openPage({ settings: DONE });
  await page.getByTestId('screen-home').waitFor();
  // Keys reach the home's listeners once it has reported ready (the window shows only then).
  await page.waitForFunction(() => window.__fake.callsOf('startup_ready').length > 0);
  await page.keyboard.press('Control+Meta+k');
  // The palette's key listener opens it in the key event itself, so it would show by now.
  assert((await page.getByRole('dialog').count()) === 0, 'Ctrl+Super+K must not open the palette');
  await page.keyboard.press('Control+k');
  const dialog = page.getByRole('dialog', { name: 'Find a tool or command' });
  await dialog.waitFor();
  const options = dialog.getByRole('option');
  const selected = () => dialog.locator('[role=option][aria-selected=true]').getAttribute('id');
  const count = await options.count();
  assert((await selected()) === 'cmd-app/open', `first selected: ${await selected()}`);
  await page.keyboard.press('ArrowUp');
  const lastId = await options.nth(count - 1).getAttribute('id');
  assert((await selected()) === lastId, `ArrowUp wraps to the last: ${await selected()} vs ${lastId}`);
  await page.keyboard.press('ArrowDown');
  assert((await selected()) === 'cmd-app/open', 'ArrowDown wraps to the first');
  assert(!(await dialog.getByText('Transcribe audio').count()), 'tools needing transcription are hidden');
  await page.keyboard.type('pdf');
  const labels = await options.locator('.pw-palette__label').allTextContents();
  assert(JSON.stringify(labels.sort()) === JSON.stringify(['Compress PDF', 'Edit PDF text', 'Merge PDFs', 'PDF metadata', 'Read text from PDF', 'Split PDF']), `pdf filter: ${labels}`);
  await page.screenshot({ path: join(outDir, 'palette-pdf.png') });
  await page.keyboard.type('zzz');
  await dialog.getByText('Nothing matches “pdfzzz”').waitFor();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await page.close();
});

test('the rail narrows below 1300 px whatever the setting says', async () => {
  for (const [width, collapsed] of [[1299, 'true'], [1300, 'false']]) {
    const page = await openPage({ settings: { ...DONE, toolRailCollapsed: false } }, '/', { width, height: 800 });
    const rail = page.getByTestId('tool-rail');
    await rail.waitFor();
    assert((await rail.getAttribute('data-collapsed')) === collapsed, `width ${width}: collapsed ${await rail.getAttribute('data-collapsed')}`);
    const box = await rail.boundingBox();
    assert(box.width === (collapsed === 'true' ? 64 : 220), `width ${width}: rail ${box.width}px`);
    assert((await page.getByTestId('rail-toggle').isDisabled()) === (collapsed === 'true'), `toggle disabled at ${width}`);
    await page.screenshot({ path: join(outDir, `rail-${width}.png`) });
    await page.close();
  }
});

test('dark theme and the quickdrop window', async () => {
  const page = await openPage({ settings: { ...DONE, theme: 'dark' } });
  await page.getByTestId('screen-home').waitFor();
  await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
  await page.screenshot({ path: join(outDir, 'converter-home-dark.png') });
  await page.close();
  const wheel = await openPage({ label: 'quickdrop', settings: DONE });
  await wheel.getByTestId('screen-quickdrop').waitFor({ state: 'attached' });
  assert((await fakeCalls(wheel, 'startup_ready')).length === 0, 'only "main" reports ready');
  await wheel.close();
});

test('"files-opened" with a pending file asks before replacing', async () => {
  const page = await openPage({ settings: DONE });
  await page.getByTestId('screen-home').waitFor();
  // The home takes the files opened at launch once it is up; the fake answers every take alike, so a
  // take that came after the answer was set would open a.png a second time.
  await page.waitForFunction(() => window.__fake.callsOf('take_opened_files').length > 0);
  await page.evaluate(() => {
    window.__fake.set('take_opened_files', ['/home/u/a.png']);
    window.__fake.set('expand_paths', ['/home/u/a.png']);
    window.__fake.emit('files-opened', null);
  });
  await page.getByTestId('staged-files').getByText('a.png').waitFor();
  await page.evaluate(() => {
    window.__fake.set('take_opened_files', ['/home/u/b.png']);
    window.__fake.set('expand_paths', ['/home/u/b.png']);
    window.__fake.emit('files-opened', null);
  });
  const dialog = page.getByRole('dialog', { name: "Replace what's open?" });
  await dialog.getByText('a.png is still open. Open b.png instead?').waitFor();
  assert(await dialog.getByRole('button', { name: 'Add to these' }).isVisible(), '"Add to these" offered for the same family');
  await page.screenshot({ path: join(outDir, 'handoff-question.png') });
  await dialog.getByRole('button', { name: 'Replace' }).click();
  await page.getByTestId('staged-files').getByText('b.png').waitFor();
  assert((await page.getByTestId('staged-files').getByText('a.png').count()) === 0, 'replaced');
  await page.close();
});

const shared = { test, context, base, fakeBridge, outDir, dist, assert, until, engine };
const { default: registerConverter } = await import('./converter.mjs');
registerConverter(shared);
const { default: registerWebviewPdf } = await import('./webviewPdf.mjs');
registerWebviewPdf(shared);
const { default: registerPreviews } = await import('./previews.mjs');
registerPreviews(shared);
const { default: registerSettings } = await import('./settings.mjs');
registerSettings(shared);
const { default: registerUpdates } = await import('./updates.mjs');
registerUpdates(shared);
const { default: registerOnboarding } = await import('./onboarding.mjs');
registerOnboarding(shared);
const { default: registerWheel } = await import('./wheel.mjs');
registerWheel(shared);
const { default: registerEditor } = await import('./editor.mjs');
registerEditor(shared);
for (const name of ['shell', 'catalog', 'walkthrough', 'faces', 'imageEditor', 'combine', 'passport', 'pdfPages', 'audioEditor', 'pdfAnnotator', 'videoEditor', 'pdfForms', 'pdfText', 'pdfTextLinks', 'pdfTextSelect', 'pdfRotate', 'pdfLayers', 'accessibility']) {
  const { default: register } = await import(`./${name}.mjs`);
  register(shared);
}

let passed = 0;
let failed = 0;
const started = Date.now();
// Console errors do not fail a test (several are expected failure paths) but are listed for review.
let current = '';
const consoleErrors = [];
context.on('console', (msg) => msg.type() === 'error' && consoleErrors.push(`${current}: ${msg.text().split('\n')[0]} ${msg.location().url ?? ''}`));
// Every call into the page has a limit of its own (a wait 30 s; in WebKit a script 2 min, a page load
// 1 min), so the run only stops a test whose page no longer answers, or one that never ends. A busy
// machine makes every step slower: a budget for the whole test would measure the machine.
const NO_ANSWER = 60000;
const WHOLE_TEST = 300000;
function givenUp(run) {
  let timer;
  const stop = new Promise((_, reject) => {
    const check = () => {
      if ((context.unanswered?.(run.started) ?? 0) >= NO_ANSWER) return reject(new Error(`the page gave no answer for ${NO_ANSWER / 1000} s`));
      if (Date.now() - run.started >= WHOLE_TEST) return reject(new Error(`still running after ${WHOLE_TEST / 60000} min`));
      timer = setTimeout(check, 1000);
    };
    timer = setTimeout(check, 1000);
  });
  return { stop, cancel: () => clearTimeout(timer) };
}
for (const t of tests) {
  current = t.name;
  const run = { started: Date.now(), pages: [], over: false };
  const limit = givenUp(run);
  try {
    await Promise.race([running.run(run, t.fn), limit.stop]);
    passed++;
    console.log(`  ok   ${t.name}`);
  } catch (err) {
    failed++;
    console.log(`  FAIL ${t.name}\n       ${String(err?.message ?? err).split('\n')[0]}`);
    // What the page showed when the test failed, unless a call into it is still unanswered.
    const last = run.pages.at(-1);
    if (last && !last.closed && !last.isClosed?.() && !context.unanswered?.(run.started)) {
      const shot = join(outDir, `failed-${t.name.replace(/[^A-Za-z0-9]+/g, '-').slice(0, 80)}.png`);
      let timer;
      await Promise.race([last.screenshot({ path: shot }), new Promise((r) => (timer = setTimeout(r, 20000)))]).catch(() => {});
      clearTimeout(timer);
    }
  } finally {
    limit.cancel();
    run.over = true;
    // What is left of a failed test fails at its next call. WebKit's next page blanks the window first.
    for (const page of run.pages) {
      if (engine === 'webkit') page.closed = true;
      else await page.close().catch(() => {});
    }
  }
}
await context.close();
if (consoleErrors.length) console.log(`console errors (${consoleErrors.length}):\n` + consoleErrors.map((e) => `  ${e}`).join('\n'));
console.log(`screens (${engine}): ${passed} passed, ${failed} failed (${((Date.now() - started) / 1000).toFixed(1)} s); screenshots in ${outDir}`);
process.exit(failed ? 1 : 0);
