// First contentful paint of the main window, counted from the moment its program starts, beside
// WebKitGTK's MiniBrowser showing the same built page (web/dist) from a server on the loopback, in
// turn: ours, MiniBrowser, ours ... Prints min / median / max of the paired ratios.
//
//   PW_BUILD_DIR=build [RUNS=5] taskset -c 6,7 node bench/first_paint.mjs   (needs an X server: DISPLAY)
//
// PW_PAGE_DIR: the built page MiniBrowser is shown (default web/dist), for another build's page;
// PW_APP_BINARY: another build's program (before and after).
//
// Our start runs the test build with --automation under a fresh HOME whose first-run steps are done,
// so the converter is the first screen; the paint is read from the page (performance's
// "first-contentful-paint"). MiniBrowser's page tells the server its paint through a small script
// added to the served HTML. Both start times come from /proc, both paints from the page's clock.
// Both run on a private session bus, as in a desktop session: without one, every D-Bus client in
// either program forks to look for a bus launcher, which no desktop pays.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { freshHome, handleFor, repo, run, startInHome, stopApp, until } from '../tests/e2e/harness.mjs';

const runs = Number(process.env.RUNS || 5);

const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
process.env.DBUS_SESSION_BUS_ADDRESS = await new Promise((resolve, reject) => {
  let text = '';
  bus.stdout.on('data', (d) => {
    text += d;
    if (text.includes('\n')) resolve(text.trim());
  });
  bus.on('exit', () => reject(new Error('dbus-daemon did not start')));
});
const minibrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const dist = path.resolve(process.env.PW_PAGE_DIR || path.join(repo, 'web', 'dist'));
for (const f of [minibrowser, path.join(dist, 'index.html')])
  if (!fs.existsSync(f)) throw new Error(`missing ${f} (WebKitGTK's MiniBrowser; the page: cd web && npm run build)`);

// When a process started, in the wall clock's milliseconds: its start in ticks since boot, and the
// boot's time from the uptime.
const bootMs = Date.now() - Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;
const startedMs = (pid) => {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return bootMs + (Number(fields[19]) * 1000) / 100;  // field 22, in USER_HZ (100 on Linux)
};

const reportPaint = `<script>new PerformanceObserver((l) => { for (const e of l.getEntries()) if (e.name === 'first-contentful-paint') fetch('/paint?at=' + (performance.timeOrigin + e.startTime)); }).observe({ type: 'paint', buffered: true });</script>`;
let paintedAt = null;
const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname === '/paint') {
    paintedAt = Number(url.searchParams.get('at'));
    res.end();
    return;
  }
  const file = path.join(dist, path.normalize(url.pathname === '/' ? '/index.html' : url.pathname));
  if (!file.startsWith(dist) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    res.statusCode = 404;
    res.end();
    return;
  }
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm', '.png': 'image/png', '.svg': 'image/svg+xml' };
  res.setHeader('content-type', types[path.extname(file)] || 'application/octet-stream');
  let body = fs.readFileSync(file);
  if (file.endsWith('index.html')) body = Buffer.from(body.toString().replace('</head>', `${reportPaint}</head>`));
  res.end(body);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const pageUrl = `http://127.0.0.1:${server.address().port}/index.html`;

async function ours() {
  const h = freshHome('paint');
  const app = await startInHome(h);
  const started = startedMs(app.pid);
  await handleFor('index.html');
  const painted = await until(
    () => run(`const e = performance.getEntriesByName('first-contentful-paint')[0]; return e ? performance.timeOrigin + e.startTime : null;`),
    'the first paint',
  );
  await stopApp();
  fs.rmSync(h, { recursive: true, force: true });
  return painted - started;
}

async function peer() {
  paintedAt = null;
  const h = freshHome('paint-peer');
  const child = spawn(minibrowser, [pageUrl], { env: { ...process.env, HOME: h, XDG_CACHE_HOME: path.join(h, '.cache'), XDG_DATA_HOME: path.join(h, '.local', 'share'), WEBKIT_DISABLE_COMPOSITING_MODE: '1' }, stdio: 'ignore' });
  const started = startedMs(child.pid);
  await until(() => paintedAt, 'MiniBrowser\'s first paint');
  child.kill('SIGTERM');
  await new Promise((r) => child.on('exit', r));
  fs.rmSync(h, { recursive: true, force: true });
  return paintedAt - started;
}

await ours();
await peer();
const rows = [];
for (let i = 0; i < runs; i++) rows.push([await ours(), await peer()]);
server.close();
bus.kill();
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor((v.length - 1) / 2)];
const ratios = rows.map(([a, b]) => a / b);
const spread = (v) => `${Math.min(...v).toFixed(0)} / ${median(v).toFixed(0)} / ${Math.max(...v).toFixed(0)} ms`;
console.log(`first contentful paint from start | MiniBrowser on the same page: ours ${spread(rows.map((r) => r[0]))}, ` +
  `MiniBrowser ${spread(rows.map((r) => r[1]))}; paired ratio min / median / max ` +
  `${Math.min(...ratios).toFixed(2)} / ${median(ratios).toFixed(2)} / ${Math.max(...ratios).toFixed(2)} (${runs} pairs)`);
process.exit(0);
