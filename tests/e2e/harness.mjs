// Starts the application with --automation under a temporary HOME and
// attaches WebKitWebDriver; shared by the end-to-end suite and the benchmarks.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { listeningPort, reservePort, sleep, webDriver } from './webdriver.mjs';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const buildDir = path.resolve(process.env.PW_BUILD_DIR || path.join(repo, 'build'));
// PW_APP_BINARY: another executable, such as an installed copy.
export const binary = process.env.PW_APP_BINARY || path.join(buildDir, 'plexiwander');
export const outDir = path.join(buildDir, 'test-output');
fs.mkdirSync(outDir, { recursive: true });

export { sleep };

// A temporary HOME with the folders the asset scope names.
export const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pw-e2e-'));
for (const d of ['Documents', 'Downloads', 'Pictures', 'Music', 'Videos', 'Desktop', '.ssh', 'tmp', '.config'])
  fs.mkdirSync(path.join(home, d), { recursive: true });
const bytes = Buffer.alloc(4096);
for (let i = 0; i < bytes.length; i++) bytes[i] = i % 251;
fs.writeFileSync(path.join(home, 'Documents', 'in.bin'), bytes);
fs.writeFileSync(path.join(home, '.ssh', 'x'), 'secret key');
fs.writeFileSync(path.join(home, 'outside.txt'), 'outside the scope');
fs.symlinkSync(path.join(home, 'outside.txt'), path.join(home, 'Documents', 'link.txt'));
fs.writeFileSync(path.join(home, 'Documents', 'probe.html'), '<!doctype html><title>probe</title><p>probe</p>');

// Every start's logs are kept, numbered (e2e-logs/03-WebKitWebDriver.log), so a failed test's logs are
// still there after later suites have started their own; NAME.log beside them is the current start's.
const logDir = path.join(outDir, 'e2e-logs');
fs.rmSync(logDir, { recursive: true, force: true });
fs.mkdirSync(logDir, { recursive: true });
let starts = 0;
const current = new Map();
/** The log files of the application and driver started last, for a failure's report. */
export const currentLogs = () => [...current.values()].map((f) => path.relative(outDir, f));

