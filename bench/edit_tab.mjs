// Opening a real PDF on the document editor's "Edit" tab, from the click on "Edit document" to its
// first page drawn, stage by stage, the first time in a session (the application is started afresh
// for each run), beside pdftoppm drawing the same page at the same size, in turn. Prints each
// stage's min / median / max and the paired ratios of the whole to pdftoppm.
//
//   PW_BUILD_DIR=build [RUNS=5] [PDF=file.pdf] [BEFORE=other/plexiwander] taskset -c 6,7 node bench/edit_tab.mjs
//   (needs an X server: DISPLAY)
//
// PDF: the document (default Debian's libtasn1 manual). BEFORE: another build's executable, started
// in turn with this one, whose stages are printed beside ours with the
// paired ratios ours / BEFORE.
//
// The stages are read in the page, without help from the application: its workers' messages (the
// viewer's PDFium worker: the module fetched and started, the document opened, the first page
// drawn), the WebAssembly modules started on the page's own thread (the text engine's PDFium), and
// what the editor shows. The two builds take turns in which starts first.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { firstRunDone, freshHome, run, screenshot, startInHome, stopApp, until } from '../tests/e2e/harness.mjs';

const runs = Number(process.env.RUNS || 5);
const pdf = path.resolve(process.env.PDF || '/usr/share/doc/libtasn1-doc/libtasn1.pdf');
const before = process.env.BEFORE ? path.resolve(process.env.BEFORE) : null;
if (!fs.existsSync(pdf)) throw new Error(`missing ${pdf}`);
const PW = 'window.__PW__';

// Installed before the click: marks (ms from the click) of each stage as the page sees it.
const WATCH = `
  const t0 = performance.now();
  const marks = (window.__stages = {});
  const mark = (k, at = performance.now()) => { if (!(k in marks)) marks[k] = at - t0; };
  const calls = new Map();
  const Native = window.__nativeWorker ??= window.Worker;
  window.Worker = class extends Native {
    constructor(...args) {
      super(...args);
      const post = this.postMessage.bind(this);
      this.postMessage = (msg, ...rest) => {
        if (msg?.type === 'wasmInit') mark('engine start');
        if (msg?.type === 'execute') {
          const stage = msg.method === 'openDocumentBuffer' ? 'document' : /^renderPage/.test(msg.method) && !marks['render start'] ? 'render' : null;
          if (stage) { mark(stage + ' start'); calls.set(msg.id, stage); }
        }
        return post(msg, ...rest);
      };
      this.addEventListener('message', (e) => {
        const d = e.data;
        if (d?.type === 'ready' && d.id === '0') mark('engine ready');
        const stage = calls.get(d?.id);
        if (stage && (d.type === 'result' || d.type === 'error')) mark(stage + ' done');
      });
    }
  };
  // The page's own WebAssembly modules (the text engine's PDFium, the font subsetter).
  const instantiate = window.__nativeInstantiate ??= WebAssembly.instantiate;
  let n = 0;
  WebAssembly.instantiate = function (...args) {
    const k = 'page wasm ' + ++n;
    mark(k + ' start');
    const p = instantiate.apply(this, args);
    p.then(() => mark(k + ' ready'), () => {});
    return p;
  };
  const seen = () => {
    if (document.querySelector('[data-testid=pdf-annotator]')) mark('annotator');
    if (document.querySelector('.pw-annot__page')) mark('view');
    const img = document.querySelector('.pw-annot__page[data-page="1"] img.pw-annot__render');
    if (img && !marks.painted) {
      if (img.complete && img.naturalWidth > 0) mark('painted');
      else img.addEventListener('load', () => mark('painted'), { once: true });
    }
  };
  new MutationObserver(seen).observe(document.body, { childList: true, subtree: true });
  window.__t0 = t0;
  [...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === 'Edit document' || b.textContent.trim() === 'Edit document').click();`;

/** One opening in a fresh application: the stage marks, and how wide the first page was drawn. */
async function open(exe) {
  const h = freshHome('edit-tab', ['Documents'], { ...firstRunDone, walkthroughComplete: true, whatsNewSeen: '1.8.0' });
  const doc = path.join(h, 'Documents', path.basename(pdf));
  fs.copyFileSync(pdf, doc);
  await startInHome(h, [], {}, exe ?? undefined);
  await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, doc);
  await until(() => run(`return [...document.querySelectorAll('button')].some((b) => b.getAttribute('aria-label') === 'Edit document' || b.textContent.trim() === 'Edit document')`), 'the edit button');
  await run(WATCH);
  const marks = await until(() => run(`return window.__stages.painted !== undefined && window.__stages`), 'the first page drawn', 120000).catch(async (e) => {
    await screenshot('edit-tab-failed.png');
    throw new Error(`${e.message}; reached ${JSON.stringify(await run('return window.__stages'))}`);
  });
  const width = await run(`return document.querySelector('.pw-annot__page[data-page="1"] img.pw-annot__render').naturalWidth`);
  await stopApp();
  fs.rmSync(h, { recursive: true, force: true });
  return { marks, width };
}

