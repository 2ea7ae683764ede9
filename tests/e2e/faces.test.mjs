// The face model in the real application: its runtime and WebAssembly come from the executable's own
// assets under the page's content-security policy, and "Blur faces" in the editor window finds the
// face in a real portrait (Debian's opencv-doc) and blurs it.
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, handleFor, run, screenshot, startInHome, stopApp, until } from './harness.mjs';

const PW = 'window.__PW__';
const PORTRAIT = '/usr/share/doc/opencv-doc/opencv4/html/face_swapped.jpg';

export default async function faces({ test, eq, ok }) {
  await stopApp(); // whichever instance an earlier suite left

  const h = freshHome('faces', ['Pictures']);
  const photo = path.join(h, 'Pictures', 'portrait.jpg');
  fs.copyFileSync(PORTRAIT, photo);

  await startInHome(h);

  await test('the face model and its runtime are served from the executable with their types', async () => {
    const r = await run(`
      const head = async (p) => { const res = await fetch(p); const b = new Uint8Array(await res.arrayBuffer()); return [res.status, res.headers.get('content-type'), b.length, Array.from(b.slice(0, 4))]; };
      return { js: await head('/fd/6522286aa3.js'), wasm: await head('/fd/0e101a010e.wasm'), task: await head('/fd/64184e229b.task') };`);
    eq(r.wasm.slice(0, 2), [200, 'application/wasm'], 'the runtime module');
    eq(r.wasm[3], [0, 97, 115, 109], 'a WebAssembly module');
    eq(r.js.slice(0, 2), [200, 'text/javascript'], 'the runtime loader');
    eq(r.task.slice(0, 1).concat([r.task[3]]), [200, [0x50, 0x4b, 3, 4]], 'the landmark model bundle (a ZIP)');
  });

  await test('"Blur faces" in the editor window blurs the face of a real portrait', async () => {
    await run(`return ${PW}.invoke('quickdrop_open_editor', { paths: [arguments[0]], editor: 'crop' })`, photo);
    await handleFor('index.html', 100, 'quickdrop-editor');
    await until(() => run(`return !!document.querySelector('[data-testid=markup-canvas]')`), 'the markup canvas', 20000);
    const button = `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Blur faces')`;
    // Every URL the page fetches or loads a script from, from here on.
    await run(`
      const asked = (window.__asked = []);
      const note = (u) => asked.push(new URL(String(u instanceof Request ? u.url : u), location.href).href);
      const fetch0 = window.fetch;
      window.fetch = (u, o) => (note(u), fetch0(u, o));
      const open0 = XMLHttpRequest.prototype.open;
      XMLHttpRequest.prototype.open = function (m, u, ...rest) { note(u); return open0.call(this, m, u, ...rest); };
      new MutationObserver((changes) => changes.forEach((c) => c.addedNodes.forEach((n) => n.src && note(n.src))))
        .observe(document, { childList: true, subtree: true });`);
    await run(`${button}.click()`);
    const toast = await until(() => run(`const t = document.querySelector('.pw-markup__toast'); return t && t.textContent`), 'the toast', 60000);
    eq(toast, 'Blurred 1 face', 'toast');
    await screenshot('faces-blurred.png');
    ok(await run(`return !${button}.disabled`), 'the button is ready again');
    // The blur box covers the eyes: the canvas there no longer matches the photo.
    const changed = await run(`
      const c = document.querySelector('[data-testid=markup-canvas]');
      const img = new Image();
      img.src = URL.createObjectURL(new Blob([new Uint8Array(arguments[0])]));
      await img.decode();
      const o = document.createElement('canvas');
      [o.width, o.height] = [c.width, c.height];
      o.getContext('2d').drawImage(img, 0, 0);
      const at = (ctx, x, y) => Array.from(ctx.getImageData(x, y, 1, 1).data);
      const diff = (x, y) => Math.max(...at(c.getContext('2d'), x, y).map((v, k) => Math.abs(v - at(o.getContext('2d'), x, y)[k])));
      let eyes = 0;
      for (let dy = -4; dy <= 4; dy++) for (let dx = -4; dx <= 4; dx++) eyes += diff(132 + dx, 121 + dy);
      return { eyes: eyes / 81, corner: diff(5, 5) };`, Array.from(fs.readFileSync(PORTRAIT)));
    ok(changed.eyes > 6 && changed.corner <= 2, `the eyes changed by ${changed.eyes}, the corner by ${changed.corner}`);
    // Model and runtime came from the executable: nothing was asked of anywhere else.
    const { origin, asked } = await run(`return { origin: location.origin, asked: window.__asked }`);
    ok(['/fd/6522286aa3.js', '/fd/0e101a010e.wasm', '/fd/64184e229b.task'].every((f) => asked.includes(origin + f)), `the model's files among ${asked}`);
    eq(asked.filter((u) => !u.startsWith(`${origin}/`) && !/^(blob|data):/.test(u)), [], 'asked of elsewhere');
  });

  await stopApp();
  fs.rmSync(h, { recursive: true, force: true });
}