const children = [];
function start(cmd, args, env, cwd = undefined) {
  const child = spawn(cmd, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  const name = path.basename(cmd);
  const file = path.join(logDir, `${String(starts).padStart(2, '0')}-${name}.log`);
  current.set(name, file);
  const link = path.join(outDir, `${name}.log`);
  fs.rmSync(link, { force: true });
  fs.symlinkSync(path.relative(outDir, file), link);
  const log = fs.createWriteStream(file);
  child.stdout.pipe(log);
  child.stderr.pipe(log);
  children.push(child);
  return child;
}
export function stopAll() {
  for (const c of children) if (c.exitCode === null) c.kill('SIGTERM');
}
process.on('exit', stopAll);

let driver = null;
let sid = '';
export const sessionId = () => sid;
export const wd = (method, route, body) => driver.call(method, route, body);
export const session = (method, route, body) => wd(method, `/session/${sid}${route}`, body);

// Runs `body` (an async function body) in the current page and returns its result.
export async function run(body, ...args) {
  const script = `const done = arguments[arguments.length - 1];
    (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
      .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: typeof e === 'string' ? e : String(e && e.message || e) }));`;
  const r = await session('POST', '/execute/async', { script, args });
  if (!r || !r.ok) throw new Error(`page script failed: ${r ? r.e : 'no result'}`);
  return r.v;
}

// A picture of the whole X display for the test log. WebDriver's own
// screenshot of a window that was shown after being created hidden never
// answers here, and a pending command would stall the session.
export async function screenshot(name) {
  const r = spawnSync('import', ['-window', 'root', path.join(outDir, name)], { timeout: 10000 });
  if (r.status !== 0) console.log(`# screenshot ${name} not taken`);
}

// The label a window's page was given, or null while it has none.
async function currentLabel() {
  try {
    return await run(`return (window.__PW_INTERNALS__ && window.__PW_INTERNALS__.label) || null`);
  } catch {
    return null;
  }
}

// Selects the window showing `urlPart`; the page of "main" and of the
// hidden Convert Wheel window is the same, so "index.html" means "main".
export async function handleFor(urlPart, tries = 100, label = urlPart === 'index.html' ? 'main' : null) {
  for (let i = 0; i < tries; i++) {
    const handles = await session('GET', '/window/handles');
    for (const h of handles) {
      try {
        await session('POST', '/window', { handle: h });
        const url = await session('GET', '/url');
        if (url.includes(urlPart) && (!label || (await currentLabel()) === label)) return h;
      } catch {
        // The window closed between listing and asking.
      }
    }
    await sleep(100);
  }
  throw new Error(`no window shows ${urlPart}`);
}

// The labels of the open windows, sorted; leaves "main" selected when it is open.
export async function windowLabels() {
  const labels = [];
  for (const h of await session('GET', '/window/handles')) {
    try {
      await session('POST', '/window', { handle: h });
      labels.push((await currentLabel()) ?? '?');
    } catch {}
  }
  try {
    await handleFor('index.html', 1);
  } catch {}
  return labels.sort();
}

// A wait's limit only stops a hang: none is shorter than 30 s, which a busy 2-core machine would
// otherwise measure instead of the application.
export async function until(fn, what, ms = 30000) {
  ms = Math.max(ms, 30000);
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}


// The application's environment under HOME `h`: its folders inside it, and
// no update feed host, so no start reaches the real one.
export function appEnv(h = home, extra = {}) {
  return {
    ...process.env,
    PW_TEST_UPDATE_HOST: '',
    HOME: h,
    TMPDIR: path.join(h, 'tmp'),
    XDG_CONFIG_HOME: path.join(h, '.config'),
    XDG_DATA_HOME: path.join(h, '.local', 'share'),
    XDG_CACHE_HOME: path.join(h, '.cache'),
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    ...extra,
  };
}

// The first-run steps done, so a suite's own instance opens on the converter.
export const firstRunDone = { welcomeComplete: true, setupComplete: true, wheelIntroComplete: true };
export const settingsFile = (h) => path.join(h, '.local', 'share', 'com.plexiwander.app', 'settings.json');

// A fresh HOME for a suite that runs an instance of its own: the folders the
// application uses, `folders` inside it, and its saved `settings`.
/** The edited copies the converter staged as inputs, under the private temporary folder of home `h`. */
export function stagedEdits(h) {
  const found = [];
  const walk = (d) => {
    let entries;
    try {
      entries = fs.readdirSync(d, { withFileTypes: true });
    } catch (e) {
      // The application removes its work folders (a page's render, a finished job) as it goes.
      if (e.code === 'ENOENT') return;
      throw e;
    }
    for (const e of entries) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (d.includes('plexiwander-edit-') && e.name.endsWith('.pdf')) found.push(p);
    }
  };
  walk(path.join(h, 'tmp'));
  return found;
}

export function freshHome(name, folders = [], settings = firstRunDone) {
  const h = fs.mkdtempSync(path.join(os.tmpdir(), `pw-e2e-${name}-`));
  for (const d of ['tmp', '.config', 'run', ...folders, path.join('.local', 'share', 'com.plexiwander.app')])
    fs.mkdirSync(path.join(h, d), { recursive: true, mode: 0o700 });
  fs.writeFileSync(settingsFile(h), JSON.stringify(settings));
  return h;
}