/** pdftoppm drawing page 1 at the size the editor drew it (in pixels wide). */
function peer(width) {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'pw-edit-tab-'));
  const started = performance.now();
  const r = spawnSync('pdftoppm', ['-f', '1', '-l', '1', '-scale-to-x', String(width), '-scale-to-y', '-1', '-png', pdf, path.join(out, 'p')]);
  const ms = performance.now() - started;
  fs.rmSync(out, { recursive: true, force: true });
  if (r.status !== 0) throw new Error(`pdftoppm: ${r.stderr}`);
  return ms;
}

// Each stage: from one mark to another (missing marks leave it out).
const pageModules = (m) => Object.keys(m).filter((k) => /^page wasm \d+ start$/.test(k)).map((k) => k.replace(' start', ''));
const STAGES = [
  ['editor chunk and bytes', (m) => [0, m.annotator]],
  ['viewer engine: PDFium fetched and started (worker)', (m) => [m['engine start'], m['engine ready']]],
  ['document opened in the viewer', (m) => [Math.max(m['engine ready'], m['document start']), m['document done']]],
  ['text engine: PDFium started on the page', (m) => { const k = pageModules(m)[0]; return k ? [m[`${k} start`], m[`${k} ready`]] : [NaN, NaN]; }],
  ['viewer opened to pages shown', (m) => [m['document done'], m.view]],
  ['first page rendered (worker)', (m) => [m['render start'], m['render done']]],
  ['pages shown to first page drawn', (m) => [m.view, m.painted]],
  ['click to first page drawn', (m) => [0, m.painted]],
];
const spans = (m) => STAGES.map(([, f]) => { const [a, b] = f(m); return b - a; });

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor((v.length - 1) / 2)];
const stats = (v) => (v.some((x) => !Number.isFinite(x)) ? 'n/a' : `${Math.min(...v).toFixed(0)} / ${median(v).toFixed(0)} / ${Math.max(...v).toFixed(0)}`);
const ratio = (v) => `${Math.min(...v).toFixed(2)} / ${median(v).toFixed(2)} / ${Math.max(...v).toFixed(2)}`;
const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');

const loadBefore = load();
// A first round of each warms the disk cache.
const { width } = await open(null);
if (before) await open(before);
const ours = [];
const theirs = [];
const peers = [];
let lastMarks = {};
for (let i = 0; i < runs; i++) {
  const theirsFirst = before && i % 2 === 0;
  if (theirsFirst) theirs.push(spans((await open(before)).marks));
  const o = await open(null);
  ours.push(spans(o.marks));
  lastMarks = o.marks;
  if (before && !theirsFirst) theirs.push(spans((await open(before)).marks));
  peers.push(peer(width));
  console.error(`run ${i + 1}: ${ours.at(-1).at(-1).toFixed(0)} ms${before ? ` (before ${theirs.at(-1).at(-1).toFixed(0)} ms)` : ''}, pdftoppm ${peers.at(-1).toFixed(0)} ms`);
}
const col = (rows, i) => rows.map((r) => r[i]);
console.log(`Edit tab of ${path.basename(pdf)}, the first opening in a session: ms min / median / max (${runs} runs; load ${loadBefore} → ${load()})`);
STAGES.forEach(([name], i) => {
  const ourCol = col(ours, i);
  let line = `  ${name}: ${stats(ourCol)}`;
  if (before) {
    const theirCol = col(theirs, i);
    line += ` | before ${stats(theirCol)}`;
    if (ourCol.every(Number.isFinite) && theirCol.every(Number.isFinite)) line += ` | paired ratio ours / before ${ratio(ourCol.map((x, j) => x / theirCol[j]))}`;
  }
  console.log(line);
});
console.log(`  pdftoppm, page 1 at ${width} px wide: ${stats(peers)}; paired ratio click to first page drawn / pdftoppm ${ratio(col(ours, STAGES.length - 1).map((x, j) => x / peers[j]))}`);
console.log(`  marks of the last run, ms from the click: ${Object.entries(lastMarks).sort((a, b) => a[1] - b[1]).map(([k, v]) => `${k} ${v.toFixed(0)}`).join(', ')}`);
process.exit(0);
