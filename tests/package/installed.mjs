// The installed package as a user starts it (PW_APP_BINARY, a build with the
// test hooks): a conversion through the engines of the installed layout,
// updates left to the package manager, and what it leaves in a fresh home.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { finish, handleFor, home, run, startApp, stopApp, until } from '../e2e/harness.mjs';

let passed = 0;
let failed = 0;
async function test(name, fn) {
  try {
    await fn();
    passed++;
    console.log(`ok - ${name}`);
  } catch (err) {
    failed++;
    console.log(`not ok - ${name}\n  ${String((err && err.stack) || err).split('\n').join('\n  ')}`);
  }
}
function ok(cond, what) {
  if (!cond) throw new Error(what);
}
function tool(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', timeout: 30000 });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.stderr || r.error}`);
  return r.stdout;
}
const head = (file, n) => fs.readFileSync(file).subarray(0, n).toString('hex');

try {
  const pictures = path.join(home, 'Pictures');
  const png = path.join(pictures, 'installed sample.png');
  tool('convert-im6.q16', ['-size', '96x64', 'gradient:#3060c0-#f0c040', png]);

  await startApp();
  await handleFor('index.html');
  await until(() => run(`return !!window.__PW__`), 'the bridge');

  await test('a PNG converts to JPEG through the installed engines', async () => {
    const r = await run(`return window.__PW__.invoke('convert_file', { request: arguments[0] })`, {
      inputPath: png,
      outputFormat: 'jpg',
    });
    ok(r && typeof r.outputPath === 'string' && fs.existsSync(r.outputPath), `no output: ${JSON.stringify(r)}`);
    ok(path.dirname(r.outputPath) === pictures, `written beside the input: ${r.outputPath}`);
    ok(head(r.outputPath, 3) === 'ffd8ff', `JPEG signature: ${head(r.outputPath, 8)}`);
    ok(tool('identify-im6.q16', ['-format', '%w %h', r.outputPath]) === '96 64', 'size in pixels');
    console.log(`# ${path.basename(png)} -> ${path.basename(r.outputPath)} by ${r.engine}`);
  });

  await test('updates are left to the package manager', async () => {
    const r = await run(`try { await window.__PW__.invoke('check_for_update'); return 'resolved'; } catch (e) { return String(e); }`);
    ok(r === 'this copy of Plexiwander is updated by the package manager that installed it', `check_for_update: ${r}`);
  });
} catch (err) {
  failed++;
  console.log(`not ok - set-up\n  ${(err && err.stack) || err}`);
}
// The application writes into HOME until it has gone.
await stopApp();
await test('the home gets one data folder of the application and web view, and no tool\'s own', async () => {
  const inside = (...d) => (fs.existsSync(path.join(home, ...d)) ? fs.readdirSync(path.join(home, ...d)).sort() : []);
  const data = inside('.local', 'share');
  ok(JSON.stringify(data) === '["com.plexiwander.app"]', `data folders: ${data}`);
  ok(inside('.local', 'share', 'com.plexiwander.app').includes('webkit'), 'the web view keeps its data inside it');
  ok(!inside('.cache').includes('plexiwander'), `cache folders: ${inside('.cache')}`);
  ok(!inside('.config').includes('calibre'), `configuration folders: ${inside('.config')}`);
});
await finish();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
