// The real face model on real photos (the sample pictures of Debian's opencv-doc), through the page's
// own face and passport modules, built into a small page of their own; registered by run.mjs.
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, '../..');
const DOC = '/usr/share/doc/opencv-doc';
const PHOTOS = {
  'portrait.jpg': `${DOC}/opencv4/html/face_swapped.jpg`,
  'hat.png': `${DOC}/opencv4/html/faceDetection.png`,
  'painting.jpg': `${DOC}/opencv4/html/julia_facedetect_sample.jpg`,
  'four.jpg': `${DOC}/opencv4/html/facereg.jpg`,
  'fruits.jpg': `${DOC}/examples/data/fruits.jpg`,
};
// Eye centres marked by hand on 8× enlargements: the eye on the picture's left, then the right one.
const EYES = {
  'portrait.jpg': [[132, 121], [182, 123.5]],
  'hat.png': [[260, 271], [333, 271]],
  'painting.jpg': [[211, 202], [261.5, 202]],
};

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.png': 'image/png', '.jpg': 'image/jpeg' };

async function startPage() {
  const out = mkdtempSync(join(tmpdir(), 'pw-faces-'));
  await build({ configFile: false, root: join(here, 'faces'), logLevel: 'error', build: { outDir: out, emptyOutDir: true } });
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.startsWith('/photos/')
      ? PHOTOS[path.slice(8)]
      : path.startsWith('/fd/')
        ? join(web, 'dist', normalize(path))
        : join(out, normalize(path === '/' ? '/index.html' : path));
    let body;
    try {
      body = readFileSync(file);
    } catch {
      return res.writeHead(404).end();
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  server.unref();
  process.on('exit', () => rmSync(out, { recursive: true, force: true }));
  return `http://127.0.0.1:${server.address().port}`;
}

export default function register({ test, context, assert, engine }) {
  // This page is served from its own build over HTTP, which only Chromium loads; in WebKitGTK the
  // model runs in the real application (tests/e2e/faces.test.mjs) and in the editor's screen tests.
  if (engine === 'webkit') return;
  let started = null;
  const page = async () => {
    started ??= startPage();
    const url = await started;
    const p = await context.newPage();
    await p.goto(`${url}/index.html`);
    await p.waitForFunction(() => document.title === 'faces ready');
    return p;
  };
  const detect = (p, name) => p.evaluate((n) => window.faces.detect(`/photos/${n}`), name);

  test('faces: on real portraits the model finds one face of 478 points with its eye centres on the eyes', async () => {
    const p = await page();
    for (const [name, marked] of Object.entries(EYES)) {
      const { faces } = await detect(p, name);
      assert(faces.length === 1, `${name}: ${faces.length} faces`);
      const pts = faces[0].points;
      assert(pts.length === 478, `${name}: ${pts.length} points`);
      const width = Math.abs(pts[454][0] - pts[234][0]);
      for (const [k, i] of [468, 473].entries()) {
        const off = Math.hypot(pts[i][0] - marked[k][0], pts[i][1] - marked[k][1]);
        assert(off <= 0.03 * width, `${name}: eye ${i} at ${pts[i].map((v) => v.toFixed(1))}, ${off.toFixed(1)} px from the marked point (face ${width.toFixed(0)} px wide)`);
      }
      assert(faces[0].matrix?.length === 16, `${name}: a pose matrix`);
    }
    await p.close();
  });

  test('faces: a photo without a face gives no face, and no measurements', async () => {
    const p = await page();
    const { faces } = await detect(p, 'fruits.jpg');
    assert(faces.length === 0, `${faces.length} faces among the fruit`);
    assert((await p.evaluate(() => window.faces.measure('/photos/fruits.jpg'))) === null, 'no measurements');
    await p.close();
  });

  test('faces: a real portrait measures open-eyed and closed-mouthed, and four people count as more than one', async () => {
    const p = await page();
    for (const name of ['portrait.jpg', 'hat.png']) {
      const m = await p.evaluate((n) => window.faces.measure(`/photos/${n}`), name);
      const eye = (EYES[name][0][1] + EYES[name][1][1]) / 2;
      assert(m && m.faces === 1, `${name}: ${JSON.stringify(m)}`);
      assert(m.crown < eye && eye < m.chin, `${name}: crown ${m.crown}, eyes ${eye}, chin ${m.chin}`);
      assert(m.blink < 0.45 && m.jawOpen < 0.12 && m.smile <= 0.6, `${name}: blink ${m.blink}, jaw ${m.jawOpen}, smile ${m.smile}`);
      assert(!m.redEye && m.earHair === undefined && m.shoulders === undefined, `${name}: ${JSON.stringify(m)}`);
    }
    const four = await p.evaluate(() => window.faces.measure('/photos/four.jpg'));
    assert(four?.faces === 2, `four people: ${four?.faces}`);
    await p.close();
  });
}
