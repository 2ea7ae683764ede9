// IPC benchmark on the real application (test build, run under xvfb-run):
// command round trip, and the cost per MiB of bytes through commands versus
// the application scheme. Usage: PW_BUILD_DIR=build xvfb-run -a node bench/ipc_throughput.mjs
import fs from 'node:fs';
import path from 'node:path';
import { finish, handleFor, outDir, run, session, startApp, until } from '../tests/e2e/harness.mjs';

await startApp();
await handleFor('index.html');
await session('POST', '/timeouts', { script: 600000 });
await until(() => run('return !!window.__PW__'), 'the main page');

const r = await run(`
  const PW = window.__PW__;
  const time = async (n, fn) => { const t0 = performance.now(); for (let i = 0; i < n; i++) await fn(); return (performance.now() - t0) / n; };
  const out = {};
  await PW.invoke('echo', { value: 0 });
  out.roundTripMainThreadUs = 1000 * await time(200, () => PW.invoke('echo', { value: 1 }));
  out.roundTripPoolUs = 1000 * await time(200, () => PW.invoke('test_pool'));
  const mib = 4;
  out.commandDownloadMsPerMiB = await time(3, () => PW.invoke('test_bytes', { mib })) / mib;
  const body = new Uint8Array(mib << 20).fill(1);
  out.commandUploadMsPerMiB = await time(3, () => PW.invoke('test_body_size', body)) / mib;
  const big = [...document.querySelectorAll('script[src],link[rel=stylesheet]')].map((e) => e.src || e.href)[0] || '/index.html';
  const size = (await (await fetch(big)).arrayBuffer()).byteLength;
  const perFetch = await time(20, async () => { await (await fetch(big, { cache: 'no-store' })).arrayBuffer(); });
  out.schemeAsset = big;
  out.schemeAssetBytes = size;
  out.schemeMsPerMiB = perFetch / (size / 1048576);
  return out;`);

await finish();
for (const [k, v] of Object.entries(r)) console.log(`${k.padEnd(26)} ${typeof v === 'number' ? v.toFixed(3) : v}`);
fs.writeFileSync(path.join(outDir, 'bench-ipc.json'), JSON.stringify(r, null, 2));