let appChild = null;
let driverChild = null;
// Starts the application (extra arguments after --automation) and opens a
// session. `opts.home` runs it under another HOME, `opts.env` adds variables,
// `opts.cwd` is its working folder, `opts.binary` another executable.
export async function startApp(extraArgs = [], opts = {}) {
  const h = opts.home || home;
  const exe = opts.binary || binary;
  if (!fs.existsSync(exe)) throw new Error(`${exe} not found (set PW_BUILD_DIR)`);
  starts++;
  const inspector = await reservePort();
  const env = appEnv(h, { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector.port}`, ...(opts.env || {}) });
  driverChild = start('WebKitWebDriver', ['--port=0', `--target=127.0.0.1:${inspector.port}`], env);
  const driverPort = await listeningPort(driverChild, 'WebKitWebDriver').finally(inspector.release);
  const app = start(exe, ['--automation', ...extraArgs], env, opts.cwd);
  // A signal other than the harness's own SIGTERM is a crash, as a status other than 0 is a failure.
  app.on('exit', (code, signal) => (code || (signal && signal !== 'SIGTERM')) && console.log(`# application exited with ${code ?? signal}`));
  appChild = app;
  driver = webDriver(`http://127.0.0.1:${driverPort}`);
  sid = await driver.newSession({ 'webkitgtk:browserOptions': { binary: exe, args: ['--automation'] } });
  // A page script may wait in the page (a conversion, an event): WebDriver's 30 s default is a busy
  // machine's time, not a hang's.
  await session('POST', '/timeouts', { script: 120000, pageLoad: 60000 });
  return app;

}

// Starts the application under HOME `h` (its own runtime folder, no update
// host) and waits for the main page.
export async function startInHome(h, extraArgs = [], env = {}, exe = undefined) {
  const app = await startApp(extraArgs, { home: h, binary: exe, env: { XDG_RUNTIME_DIR: path.join(h, 'run'), PW_TEST_UPDATE_HOST: '', ...env } });
  await until(() => handleFor('index.html', 1).then(() => run('return !!window.__PW__'), () => false), 'the main page', 20000);
  return app;
}

// Resolves with the application's exit status (or signal name) once it ends.
export function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode ?? child.signalCode);
  return new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
}

// Ends the session, the driver and the application started last.
export async function stopApp() {
  try {
    if (sid) await wd('DELETE', `/session/${sid}`);
  } catch {}
  sid = '';
  await endAndWait([driverChild, appChild]);
}

// A process's state and start (in ticks since boot), or null once it is gone.
function procStat(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), state: f[0], ppid: Number(f[1]), start: f[19] };
  } catch {
    return null;
  }
}
// WebKit's web and network processes below `pid`.
function webkitHelpers(pid) {
  const kids = new Map();
  for (const d of fs.readdirSync('/proc')) {
    const st = /^\d+$/.test(d) && procStat(d);
    if (st) kids.set(st.ppid, [...(kids.get(st.ppid) || []), { pid: Number(d), start: st.start, name: st.name }]);
  }
  const out = [];
  for (let todo = [pid]; todo.length; ) for (const k of kids.get(todo.pop()) || []) out.push(k), todo.push(k.pid);
  return out.filter((k) => k.name.startsWith('WebKit'));
}
// Its start tells a process from a later one given the same number; a zombie has ended (nothing may
// reap an orphan in a container).
function running({ pid, start }) {
  const st = procStat(pid);
  return !!st && st.start === start && st.state !== 'Z';
}

// Ends `procs` and waits for them and for WebKit's processes below them: the network process still
// writes its storage into HOME for a moment after the application has ended.
async function endAndWait(procs) {
  const live = procs.filter((c) => c && c.exitCode === null && c.signalCode === null);
  const helpers = live.flatMap((c) => webkitHelpers(c.pid));
  for (const c of live) c.kill('SIGTERM');
  await Promise.all(live.map(exited));
  await until(() => !helpers.some(running), "WebKit's processes to end");
}

export async function finish() {
  try {
    if (sid) await wd('DELETE', `/session/${sid}`);
  } catch {}
  await endAndWait(children);
  fs.rmSync(home, { recursive: true, force: true });
}

