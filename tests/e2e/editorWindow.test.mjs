// The editor window in the real application: a screenshot of the display handed to it, a magenta
// watermark placed in the middle with the Watermark tool, then saved as PNG into the screenshot folder
// (the saved picture is the capture with the watermark's pixels in the middle and nothing else changed);
// and a clip handed over as the wheel's ROTATE tool does, turned right and written beside itself.
import fs from 'node:fs';
import path from 'node:path';
import { clickLabelled, firstRunDone, freshHome, handleFor, run, screenshot, session, startInHome, stopApp, toolOutput, until } from './harness.mjs';

const PW = 'window.__PW__';
const KEY = { end: '\uE010' };

const tool = (cmd, args) => toolOutput(cmd, args).trim();

/** Share of the pixels in a region of a picture that are magenta. */
const magentaShare = (file, [w, h, x, y]) =>
  Number(tool('convert', [file, '-crop', `${w}x${h}+${x}+${y}`, '+repage', '-fx', 'r>0.85 && g<0.2 && b>0.85', '-format', '%[fx:mean]', 'info:']));

/** How many pixels of a region differ between two pictures by more than 2 %. */
const differing = (a, b, [w, h, x, y]) => {
  const crop = (f) => ['(', f, '-crop', `${w}x${h}+${x}+${y}`, '+repage', ')'];
  const r = toolOutput('sh', ['-c', 'convert "$@" -fuzz 2% -compose difference -composite -threshold 2% -format "%[fx:mean*w*h]" info:', 'sh', ...crop(a), ...crop(b)]);
  return Math.round(Number(r.trim()));
};

/** Focuses the element matching a selector and presses the keys as a user would. */
async function keys(selector, text) {
  await until(() => run(`const el = document.querySelector(arguments[0]); if (!el || el.disabled) return false; el.focus(); el.select?.(); return true;`, selector), selector);
  const actions = [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
  await session('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
}

const findCaptures = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).filter((n) => n.endsWith('.png') && !n.startsWith('.')).map((n) => path.join(dir, n)) : []);

