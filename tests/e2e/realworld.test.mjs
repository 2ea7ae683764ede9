// The application as its users meet it, on the real executable: files dragged
// with Shift held from the corners of the screen open the Convert Wheel whole
// on the screen, where every segment can be reached (another program on the
// X display makes the drag: XTest for the button and Shift, the drag
// selection for the files).
import { spawn, spawnSync } from 'node:child_process';
import path from 'node:path';
import { buildDir, freshHome, run, startInHome, stopApp, until } from './harness.mjs';

const PW = 'window.__PW__';
const fakeDesktop = path.join(buildDir, 'pw_fake_desktop');
const WHEEL = 440;

// Runs a drag of `files` pressed at (x, y) until it prints "ready"; resolves with a wait for its end.
function drag(x, y, ms, files) {
  return new Promise((resolve, reject) => {
    const child = spawn(fakeDesktop, ['drag', String(x), String(y), String(ms), ...files], { stdio: ['ignore', 'pipe', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => (err += d));
    const ended = new Promise((done) => child.on('exit', (code) => done(code)));
    child.stdout.on('data', (d) => String(d).includes('ready') && resolve(ended));
    child.on('exit', (code) => reject(new Error(`pw_fake_desktop drag ended with ${code} before it was ready: ${err}`)));
  });
}

const wheel = () => run(`return ${PW}.invoke('test_window_state', { label: 'quickdrop' })`);

export default async function realworld({ test, eq }) {
  await stopApp();  // whichever instance an earlier suite left

  const h = freshHome('realworld', ['Pictures']);
  const picture = path.join(h, 'Pictures', 'Urlaub am Meer.png');
  const made = spawnSync('convert', ['-size', '32x24', 'gradient:teal-gold', picture]);
  if (made.status !== 0) throw new Error(`convert failed: ${made.stderr}`);
  await startInHome(h);

  await test('a Shift drag from a corner of the screen opens the whole wheel on the screen', async () => {
    const screen = await run(`return [screen.width, screen.height]`);
    const corners = [
      { at: [12, 12], want: [0, 0] },
      { at: [screen[0] - 12, screen[1] - 12], want: [screen[0] - WHEEL, screen[1] - WHEEL] },
    ];
    for (const { at, want } of corners) {
      const ended = await drag(at[0], at[1], 4000, [picture]);
      const shown = await until(async () => {
        const s = await wheel();
        return s.visible && s;
      }, `the wheel for a drag at ${at}`, 4000);
      eq([shown.x, shown.y, shown.width, shown.height], [...want, WHEEL, WHEEL], `the wheel for a drag at ${at}`);
      await ended;
      // Not dropped on: it hides once the button is up.
      await until(async () => !(await wheel()).visible, 'the wheel to hide after the drag');
    }
  });

  await stopApp();
}
