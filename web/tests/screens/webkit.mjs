// The screen suite's WebKitGTK engine: our framework's test host (build/pw-screens-host) driven
// through WebKitWebDriver, behind the part of Playwright's page and locator interface that the
// screen tests use. Locators resolve in the page (webkit-engine.js); pointer and key input goes
// through WebDriver actions, so WebKit sees real input events.
import { spawn } from 'node:child_process';
import { createWriteStream, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { listeningPort, reservePort, sleep, webDriver } from '../../../tests/e2e/webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ENGINE = readFileSync(join(here, 'webkit-engine.js'), 'utf8').trim().replace(/;$/, '');
const DEFAULT_TIMEOUT = 30000;
const CHUNK = 5000;
const VIEWPORT = { width: 1440, height: 900 };

// Matches the last segment of a call's text argument, as a string or a regular expression.
const matcher = (m, exact = false) => (m instanceof RegExp ? { regex: { source: m.source, flags: m.flags } } : { text: String(m), exact });
const globToRegExp = (glob) =>
  '^' + glob.split('**').map((part) => part.split('*').map((p) => p.replace(/[.+?^${}()|[\]\\]/g, '\\$&')).join('[^/]*')).join('.*') + '$';

const KEYS = {
  Enter: '\uE007', Escape: '\uE00C', Tab: '\uE004', Backspace: '\uE003', Delete: '\uE017', Space: ' ',
  ArrowLeft: '\uE012', ArrowUp: '\uE013', ArrowRight: '\uE014', ArrowDown: '\uE015', Home: '\uE011', End: '\uE010',
  PageUp: '\uE00E', PageDown: '\uE00F', Shift: '\uE008', Control: '\uE009', Alt: '\uE00A', Meta: '\uE03D',
};
const PUNCTUATION = { Minus: '-', Equal: '=', Comma: ',', Period: '.', Slash: '/', Semicolon: ';', Quote: "'", BracketLeft: '[', BracketRight: ']', Backslash: '\\', Backquote: '`' };
// Playwright's key names ("Escape", "KeyA", "Digit5", "F5") as WebDriver key values.
function keyValue(k) {
  if (KEYS[k]) return KEYS[k];
  if (PUNCTUATION[k]) return PUNCTUATION[k];
  let m = /^Key([A-Z])$/.exec(k);
  if (m) return m[1].toLowerCase();
  m = /^Digit(\d)$/.exec(k);
  if (m) return m[1];
  m = /^F(\d{1,2})$/.exec(k);
  if (m && Number(m[1]) >= 1 && Number(m[1]) <= 12) return String.fromCharCode(0xe031 + Number(m[1]) - 1);
  return k;
}

class Locator {
  constructor(page, steps) {
    this.page = page;
    this.steps = steps;
  }
  _then(step) {
    return new Locator(this.page, [...this.steps, step]);
  }
  locator(selector, opts = {}) {
    const l = this._then({ kind: 'css', selector });
    return opts.hasText === undefined ? l : l._then({ kind: 'hasText', ...matcher(opts.hasText) });
  }
  getByTestId(id) {
    return this._then({ kind: 'testid', id });
  }
  getByText(text, opts = {}) {
    return this._then({ kind: 'text', ...matcher(text, opts.exact) });
  }
  getByRole(role, opts = {}) {
    return this._then({ kind: 'role', role, level: opts.level, name: opts.name === undefined ? undefined : matcher(opts.name, opts.exact) });
  }
  filter(opts = {}) {
    return opts.hasText === undefined ? this : this._then({ kind: 'hasText', ...matcher(opts.hasText) });
  }
  nth(index) {
    return this._then({ kind: 'nth', index });
  }
  first() {
    return this.nth(0);
  }
  last() {
    return this.nth(-1);
  }
  and(other) {
    return this._then({ kind: 'and', steps: other.steps });
  }

  waitFor({ state = 'visible', timeout } = {}) {
    return this.page._poll('waitFor', { steps: this.steps, state }, timeout, `${state} ${this}`);
  }
  count() {
    return this.page._run(`return E.run('count', args[0])`, this.steps);
  }
  isVisible() {
    return this.page._run(`return E.run('isVisible', args[0])`, this.steps);
  }
  // Runs `fn(element, arg)` in the page once the locator resolves to one element.
  async _withOne(fn, arg, timeout) {
    const r = await this.page._poll('withOne', { steps: this.steps, arg }, timeout, `${this}`, fn);
    return r.result;
  }
  evaluate(fn, arg) {
    return this._withOne(fn, arg);
  }
  evaluateAll(fn, arg) {
    return this.page._run(`return E.run('all', { steps: args[0], arg: args[1], fn: (${fn}) })`, this.steps, arg);
  }
  allTextContents() {
    return this.evaluateAll((els) => els.map((e) => e.textContent));
  }
  getAttribute(name) {
    return this._withOne((el, n) => el.getAttribute(n), name);
  }
  textContent() {
    return this._withOne((el) => el.textContent);
  }
  inputValue() {
    return this._withOne((el) => el.value);
  }
  isDisabled() {
    return this._withOne((el) => ['BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'OPTION', 'OPTGROUP', 'FIELDSET'].includes(el.nodeName) && el.matches(':disabled')
      || !!el.closest('[aria-disabled=true]'));
  }
  async isEnabled() {
    return !(await this.isDisabled());
  }
  boundingBox() {
    return this._withOne((el) => {
      const r = el.getBoundingClientRect();
      return r.width || r.height ? { x: r.left, y: r.top, width: r.width, height: r.height } : null;
    });
  }
  focus() {
    return this._withOne((el) => void el.focus());
  }
  dispatchEvent(type) {
    return this._withOne((el, t) => void el.dispatchEvent(new Event(t, { bubbles: true })), type);
  }
  scrollIntoViewIfNeeded() {
    return this._withOne((el) => void el.scrollIntoView({ block: 'center', inline: 'nearest', behavior: 'instant' }));
  }
  async _point(opts, timeout) {
    const { x, y } = await this.page._poll('actionPoint', { steps: this.steps, opts }, timeout, `an actionable ${this}`);
    return { x, y };
  }
  async click({ position, force, timeout } = {}) {
    const p = await this._point({ position, enabled: !force, force }, timeout);
    await this.page.mouse.click(p.x, p.y);
  }
  async hover({ timeout } = {}) {
    const p = await this._point({}, timeout);
    await this.page.mouse.move(p.x, p.y);
  }
  async fill(value, { timeout } = {}) {
    await this.page._poll('focusForFill', { steps: this.steps }, timeout, `an editable ${this}`);
    if (value === '') await this.page.keyboard.press('Backspace');
    else await this.page.keyboard.type(value);
  }
  toString() {
    return this.steps.map((s) => `${s.kind}(${JSON.stringify(s.selector ?? s.id ?? s.role ?? s.text ?? s.regex?.source ?? s.index ?? '')}${s.name ? ', ' + JSON.stringify(s.name.text ?? s.name.regex?.source) : ''})`).join('.');
  }
}

class Page {
  constructor(context) {
    this.context = context;
    this.closed = false;
    this.inits = [];
    this.routes = [];
    this.listeners = {};
    this.pointer = { x: 0, y: 0 };
    this._url = 'about:blank';
    const page = this;
    this.mouse = {
      async move(x, y, { steps = 1 } = {}) {
        const from = page.pointer;
        const moves = [];
        for (let i = 1; i <= steps; i++) moves.push({ x: from.x + ((x - from.x) * i) / steps, y: from.y + ((y - from.y) * i) / steps });
        page.pointer = { x, y };
        await page._pointer(moves.map((m) => ({ type: 'pointerMove', x: Math.round(m.x), y: Math.round(m.y), origin: 'viewport', duration: 0 })));
      },
      down: () => page._pointer([{ type: 'pointerDown', button: 0 }]),
      up: () => page._pointer([{ type: 'pointerUp', button: 0 }]),
      async click(x, y) {
        page.pointer = { x, y };
        await page._pointer([
          { type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport', duration: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ]);
      },
    };
    this.keyboard = {
      async press(combo) {
        const keys = combo === '+' ? ['+'] : combo.split('+').map((k) => k || '+');
        const values = keys.map(keyValue);
        await page._keys([...values.map((value) => ({ type: 'keyDown', value })), ...values.reverse().map((value) => ({ type: 'keyUp', value }))]);
      },
      // As Playwright's: `delay` ms between one key's release and the next key's press.
      type: (text, { delay = 0 } = {}) =>
        page._keys([...text].flatMap((ch, i) => [...(i && delay ? [{ type: 'pause', duration: delay }] : []), { type: 'keyDown', value: ch }, { type: 'keyUp', value: ch }])),
      down: (key) => page._keys([{ type: 'keyDown', value: keyValue(key) }]),
      up: (key) => page._keys([{ type: 'keyUp', value: keyValue(key) }]),
    };
  }

  _check() {
    if (this.closed) throw new Error('the page is closed');
  }
  _emit(event, ...args) {
    for (const fn of this.listeners[event] ?? []) fn(...args);
  }
  // Runs `body` (statements; `args` holds the arguments, `E` the engine) in the page.
  async _run(body, ...args) {
    this._check();
    // Values cross as JSON text, so objects keep their key order.
    const script = `const done = arguments[1];
      const args = JSON.parse(arguments[0]);
      const E = window.__pwEngine;
      Promise.resolve().then(async () => { ${body} }).then(
        (v) => done({ ok: true, v: v === undefined ? null : JSON.stringify(v), d: E ? E.drain() : null }),
        (e) => done({ ok: false, e: String((e && e.message) || e), d: E ? E.drain() : null }));`;
    if (process.env.PW_SCREENS_TRACE) console.log('    >', body.slice(0, 60), JSON.stringify(args).slice(0, 200));
    const r = await this.context.session('POST', '/execute/async', { script, args: [JSON.stringify(args)] });
    if (r?.d?.href) this._url = r.d.href;
    for (const e of r?.d?.errors ?? []) this._emit('pageerror', new Error(e));
    for (const m of r?.d?.console ?? []) this.context._console(m, this);
    if (!r.ok) throw new Error(r.e);
    return r.v === null ? undefined : JSON.parse(r.v);
  }
  // Repeats an engine operation that waits in the page in short turns until it answers.
  async _poll(op, args, timeout = DEFAULT_TIMEOUT, what = op, fn) {
    const end = Date.now() + timeout;
    for (;;) {
      const ms = Math.max(0, Math.min(CHUNK, end - Date.now()));
      const r = fn
        ? await this._run(`return E.run(${JSON.stringify(op)}, { ...args[0], fn: (${fn}) })`, { ...args, ms })
        : await this._run(`return E.run(${JSON.stringify(op)}, args[0])`, { ...args, ms });
      if (!r.pending) return r.value;
      if (Date.now() >= end) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
    }
  }
  async _pointer(actions) {
    this._check();
    await this.context.session('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  }
  async _keys(actions) {
    this._check();
    await this.context.session('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  on(event, fn) {
    (this.listeners[event] ??= []).push(fn);
  }
  async addInitScript(script, arg) {
    this.inits.push(typeof script === 'function' ? `(${script})(${arg === undefined ? '' : JSON.stringify(arg)})` : script);
  }
  async route(pattern, handler) {
    this.routes.push({ pattern: globToRegExp(pattern), handler });
  }
  async goto(url) {
    this._check();
    const preamble = `(${ENGINE})(${JSON.stringify(this.routes.map((r) => r.pattern))})`;
    await this.context._host({ scripts: [preamble, ...this.inits] });
    await this.context.session('POST', '/url', { url });
    this._url = await this.context.session('GET', '/url');
  }
  // As of the last call into the page (Playwright answers at once too).
  url() {
    return this._url;
  }
  evaluate(fn, arg) {
    return this._run(`return (${fn})(args[0])`, arg);
  }
  waitForFunction(fn, arg, { timeout } = {}) {
    return this._poll('waitForFunction', { arg }, timeout, `${fn}`, fn);
  }
  waitForTimeout(ms) {
    return sleep(ms);
  }
  // The colour scheme WebKitGTK takes from GTK's dark-theme preference.
  async emulateMedia({ colorScheme } = {}) {
    this._check();
    if (colorScheme !== undefined) await this.context._host({ colorScheme });
  }
  async setViewportSize({ width, height }) {
    this._check();
    await this.context._resize(width, height);
  }
  async screenshot({ path }) {
    this._check();
    // Without compositing WebKit takes the picture at the next repaint, so the page keeps
    // repainting (a dot that draws nothing) until the picture is taken.
    const repaint = (on) => this.context.session('POST', '/execute/sync', { script: `
      const on = arguments[0];
      const old = document.getElementById('__pw-repaint');
      if (old) old.remove();
      if (!on) return;
      const dot = document.createElement('div');
      dot.id = '__pw-repaint';
      dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
      document.documentElement.append(dot);
      const end = Date.now() + 20000;
      let n = 0;
      const tick = () => { if (!dot.isConnected || Date.now() > end) return dot.remove(); dot.style.opacity = ++n % 2 ? '0.5' : '0.6'; requestAnimationFrame(tick); };
      requestAnimationFrame(tick);`, args: [on] });
    await repaint(true);
    try {
      writeFileSync(path, Buffer.from(await this.context.session('GET', '/screenshot'), 'base64'));
    } finally {
      await repaint(false);
    }
  }
  locator(selector, opts) {
    return new Locator(this, []).locator(selector, opts);
  }
  getByTestId(id) {
    return new Locator(this, []).getByTestId(id);
  }
  getByText(text, opts) {
    return new Locator(this, []).getByText(text, opts);
  }
  getByRole(role, opts) {
    return new Locator(this, []).getByRole(role, opts);
  }
  close() {
    return this.context._retire(this);
  }
}

// A new page stands for a fresh browser context: a blank window at the default size, no stored data.
export async function launchWebKit({ hostBinary, logDir }) {
  const inspector = await reservePort();
  const env = { ...process.env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector.port}` };
  const log = createWriteStream(join(logDir, 'webkit-screens.log'));
  const driver = spawn('WebKitWebDriver', ['--port=0', `--target=127.0.0.1:${inspector.port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  driver.stdout.pipe(log);
  driver.stderr.pipe(log);
  const wd = webDriver(`http://127.0.0.1:${await listeningPort(driver, 'WebKitWebDriver').finally(inspector.release)}`);
  const host = spawn(hostBinary, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  host.stderr.pipe(log);

  let seq = 0;
  const acks = new Map();
  let current = null;
  const consoleListeners = [];
  createInterface({ input: host.stdout }).on('line', (text) => {
    let line;
    try {
      line = JSON.parse(text);
    } catch {
      return;
    }
    if ('done' in line) acks.get(line.done)?.();
    else if ('load' in line && !/^(about|data|blob):/.test(line.load)) current?._emit('requestfinished', { url: () => line.load, failure: () => null });
    else if ('route' in line) {
      const answer = (a) => host.stdin.write(JSON.stringify({ reply: line.route, answer: a }) + '\n');
      const url = line.request?.url ?? '';
      const route = current?.routes.find((r) => new RegExp(r.pattern).test(url));
      if (!route) return answer({ abort: true });
      route.handler({
        request: () => ({ url: () => url, method: () => line.request?.method ?? 'GET' }),
        fulfill: async ({ status = 200, contentType, body = '' }) => answer({ status, contentType, body: String(body) }),
        abort: async () => answer({ abort: true }),
      });
    }
  });
  const hostExited = new Promise((resolve) => host.on('exit', resolve));
  // How long the calls in flight have gone without an answer: the run's sign of a page that hangs.
  let inFlight = 0;
  let lastAnswer = Date.now();
  const answered = async (call) => {
    if (inFlight++ === 0) lastAnswer = Date.now();
    try {
      return await call;
    } finally {
      inFlight--;
      lastAnswer = Date.now();
    }
  };
  const toHost = (msg) =>
    answered(new Promise((resolve, reject) => {
      const n = ++seq;
      acks.set(n, () => {
        acks.delete(n);
        resolve();
      });
      hostExited.then(() => reject(new Error('the WebKit host exited')));
      host.stdin.write(JSON.stringify({ ...msg, seq: n }) + '\n');
    }));

  const sessionId = await wd.newSession({ 'webkitgtk:browserOptions': { binary: hostBinary } });
  const session = (method, route, body) => answered(wd.call(method, `/session/${sessionId}${route}`, body));
  await session('POST', '/timeouts', { script: 120000, pageLoad: 60000 });

  const context = {
    session,
    unanswered: (since) => (inFlight ? Date.now() - Math.max(since, lastAnswer) : 0),
    _host: toHost,
    _console: (m, page) => {
      const msg = { type: () => m.type, text: () => m.text, location: () => ({ url: '' }) };
      page._emit('console', msg);
      for (const fn of consoleListeners) fn(msg);
    },
    // Sizes the window and waits until the page sees the new size.
    async _resize(width, height) {
      await session('POST', '/window/rect', { width, height });
      for (let i = 0; i < 250; i++) {
        const got = await session('POST', '/execute/sync', { script: 'return [innerWidth, innerHeight]', args: [] });
        if (got[0] === width && got[1] === height) return;
        await sleep(20);
      }
      throw new Error(`the window did not take the size ${width} x ${height}`);
    },
    // Ends a page: it takes no more calls, and the window goes blank with no stored data.
    async _retire(page) {
      page.closed = true;
      if (page.retired) return;
      page.retired = true;
      // The page empties its own storage first: the data manager's clear below can run before the web
      // process has handed over its last writes, and the next test would then start with them.
      if (!inFlight && page._url !== 'about:blank') {
        await session('POST', '/execute/sync', { script: 'try { localStorage.clear(); sessionStorage.clear(); } catch (e) {}', args: [] }).catch(() => {});
        // Its media are let go of once none is starting (a stalled one is left to the page's end).
        const release = `const done = arguments[0];
          const E = window.__pwEngine;
          if (!E) return done(true);
          Promise.resolve(E.run('releaseMedia', { ms: ${CHUNK} })).then((r) => done(!r.pending), () => done(true));`;
        for (const end = Date.now() + DEFAULT_TIMEOUT; Date.now() < end; ) {
          if (await session('POST', '/execute/async', { script: release, args: [] }).catch(() => true)) break;
        }
      }
      await session('POST', '/url', { url: 'about:blank' });
      await toHost({ reset: true });
    },
    on(event, fn) {
      if (event === 'console') consoleListeners.push(fn);
    },
    async newPage() {
      if (current) await context._retire(current);
      current = new Page(context);
      await context._resize(VIEWPORT.width, VIEWPORT.height);
      return current;
    },
    async close() {
      try {
        await wd.call('DELETE', `/session/${sessionId}`);
      } catch {}
      driver.kill('SIGTERM');
      host.stdin.end();
      await Promise.race([hostExited, sleep(5000)]);
      if (host.exitCode === null) host.kill('SIGTERM');
    },
  };
  return context;
}