export default async function editorWindow({ test, eq, ok }) {
  await stopApp();
  const h = freshHome('editorwin', [path.join('Pictures', 'Screenshots'), 'Videos'], { ...firstRunDone, walkthroughComplete: true, whatsNewSeen: '1.8.0' });
  fs.writeFileSync(path.join(h, '.config', 'user-dirs.dirs'), 'XDG_PICTURES_DIR="$HOME/Pictures"\n');
  const saved = path.join(h, 'Pictures', 'Screenshots');
  const captures = path.join(h, 'tmp', `plexiwander-${process.getuid()}`, 'plexiwander', 'shots');
  const app = await startInHome(h);

  await test('a screenshot watermarked in the editor window is saved as a PNG with the watermark in its pixels', async () => {
    await run(`return ${PW}.invoke('screenshot_capture', { mode: 'screen' })`);
    await handleFor('index.html', 100, 'quickdrop-editor');
    await until(() => run(`const c = document.querySelector('[data-testid=markup-canvas]'); return !!c && c.width > 0`), 'the markup canvas', 20000);
    // The capture is whole once the window shows it, and deleted when the window closes: its pixels are
    // kept for the comparison.
    const [capture, ...others] = findCaptures(captures);
    ok(capture && others.length === 0, `one capture: ${findCaptures(captures)}`);
    const original = path.join(h, 'capture.png');
    fs.copyFileSync(capture, original);
    const [W, H] = tool('identify', ['-format', '%w %h', original]).split(' ').map(Number);
    await clickLabelled('[role=toolbar][aria-label="Markup tools"] button', 'Watermark');
    await until(() => run(`return !!document.querySelector('[aria-label="Watermark settings"]')`), 'the watermark panel');
    await keys('input[aria-label="Watermark text"]', 'PW');
    await clickLabelled('[role=radio]', 'Centre');
    await keys('input[type=range][aria-label="Size"]', KEY.end);
    await keys('input[type=range][aria-label="Opacity"]', KEY.end);
    // The colour field's own chooser is a native dialog: its value is set as the chooser would.
    await run(`const el = document.querySelector('input[type=color][aria-label="Any colour"]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, '#ff00ff');
      el.dispatchEvent(new Event('input', { bubbles: true }));`);
    await until(() => run(`return [...document.querySelectorAll('.pw-ie__slider output')].map((o) => o.textContent).includes('100 %')`), 'full opacity');
    await screenshot('editor-window-watermark.png');
    await clickLabelled('button', 'Save as PNG');

    const out = await until(() => findCaptures(saved)[0], 'the saved screenshot', 60000);
    await until(() => run(`return document.querySelector('[data-testid=screen-quickdrop-editor]')?.dataset.stage === 'idle'`), 'the window closing after "Saved to Screenshots"', 20000);
    eq(tool('identify', ['-format', '%m %w %h', out]), `PNG ${W} ${H}`, 'a PNG of the capture’s size');
    ok(/^Screenshot .*\.png$/.test(path.basename(out)), `named after the capture: ${path.basename(out)}`);

    // The text is 12 % of the longer side high, in the middle; far from it the picture is the capture.
    const size = 0.12 * Math.max(W, H);
    const middle = [Math.round(1.5 * size), Math.round(0.8 * size), Math.round(W / 2 - 0.75 * size), Math.round(H / 2 - 0.4 * size)];
    const share = magentaShare(out, middle);
    ok(share > 0.15, `${(share * 100).toFixed(1)} % of the middle is the watermark's magenta`);
    eq(magentaShare(original, middle), 0, 'the capture had no magenta there');
    const clear = Math.round(H / 2 - 1.5 * size);
    eq(differing(out, original, [W, clear, 0, 0]), 0, 'pixels above the watermark unchanged');
    eq(differing(out, original, [W, clear, 0, H - clear]), 0, 'pixels below the watermark unchanged');
    ok(!fs.existsSync(capture), 'the capture was deleted once saved and closed');
  });

  await test('with no desktop folder yet a screenshot is saved into the one GLib names, and "More formats…" hands the capture over when that folder is gone', async () => {
    // A fresh account: the pictures folder holds no "Screenshots" and the desktop is not made yet.
    fs.rmSync(saved, { recursive: true, force: true });
    const desktop = path.join(h, 'Desktop');
    ok(!fs.existsSync(desktop), 'no desktop folder');
    await run(`return ${PW}.invoke('screenshot_capture', { mode: 'screen' })`);
    await handleFor('index.html', 100, 'quickdrop-editor');
    await until(() => run(`const c = document.querySelector('[data-testid=markup-canvas]'); return !!c && c.width > 0`), 'the markup canvas', 20000);
    await clickLabelled('button', 'Save as PNG');
    const out = await until(() => findCaptures(desktop)[0], 'the screenshot saved on the desktop', 60000);
    ok(/^Screenshot from \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.png$/.test(path.basename(out)), `a Linux-style name: ${path.basename(out)}`);
    eq(tool('identify', ['-format', '%m', out]), 'PNG', 'a PNG');
    await until(() => run(`return document.querySelector('[data-testid=screen-quickdrop-editor]')?.dataset.stage === 'idle'`), 'the window closing after "Saved to Desktop"', 20000);

    await run(`return ${PW}.invoke('screenshot_capture', { mode: 'screen' })`);
    await handleFor('index.html', 100, 'quickdrop-editor');
    await until(() => run(`const c = document.querySelector('[data-testid=markup-canvas]'); return !!c && c.width > 0`), 'the second capture', 20000);
    fs.rmSync(desktop, { recursive: true, force: true });
    await clickLabelled('button', 'Choose a format');
    await clickLabelled('[role=menu] button', 'More formats…');
    await handleFor('index.html');
    await until(() => run(`return [...document.querySelectorAll('[data-testid=staged-files]')].some((e) => /Screenshot from/.test(e.textContent))`), 'the capture staged in the main window', 20000);
    await screenshot('editor-window-capture-handed-over.png');
    await run(`document.querySelector('[data-testid=staged-files] button[aria-label="Remove file"]')?.click()`);
  });

  await test('a clip opened from the wheel\'s ROTATE slot, turned right in the editor window, is written beside it turned', async () => {
    const clip = path.join(h, 'Videos', 'clip.mp4');
    toolOutput('ffmpeg', [
      '-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25:duration=2', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2',
      '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', clip,
    ]);
    await handleFor('index.html');
    await run(`return ${PW}.invoke('quickdrop_open_editor', { paths: [arguments[0]], editor: 'video', tab: 'transform' })`, clip);
    await handleFor('index.html', 100, 'quickdrop-editor');
    await until(() => run(`const b = document.querySelector('.pw-ve__apply'); return !!b && !b.disabled`), 'the clip loaded in the video editor', 30000);
    eq(await run(`return document.querySelector('.pw-ve__tabs [aria-pressed=true]')?.textContent`), 'Transform', 'opened on the Transform tab');
    await clickLabelled('.pw-ve__panel button', 'Rotate 90 R');
    await clickLabelled('.pw-ve__footer button', 'Apply');
    await until(() => run(`return document.querySelector('[data-testid=screen-quickdrop-editor]')?.dataset.stage === 'done'`), 'the done card', 120000);
    const written = fs.readdirSync(path.join(h, 'Videos')).filter((n) => n !== 'clip.mp4' && !n.startsWith('.'));
    eq(written.length, 1, `one file written beside the clip (${written})`);
    ok(/^clip.*\.mp4$/.test(written[0]), `an MP4 named after the clip: ${written[0]}`);
    const size = tool('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height', '-of', 'csv=p=0', path.join(h, 'Videos', written[0])]);
    eq(size, '240,320', 'turned a quarter right');
    await clickLabelled('[data-testid=card-done] button', 'Close');
  });

  await test('calls still running when the editor window closes are let go of, and the application keeps answering', async () => {
    // Each call answers, then its worker holds on a little longer, as jobs that tidy up do: the last
    // hold on a call then was the worker's, which tore WebKit's JavaScript engine down off the main
    // thread while the main page kept calling.
    const picture = path.join(h, 'Pictures', 'small.png');
    toolOutput('convert', ['-size', '64x48', 'gradient:red-blue', picture]);
    for (let round = 0; round < 3; round++) {
      await handleFor('index.html');
      await run(`return ${PW}.invoke('quickdrop_open_editor', { paths: [arguments[0]], editor: 'crop' })`, picture);
      await handleFor('index.html', 100, 'quickdrop-editor');
      await until(() => run(`const c = document.querySelector('[data-testid=markup-canvas]'); return !!c && c.width > 0`), 'the picture in the editor');
      await run(`for (let i = 0; i < 4; i++) {
          ${PW}.invoke('test_slow_answer', { ms: 1200 - i * 100, holdMs: 300 }).catch(() => {});
          await new Promise((r) => setTimeout(r, 100));
        }`);
      await handleFor('index.html');
      await run(`return ${PW}.invoke('test_close_window', { label: 'quickdrop-editor' })`);
      const r = await run(`let done = null, echoes = 0;
        ${PW}.invoke('test_slow_answer', { ms: 1200, holdMs: 300 }).then((v) => (done = v));
        while (!done) { await ${PW}.invoke('echo', { value: echoes }); echoes++; }
        await new Promise((r) => setTimeout(r, 500));
        return { done, last: await ${PW}.invoke('echo', { value: 'after' }), echoes: echoes > 0 };`);
      eq(r, { done: { window: 'main' }, last: { value: 'after', window: 'main' }, echoes: true }, `round ${round}`);
      ok(app.exitCode === null && app.signalCode === null, `the application runs (ended with ${app.exitCode ?? app.signalCode})`);
    }
  });

  await stopApp();
  fs.rmSync(h, { recursive: true, force: true });
}
