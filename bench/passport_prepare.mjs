// Preparing a real portrait in the passport tool of one running application, stage by stage: decoding
// it, finding the face, cutting it out (the back end's network, the PNG it writes and the page reading
// it back), cropping, and the light; then the whole preparation as a user waits for it, from the drop
// to the checks (with the steps' shortest showing times, 3 s in all). The first photo also loads the
// face model and the segmentation network; it is reported on its own. Prints min / median / max.
//
//   PW_BUILD_DIR=build [RUNS=5] [PHOTO=file.jpg] taskset -c 6,7 node bench/passport_prepare.mjs   (needs DISPLAY)
//
// The photo: opencv-doc's largest real portrait (584 x 824), or PHOTO. Each run drops a copy under a
// new name, so nothing is reused from the run before but the loaded models.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { firstRunDone, freshHome, run, screenshot, startInHome, stopApp, until } from '../tests/e2e/harness.mjs';

const runs = Number(process.env.RUNS || 5);
const source = process.env.PHOTO || '/usr/share/doc/opencv-doc/opencv4/html/230501201_1.jpg';
const STAGES = ['decode', 'face', 'cut', 'crop', 'light', 'prepare'];

const h = freshHome('passport-prepare', ['Pictures'], { ...firstRunDone, walkthroughComplete: true, whatsNewSeen: '1.8.0' });
await startInHome(h);
await run(`window.dispatchEvent(new CustomEvent('plexiwander:open-tool', { detail: 'passport' }))`);
await until(() => run(`return !!document.querySelector('[data-testid=passport-choose]')`), 'the passport tool');

/** Drops the `n`th copy of the photo and answers each stage's milliseconds once the checks show. */
async function prepare(n) {
  const photo = path.join(h, 'Pictures', `portrait-${n}${path.extname(source)}`);
  fs.copyFileSync(source, photo);
  await run(`performance.clearMeasures();
    window.__PW_IPC__.event('pw://drag-drop', { type: 'drop', paths: [arguments[0]], position: { x: 300, y: 300 } }, null, { kind: 'Any' })`, photo);
  const times = await until(
    () => run(`const m = performance.getEntriesByName('passport:prepare', 'measure');
      return m.length > 0 && Object.fromEntries(performance.getEntriesByType('measure').filter((e) => e.name.startsWith('passport:')).map((e) => [e.name.slice(9), e.duration]));`),
    `the checks of photo ${n}`,
    300000,
  ).catch(async (e) => {
    await screenshot(`passport-prepare-${n}-failed.png`);
    throw e;
  });
  if (!times.cut) throw new Error(`photo ${n} was not cut out: ${JSON.stringify(times)}`);
  console.error(`photo ${n}: ${STAGES.map((s) => `${s} ${((times[s] ?? 0) / 1000).toFixed(2)} s`).join(', ')}`);
  return times;
}

const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');
const loadBefore = load();
const first = await prepare(0);
const later = [];
for (let i = 1; i <= runs; i++) later.push(await prepare(i));
await stopApp();
fs.rmSync(h, { recursive: true, force: true });

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor((v.length - 1) / 2)];
const s = (ms) => (ms / 1000).toFixed(2);
console.log(`passport preparation of ${path.basename(source)}, seconds (first photo | min / median / max of the next ${runs}; load ${loadBefore} → ${load()})`);
for (const stage of STAGES) {
  const v = later.map((t) => t[stage] ?? 0);
  console.log(`  ${stage.padEnd(8)} ${s(first[stage] ?? 0).padStart(6)} | ${s(Math.min(...v))} / ${s(median(v))} / ${s(Math.max(...v))}`);
}
process.exit(0);
