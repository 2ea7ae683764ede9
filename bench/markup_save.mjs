// Saving a 24-megapixel photo from the editor window with one rectangle drawn on it, beside saving it
// cropped to a square, in turn in one running application: the time from "Apply" to the done card, as
// a user waits for it. Prints both medians and min / median / max of the paired ratios.
//
//   PW_BUILD_DIR=build [RUNS=5] [FORMAT=jpg] taskset -c 6,7 node bench/markup_save.mjs   (needs DISPLAY)
//
// The photo: 48 of opencv-doc's photos, each fitted into a 750x667 cell, 6000x4002 in all, a JPEG at
// quality 92 (as bench/png_vs_peers.sh makes it). FORMAT=png saves as PNG instead (the editor saves
// in the picture's own format; the PNG row stages a PNG copy). The last outputs of each kind stay in
// BUILD_DIR/bench-output/markup-save/.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { buildDir, clickLabelled, dragThrough, firstRunDone, freshHome, handleFor, run, screenshot, startInHome, stopApp, until } from '../tests/e2e/harness.mjs';

const runs = Number(process.env.RUNS || 5);
const format = process.env.FORMAT || 'jpg';
const PW = 'window.__PW__';
const data = '/usr/share/doc/opencv-doc/examples/data';
const sh = (cmd, args) => {
  const r = spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 1 << 26 });
  if (r.status !== 0) throw new Error(`${cmd}: ${r.stderr}`);
  return r.stdout;
};

const keep = path.join(buildDir, 'bench-output', 'markup-save');
fs.rmSync(keep, { recursive: true, force: true });
fs.mkdirSync(keep, { recursive: true });
const h = freshHome('markup-save', ['Pictures'], { ...firstRunDone, walkthroughComplete: true, whatsNewSeen: '1.8.0' });
const photos = sh('sh', ['-c', `identify -format '%w %i\\n' ${data}/*.jpg 2>/dev/null | sort -rn | awk '$1 >= 500 {print $2}' | head -n 48`]).trim().split('\n');
const mosaic = path.join(keep, 'photo-24.jpg');
sh('montage', [...photos, '-tile', '8x6', '-geometry', '750x667+0+0', '-background', '#808080', '-quality', '92', mosaic]);
const photo = path.join(h, 'Pictures', `photo.${format}`);
if (format === 'jpg') fs.copyFileSync(mosaic, photo);
else sh('convert', [mosaic, photo]);
const pictures = path.join(h, 'Pictures');
const made = () => fs.readdirSync(pictures).filter((n) => n !== path.basename(photo) && !n.startsWith('.'));

await startInHome(h);

/** Opens the editor window on the photo, lets `edit` change it, applies and answers the milliseconds to the done card. */
async function save(kind, edit) {
  await handleFor('index.html');
  await run(`return ${PW}.invoke('quickdrop_open_editor', { paths: [arguments[0]], editor: 'crop' })`, photo);
  await handleFor('index.html', 100, 'quickdrop-editor');
  await until(() => run(`const c = document.querySelector('[data-testid=markup-canvas]'); return !!c && c.width > 0`), 'the photo in the editor', 120000);
  await edit();
  await run(`window.__applied = null; window.__done = null;
    const screen = document.querySelector('[data-testid=screen-quickdrop-editor]');
    new MutationObserver(() => { if (screen.dataset.stage === 'done' && window.__done === null) window.__done = performance.now(); })
      .observe(screen, { attributes: true, attributeFilter: ['data-stage'] });
    const apply = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Apply' && !b.disabled);
    window.__applied = performance.now();
    apply.click();`);
  const ms = await until(() => run(`return window.__done !== null && window.__done - window.__applied`), `the ${kind} save`, 300000).catch(async (e) => {
    await screenshot(`markup-save-${kind}-failed.png`);
    throw e;
  });
  console.error(`${kind}: ${(ms / 1000).toFixed(2)} s`);
  const [out, ...others] = made();
  if (!out || others.length) throw new Error(`expected one output, found ${made()}`);
  fs.renameSync(path.join(pictures, out), path.join(keep, `${kind}.${format}`));
  await clickLabelled('[data-testid=card-done] button', 'Close');
  return ms;
}

const cropOnly = () => save('crop-only', async () => {
  await clickLabelled('[role=tab]', 'Crop');
  await clickLabelled('[role=radio]', 'Square');
  await until(() => run(`return !!document.querySelector('[role=tab][aria-label="Crop, edited"]')`), 'the crop');
});

const oneMark = () => save('one-mark', async () => {
  await clickLabelled('[role=toolbar][aria-label="Markup tools"] button', 'Rectangle');
  const box = await run(`const r = document.querySelector('[data-testid=markup-canvas]').getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height };`);
  await dragThrough([{ x: box.x + box.w * 0.3, y: box.y + box.h * 0.3 }, { x: box.x + box.w * 0.6, y: box.y + box.h * 0.55 }]);
});

const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');
const loadBefore = load();
await cropOnly();
await oneMark();
const rows = [];
for (let i = 0; i < runs; i++) rows.push([await oneMark(), await cropOnly()]);
await stopApp();
fs.rmSync(h, { recursive: true, force: true });

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor((v.length - 1) / 2)];
const stats = (v) => `${Math.min(...v).toFixed(2)} / ${median(v).toFixed(2)} / ${Math.max(...v).toFixed(2)}`;
const ratios = rows.map(([a, b]) => a / b);
console.log(`24 MP photo saved as ${format.toUpperCase()} with one rectangle | cropped to a square: ` +
  `one mark ${(median(rows.map((r) => r[0])) / 1000).toFixed(2)} s (${stats(rows.map((r) => r[0] / 1000))}), ` +
  `crop only ${(median(rows.map((r) => r[1])) / 1000).toFixed(2)} s (${stats(rows.map((r) => r[1] / 1000))}); ` +
  `paired ratio min / median / max ${stats(ratios)} (${runs} pairs; load ${loadBefore} → ${load()})`);
process.exit(0);
