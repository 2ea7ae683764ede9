// End-to-end suite: the real application under X (run it under xvfb-run),
// driven by WebKitWebDriver over the W3C protocol. No npm dependencies.
import fs from 'node:fs';
import path from 'node:path';
import { binary, currentLogs, finish, handleFor, windowLabels, home, outDir, run, screenshot, session, sleep, startApp, until } from './harness.mjs';

let passed = 0;
let failed = 0;
async function test(name, fn) {
  try {
    await fn();
    passed++;
    console.log(`ok - ${name}`);
  } catch (err) {
    failed++;
    console.log(`not ok - ${name}\n  ${String(err && err.stack || err).split('\n').join('\n  ')}\n  # logs: ${currentLogs().join(', ')}`);
  }
}
const canon = (v) =>
  Array.isArray(v) ? v.map(canon)
  : v && typeof v === 'object' ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, canon(v[k])]))
  : v;
function eq(actual, expected, what = 'value') {
  const a = JSON.stringify(canon(actual)), b = JSON.stringify(canon(expected));
  if (a !== b) throw new Error(`${what}: expected ${b}, got ${a}`);
}
function ok(cond, what) {
  if (!cond) throw new Error(what);
}

async function main() {
  await startApp(['--hold-splash']);
  const PW = 'window.__PW__';
  await test('splash is shown first, then main once the page reports ready', async () => {
    await handleFor('splash.html');
    const splash = await run(`return { title: document.title, label: window.__PW_INTERNALS__.label,
      status: document.querySelector('main[role=status]').getAttribute('aria-label'),
      visible: document.visibilityState }`);
    eq(splash, { title: 'Starting Plexiwander', label: 'splash', status: 'Plexiwander is starting', visible: 'visible' });
    await screenshot('splash.png');
    await handleFor('index.html');
    eq(await run(`return document.visibilityState`), 'hidden', 'main before ready');
    // The Convert Wheel's window exists, but its page waits for the first screen.
    eq(await windowLabels(), ['?', 'main', 'splash'], 'windows before ready');
    await until(() => run(`return !!${PW}`), 'the main page');
    const r = await until(async () => {
      const v = await run(`return ${PW}.invoke('test_release_splash')`);
      return v.ready && v;
    }, 'the page to report ready');
    eq(r, { ready: true });
    await until(() => run(`return document.visibilityState === 'visible'`), 'main to show');
    await until(async () => JSON.stringify(await windowLabels()) === '["main","quickdrop"]', 'the Convert Wheel\'s page after the first screen');
    await screenshot('main.png');
  });

  await handleFor('index.html');

  await test('command round trip and rejection texts', async () => {
    const r = await run(`
      const out = {};
      out.echo = await ${PW}.invoke('echo', { value: { a: [1, 'x', null] } });
      const err = async (p) => { try { await p; return 'resolved'; } catch (e) { return e; } };
      out.missing = await err(${PW}.invoke('no_such_command'));
      out.caseDiffers = await err(${PW}.invoke('ECHO', { value: 1 }));
      out.noKey = await err(${PW}.invoke('echo', {}));
      out.badType = await err(${PW}.invoke('test_bytes', { mib: 'lots' }));
      out.version = await ${PW}.invoke('plugin:app|version');
      return out;`);
    eq(r.echo, { value: { a: [1, 'x', null] }, window: 'main' }, 'echo');
    eq(r.missing, 'Command no_such_command not found');
    eq(r.caseDiffers, 'Command ECHO not found');
    eq(r.noKey, 'invalid args `value` for command `echo`: command echo missing required key value');
    ok(typeof r.badType === 'string' && r.badType.startsWith('invalid args `mib` for command `test_bytes`: '), `badType: ${r.badType}`);
    eq(r.version, '1.8.0');
  });

  await test('a pool command is answered from a worker thread', async () => {
    const r = await run(`return Promise.all([1, 2, 3].map(() => ${PW}.invoke('test_pool')))`);
    for (const x of r) eq(x.onMainThread, false, 'onMainThread');
  });

  await test('raw bodies and byte results cross the bridge', async () => {
    const r = await run(`
      const body = new Uint8Array(1000).fill(7);
      const size = await ${PW}.invoke('test_body_size', body);
      const bytes = await ${PW}.invoke('test_bytes', { mib: 1 });
      return { size, len: bytes.length, kind: bytes.constructor.name, first: bytes[0] };`);
    eq(r, { size: 1000, len: 1 << 20, kind: 'Uint8Array', first: 0x5a });
  });

  await test('an event emitted by the back end is heard by the page', async () => {
    const r = await run(`
      const heard = [];
      const un = await ${PW}.listen('e2e://ping', (e) => heard.push(e.payload));
      const onceHeard = [];
      await ${PW}.once('e2e://ping', (e) => onceHeard.push(e.payload));
      await ${PW}.invoke('test_emit', { event: 'e2e://ping', payload: { n: 1 } });
      await ${PW}.invoke('test_emit', { event: 'e2e://other', payload: 'no' });
      await ${PW}.invoke('test_emit', { event: 'e2e://ping', payload: { n: 2 } });
      for (let i = 0; i < 400 && heard.length < 2; i++) await new Promise((r) => setTimeout(r, 50));
      un();
      await ${PW}.invoke('test_emit', { event: 'e2e://ping', payload: { n: 3 } });
      // Events arrive in the order sent: once a later one is heard, the third ping would have been.
      const later = [];
      const unLater = await ${PW}.listen('e2e://later', (e) => later.push(e.payload));
      await ${PW}.invoke('test_emit', { event: 'e2e://later', payload: 1 });
      for (let i = 0; i < 400 && !later.length; i++) await new Promise((r) => setTimeout(r, 50));
      unLater();
      return { heard, onceHeard, later };`);
    eq(r, { heard: [{ n: 1 }, { n: 2 }], onceHeard: [{ n: 1 }], later: [1] });
  });

  await test('a channel delivers messages sent out of order in index order', async () => {
    const r = await run(`
      const got = [];
      const ch = new ${PW}.Channel((m) => got.push(m.n));
      await ${PW}.invoke('test_channel', { onEvent: ch, count: 6 });
      for (let i = 0; i < 400 && got.length < 6; i++) await new Promise((r) => setTimeout(r, 50));
      return got;`);
    eq(r, [0, 1, 2, 3, 4, 5]);
  });

  await test('routes and missing scripts are answered with the main page', async () => {
    const r = await run(`
      const text = async (p) => { const res = await fetch(p); return { status: res.status, type: res.headers.get('content-type'), body: await res.text() }; };
      const index = await text('/index.html');
      const settings = await text('/settings');
      const script = await text('/assets/no-such-module-12345678.js');
      return { index, same1: settings.body === index.body, same2: script.body === index.body, st: settings.status, type: script.type };`);
    ok(r.index.body.includes('id="root"'), 'index has the root element');
    eq([r.same1, r.same2, r.st], [true, true, 200]);
    ok(r.type.startsWith('text/html'), `fallback type ${r.type}`);
    // The log reaches its file through a stream of ours: wait for the line.
    await until(() => fs.readFileSync(path.join(outDir, 'plexiwander.log'), 'utf8')
      .includes('Asset `/settings` not found; fallback to index.html'), 'the fallback to be logged', 5000);
  });

  await test('the splash response carries a fresh style nonce matching its style element', async () => {
    const r = await run(`
      const one = async () => { const res = await fetch('/splash.html'); return { csp: res.headers.get('content-security-policy'), body: await res.text() }; };
      return [await one(), await one()];`);
    const nonces = r.map(({ csp, body }) => {
      const style = csp.split(';').map((s) => s.trim()).find((s) => s.startsWith('style-src'));
      const m = /'nonce-([^']+)'/.exec(style);
      ok(m, `style-src without nonce: ${style}`);
      ok(body.includes(`<style nonce="${m[1]}">`), 'style element carries the nonce');
      ok(!body.includes('__PW_STYLE_NONCE__'), 'placeholder replaced');
      return m[1];
    });
    ok(nonces[0] !== nonces[1], 'nonce changes per response');
    const main = await run(`const res = await fetch('/index.html'); return res.headers.get('content-security-policy');`);
    ok(!main.includes("'nonce-"), 'main page policy has no nonce');
    ok(main.includes("script-src 'self' 'wasm-unsafe-eval'"), `main policy: ${main}`);
  });

  await test('an add-on command that no grant names is refused', async () => {
    const r = await run(`
      const err = async (p) => { try { await p; return 'resolved'; } catch (e) { return e; } };
      return { remove: await err(${PW}.invoke('plugin:fs|remove', { path: '/tmp/x' })),
               close: await err(${PW}.invoke('plugin:window|close')) };`);
    ok(/not allowed on window "main"/.test(r.remove), `remove: ${r.remove}`);
    ok(/not allowed on window "main"/.test(r.close), `close: ${r.close}`);
  });

  // Leaves the application scheme: keep these last.
  const assetUrl = (p) => `asset://localhost/${encodeURIComponent(p)}`;
  await test('the asset protocol keeps to its scope and answers ranges', async () => {
    await session('POST', '/url', { url: assetUrl(path.join(home, 'Documents', 'probe.html')) });
    const r = await run(`
      const [inScope, traversal, link, missing] = arguments[0];
      const get = async (u, headers) => { const res = await fetch(u, { headers }); const b = new Uint8Array(await res.arrayBuffer());
        return { status: res.status, range: res.headers.get('content-range'), len: b.length, first: b[0] }; };
      return { whole: await get(inScope), part: await get(inScope, { Range: 'bytes=100-199' }),
               traversal: await get(traversal), link: await get(link), missing: await get(missing) };`,
    [assetUrl(path.join(home, 'Documents', 'in.bin')), assetUrl(path.join(home, 'Documents', '..', '.ssh', 'x')),
     assetUrl(path.join(home, 'Documents', 'link.txt')), assetUrl(path.join(home, 'Documents', 'none.bin'))]);
    eq(r.whole, { status: 200, range: null, len: 4096, first: 0 }, 'whole file');
    eq(r.part, { status: 206, range: 'bytes 100-199/4096', len: 100, first: 100 }, 'range');
    eq(r.traversal.status, 403, 'traversal');
    eq(r.link.status, 403, 'link out of the scope');
    eq(r.missing.status, 403, 'missing file');
  });

  await test('a command sent from another origin is refused', async () => {
    const r = await run(`return await window.webkit.messageHandlers.pw.postMessage({ cmd: 'echo', args: { value: 1 }, headers: {} })`);
    eq(r.ok, false);
    ok(/refused/.test(r.error), `error: ${r.error}`);
  });
}

try {
  await main();
} catch (err) {
  failed++;
  console.log(`not ok - suite set-up\n  ${err && err.stack || err}`);
}
// Further suites: tests/e2e/*.test.mjs, each exporting a default async
// function that gets the helpers above; they run after main, in name order.
// PW_E2E_ONLY=name[,name] keeps the files whose names contain one of them.
const here = path.dirname(new URL(import.meta.url).pathname);
const only = (process.env.PW_E2E_ONLY || '').split(',').filter(Boolean);
for (const file of fs.readdirSync(here).filter((n) => n.endsWith('.test.mjs') && (!only.length || only.some((o) => n.includes(o)))).sort()) {
  try {
    await (await import(`./${file}`)).default({ test, eq, ok });
  } catch (err) {
    failed++;
    console.log(`not ok - ${file} set-up\n  ${err && err.stack || err}`);
  }
}
await finish();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