/** Runs an outside tool on a test's files and answers its standard output; a failure throws with its words. */
export function toolOutput(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', timeout: 120000 });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.stderr || r.error}`);
  return r.stdout;
}

/** A mouse drag through viewport points ({ x, y }), in ten small steps between each two as a hand moves, held
 *  `pause` ms before the release. */
export async function dragThrough(points, pause = 150) {
  const at = (p) => ({ x: Math.round(p.x), y: Math.round(p.y) });
  const steps = [];
  for (let i = 1; i < points.length; i++)
    for (let t = 1; t <= 10; t++) steps.push(at({ x: points[i - 1].x + ((points[i].x - points[i - 1].x) * t) / 10, y: points[i - 1].y + ((points[i].y - points[i - 1].y) * t) / 10 }));
  const move = (p) => ({ type: 'pointerMove', ...p, origin: 'viewport', duration: 16 });
  await session('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ ...move(at(points[0])), duration: 0 }, { type: 'pointerDown', button: 0 }, ...steps.map(move), { type: 'pause', duration: pause }, { type: 'pointerUp', button: 0 }] }],
  });
  await session('DELETE', '/actions');
}

/** Clicks the first enabled element matching a selector whose aria-label (or text) is `label`, once there is one. */
export const clickLabelled = (selector, label, what) =>
  until(
    () => run(`const el = [...document.querySelectorAll(arguments[0])].find((e) => (e.getAttribute('aria-label') || e.textContent.trim()) === arguments[1] && !e.disabled);
      if (!el) return false; el.click(); return true;`, selector, label),
    what ?? label,
    20000,
  );

/** Opens "Combine images" from the home and hands it pictures ({ name, type, file }) as its chooser would: the native
 *  chooser would wait for a person, so its opening is only counted. */
export async function combineThrough(pictures) {
  await run(`window.__chooser = 0; const click = HTMLInputElement.prototype.click;
    HTMLInputElement.prototype.click = function () { if (this.type === 'file') window.__chooser++; else click.call(this); };`);
  if (!(await run(`return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Combine images')`)))
    await clickLabelled('button', 'All tools');
  await clickLabelled('button', 'Combine images');
  await until(() => run(`return !!document.querySelector('[role=dialog][aria-label="Combine images"]') && window.__chooser === 1`), 'the dialog with its chooser', 20000);
  const handed = pictures.map(({ name, type, file }) => ({ name, type, b64: fs.readFileSync(file).toString('base64') }));
  await run(`const input = document.querySelector('[data-testid=combine-chooser]');
    const dt = new DataTransfer();
    for (const p of arguments[0]) dt.items.add(new File([Uint8Array.from(atob(p.b64), (c) => c.charCodeAt(0))], p.name, { type: p.type }));
    input.files = dt.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));`, handed);
}

/**
 * A one-page form as Ghostscript writes one from pdfmarks, under `name` in `dir`: a title, and text
 * fields ({ name, rect: [x0, y0, x1, y1] in points, value }) with no appearances, which it leaves to
 * the reader (NeedAppearances).
 */
