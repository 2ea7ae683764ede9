// `npm test`: the logic suite, then the screen suite on a fresh build; exits non-zero on any failure.
// `npm test -- --built` takes web/dist as it is: scripts/test-suites runs after scripts/build made it.
import { spawnSync } from 'node:child_process';

const run = (cmd, args) => spawnSync(cmd, args, { stdio: 'inherit' }).status === 0;
const results = [];
results.push(['vitest', run('npx', ['vitest', 'run'])]);
const built = process.argv.includes('--built') || run('npm', ['run', 'build', '--silent']);
results.push(['build', built]);
results.push(['screens', built && run('node', ['tests/screens/run.mjs'])]);
const failed = results.filter(([, ok]) => !ok).map(([name]) => name);
console.log(`\nweb: ${failed.length ? 'FAILED (' + failed.join(', ') + ')' : 'all suites passed'}`);
process.exit(failed.length ? 1 : 0);