export function ghostscriptForm(dir, name, title, fields) {
  const ps = path.join(dir, `${name}.ps`);
  const pdf = path.join(dir, `${name}.pdf`);
  fs.writeFileSync(
    ps,
    [
      '%!PS',
      '<< /PageSize [595 842] >> setpagedevice',
      `/Helvetica findfont 20 scalefont setfont 60 760 moveto (${title}) show`,
      ...fields.map((f) => `[ /_objdef {${f.name}} /Rect [${f.rect.join(' ')}] /Subtype /Widget /FT /Tx /T (${f.name}) /V (${f.value}) /DA (/Helv 12 Tf 0 g) /F 4 /ANN pdfmark`),
      `[ {Catalog} << /AcroForm << /Fields [ ${fields.map((f) => `{${f.name}}`).join(' ')} ] /NeedAppearances true /DA (/Helv 12 Tf 0 g) >> >> /PUT pdfmark`,
      'showpage',
      '',
    ].join('\n'),
  );
  toolOutput('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${pdf}`, ps]);
  return pdf;
}

/** A PDF as LibreOffice writes one (from Markdown through a pandoc .docx): `pages` lists each page's paragraphs. */
export function libreOfficePdf(dir, name, pages) {
  const work = fs.mkdtempSync(path.join(dir, 'make-'));
  const pageBreak = '```{=openxml}\n<w:p><w:r><w:br w:type="page"/></w:r></w:p>\n```';
  fs.writeFileSync(path.join(work, 'doc.md'), pages.map((paragraphs) => paragraphs.join('\n\n')).join(`\n\n${pageBreak}\n\n`) + '\n');
  toolOutput('pandoc', [path.join(work, 'doc.md'), '-o', path.join(work, 'doc.docx')]);
  // A profile of its own: a LibreOffice started elsewhere on the machine holds the default one.
  toolOutput('soffice', [`-env:UserInstallation=file://${path.join(work, 'profile')}`, '--headless', '--convert-to', 'pdf', '--outdir', work, path.join(work, 'doc.docx')]);
  const pdf = path.join(dir, name);
  fs.renameSync(path.join(work, 'doc.pdf'), pdf);
  fs.rmSync(work, { recursive: true, force: true });
  return pdf;
}

/** Page 1 of the annotator's pages that take input (a reopened document's replace the old ones once laid out). */
const PAGE_ONE = `document.querySelector('.pw-annot__viewport:not([data-view=leaving]):not([data-view=waiting]) .pw-annot__page[data-page="1"]')`;

/** Page 1's top left in the view and its pixels per point for a page `pageWidth` points wide, once it is shown. */
export function pageBox(pageWidth, what = 'page 1 shown in the annotator') {
  return until(() => run(`const page = ${PAGE_ONE};
    if (!page) return null;
    const r = page.getBoundingClientRect();
    return { x: r.left, y: r.top, k: r.width / arguments[0] }`, pageWidth), what);
}

/**
 * A mouse drag through points of page 1 (points from its top left), scrolled into view first. With
 * `text`, the drag starts over text: the pointer rests on the first point until the page shows the
 * text cursor there, as a person waits for it (a drag begun before the viewer knows the page's text
 * selects nothing).
 */
export async function dragOnPage(points, pageWidth, { text = false } = {}) {
  // Scrolled until the points lie in the view (a scroll asked while the viewer still lays its pages
  // out is lost), and done once the page stands still for two frames.
  let last = null;
  const box = await until(async () => {
    const b = await run(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const one = ${PAGE_ONE};
      if (!one) return { inView: false };
      const page = one.getBoundingClientRect();
      const view = one.closest('.pw-annot__viewport');
      const shown = view.getBoundingClientRect();
      const k = page.width / arguments[1];
      const ys = arguments[0].map((p) => page.top + p[1] * k);
      const [top, bottom] = [Math.min(...ys), Math.max(...ys)];
      const mid = (top + bottom) / 2;
      const inView = bottom - top > shown.height ? mid >= shown.top && mid <= shown.bottom : top >= shown.top && bottom <= shown.bottom;
      if (!inView) view.scrollBy(0, mid - (shown.top + shown.bottom) / 2);
      return { x: page.left, y: page.top, k, inView }`, points, pageWidth);
    const still = b.inView && last && last.x === b.x && last.y === b.y;
    last = b;
    return still && b;
  }, 'the page scrolled', 10000);
  const through = points.map(([x, y]) => ({ x: Math.round(box.x + x * box.k), y: Math.round(box.y + y * box.k) }));
  if (text) {
    let nudge = 0;
    await until(async () => {
      // The cursor follows the pointer's moves: a move of one pixel and back asks again.
      nudge = 1 - nudge;
      const at = { x: through[0].x + nudge, y: through[0].y };
      await session('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', ...at, origin: 'viewport', duration: 0 }] }] });
      await session('DELETE', '/actions');
      return run(`return document.elementFromPoint(arguments[0], arguments[1])?.closest('.pw-annot__turned')?.style.cursor === 'text'`, at.x, at.y);
    }, 'the text cursor over the first word', 20000);
  }
  await dragThrough(through);
}


/** Hands a JPEG on the disk to the page grid's own file input, as the file chooser would. */
export async function addJpegToGrid(file) {
  await run(`const bytes = new Uint8Array(await window.__PW__.invoke('plugin:fs|read_file', { path: arguments[0] }));
    const input = document.querySelector('[data-testid=add-files-input]');
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], arguments[1], { type: 'image/jpeg' }));
    input.files = dt.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));`, file, path.basename(file));
  await until(() => run(`return document.querySelectorAll('[data-testid=page-tile][data-page-added]').length === 1`), 'the photo added as a page', 60000);
}

/**
 * Presses the annotator's tool button `label`. The tool's hint may change the pages' view in size; the
 * viewer then fits the pages to it once the resizing rests, and that fit scrolls back to where the view
 * stood when it was measured: a scroll made meanwhile would be undone. Returns once that fit has come.
 */
export async function chooseTool(label) {
  await run(`const view = document.querySelector('.pw-annot__viewport');
    const seen = window.__pwRefit = { width: view.clientWidth, height: view.clientHeight, fitted: false };
    new ResizeObserver(() => { seen.fitted = false; }).observe(view);
    view.scrollTo = function (...to) { seen.fitted = true; return Element.prototype.scrollTo.apply(this, to); };`);
  await clickLabelled('button', label);
  await until(() => run(`const view = document.querySelector('.pw-annot__viewport'), seen = window.__pwRefit;
    const on = [...document.querySelectorAll('button[aria-pressed=true]')].some((b) => (b.getAttribute('aria-label') || b.textContent.trim()) === arguments[0]);
    return on && ((view.clientWidth === seen.width && view.clientHeight === seen.height) || seen.fitted);`, label), `the ${label} tool on, the pages fitted to their view`);
}

/**
 * Scrolls the annotator's pages until the element `selector` names stands in the middle of their view,
 * as the wheel would (the viewer keeps its own scroll position: it takes a scrollIntoView back), and
 * answers the element's centre (viewport pixels) once it stands still for two frames.
 */
export async function stillCentre(selector) {
  await run(`const view = document.querySelector('.pw-annot__viewport');
    const r = document.querySelector(arguments[0]).getBoundingClientRect();
    const shown = view.getBoundingClientRect();
    view.scrollBy(0, (r.top + r.bottom) / 2 - (shown.top + shown.bottom) / 2);`, selector);
  let last = null;
  return until(async () => {
    const c = await run(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }`, selector);
    const still = last && last.x === c.x && last.y === c.y;
    last = c;
    return still && c;
  }, `${selector} standing still`, 10000);
}

/** Stages `file` as the only input and opens it on the document editor's "Edit" tab, once its first page shows. */
export async function openEditor(file) {
  await run(`document.querySelector('[aria-label="Remove file"]')?.click()`);
  await until(() => run(`return !document.querySelector('[aria-label="Remove file"]')`), 'the last input removed');
  await run(`return window.__PW__.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, file);
  await until(() => run(`return [...document.querySelectorAll('[data-testid=staged-files] *')].some((e) => e.textContent === arguments[0])`, path.basename(file)), 'the PDF staged', 20000);
  await clickLabelled('button', 'Edit document', 'the input card’s edit button');
  await until(() => run(`return !!document.querySelector('.pw-annot__page[data-page="1"] img')`), 'the page shown in the annotator', 60000);
}
