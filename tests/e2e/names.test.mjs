// File names that are not UTF-8 on the real executable: Linux names are bytes,
// and a picture named with Latin-1 bytes must convert beside itself under the
// matching byte name, show its previews, and come back from a rename in a
// watched folder. The bridge also reads every message strictly.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { appEnv, binary, firstRunDone, freshHome, outDir, run, session, settingsFile, startInHome, stopApp, toolOutput, until } from './harness.mjs';

const PW = 'window.__PW__';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

const tool = toolOutput;
// A path of bytes: folder (UTF-8) / name parts, Buffers kept as they are.
const bytePath = (dir, ...parts) => Buffer.concat([Buffer.from(dir + '/'), ...parts.map((p) => Buffer.from(p))]);
// Its file URL, every byte outside the plain set percent-encoded.
const fileUrl = (bytes) =>
  'file://' + [...bytes].map((b) => (/[A-Za-z0-9\/._~-]/.test(String.fromCharCode(b)) && b < 0x80 ? String.fromCharCode(b) : '%' + b.toString(16).toUpperCase().padStart(2, '0'))).join('');
// The names in a folder as bytes, shown as hex where they are not ASCII.
const names = (dir) => fs.readdirSync(dir, { encoding: 'buffer' }).map((n) => [...n].map((b) => (b < 0x80 ? String.fromCharCode(b) : `\\x${b.toString(16)}`)).join('')).sort();
const starts = (file, bytes) => Buffer.compare(fs.readFileSync(file).subarray(0, bytes.length), Buffer.from(bytes)) === 0;

async function find(xpath) {
  try {
    return (await session('POST', '/element', { using: 'xpath', value: xpath }))[ELEMENT];
  } catch {
    return null;
  }
}
const waitFor = (xpath, what, ms = 15000) => until(() => find(xpath), what, ms);
const click = async (xpath, what) => session('POST', `/element/${await waitFor(xpath, what)}/click`, {});

export default async function nonUtf8Names({ test, eq, ok }) {
  await stopApp();  // whichever instance an earlier suite left

  const h = freshHome('names', ['Pictures', 'Documents', 'Videos']);
  const pictures = path.join(h, 'Pictures');
  const documents = path.join(h, 'Documents');
  fs.writeFileSync(settingsFile(h), JSON.stringify({
    ...firstRunDone, walkthroughComplete: true, whatsNewSeen: '1.8.0', renameWatchEnabled: true, renameWatchFolders: [documents],
  }));
  // The second launches below reach this instance through its own socket folder.
  const env = appEnv(h, { XDG_RUNTIME_DIR: path.join(h, 'run') });
  // "café.jpg" in Latin-1: the byte E9 alone is not UTF-8.
  const cafe = Buffer.from([0x63, 0x61, 0x66, 0xe9]);
  const made = path.join(h, 'made.jpg');
  tool('convert', ['-size', '120x80', 'gradient:teal-gold', '-quality', '90', made]);
  const photo = bytePath(pictures, cafe, '.jpg');
  fs.renameSync(made, photo);

  await startInHome(h);
  await until(() => run(`return document.visibilityState === 'visible'`), 'main to show', 20000);

  await test('a picture named with Latin-1 bytes, opened from the desktop, converts to PNG beside itself and shows both previews', async () => {
    const log = fs.openSync(path.join(outDir, 'names-open.log'), 'a');
    const r = spawnSync(binary, [fileUrl(photo)], { env, stdio: ['ignore', log, log], timeout: 20000 });
    fs.closeSync(log);
    eq(r.status, 0, 'exit status of the hand-over');
    // The page gets the name with the byte as a lone surrogate and shows U+FFFD.
    const staged = await until(() => run(`
      const box = document.querySelector("[data-testid='staged-files']");
      return box && box.textContent.includes('caf\\uFFFD.jpg') && { lone: box.textContent.includes('\\uDCE9') };`),
    'caf\uFFFD.jpg to be staged', 20000);
    eq(staged, { lone: false }, 'the staged card shows U+FFFD');
    const inputShown = await until(() => run(`
      const img = document.querySelector("[data-testid='staged-files'] .pw-input__preview [data-testid=preview-picture] img.pw-pv-picture__main");
      return img && img.complete && img.naturalWidth > 0 && img.naturalWidth;`), 'the input preview', 15000);
    eq(inputShown, 120, 'input picture width');

    const search = await waitFor(`//*[@data-testid='output-picker']//input[@aria-label='Search Format']`, 'the format search');
    await session('POST', `/element/${search}/value`, { text: 'png' });
    await click(`//*[@data-testid='output-picker']//button[normalize-space(.)='PNG']`, 'the PNG button');
    await click(`//button[@data-testid='primary-button'][normalize-space(.)='Convert']`, 'the Convert button');
    const card = await until(() => run(`
      const box = document.querySelector("[data-testid='result-card']");
      const img = box && box.querySelector('[data-testid=preview-picture] img.pw-pv-picture__main');
      return box && img && img.complete && img.naturalWidth > 0 && { text: box.textContent.includes('caf\\uFFFD.png'), width: img.naturalWidth };`),
    'the result card with its picture', 60000);
    eq(card, { text: true, width: 120 }, 'result card');
    eq(names(pictures), ['caf\\xe9.jpg', 'caf\\xe9.png'], 'Pictures');
    ok(starts(bytePath(pictures, cafe, '.png'), [0x89, 0x50, 0x4e, 0x47]), 'the output is a PNG');
    // The asset URL the page builds carries the byte itself.
    const viaAsset = await run(`const img = new Image(); img.src = ${PW}.convertFileSrc(arguments[0] + '/caf\\uDCE9.png');
      await img.decode().catch(() => {}); return { width: img.naturalWidth, src: img.src };`, pictures);
    eq(viaAsset, { width: 120, src: `asset://localhost/${encodeURIComponent(pictures)}%2Fcaf%E9.png` }, 'the output through its asset URL');
    // Tools take names as text here, so the size is read from a copy.
    const copy = path.join(h, 'output-copy.png');
    fs.copyFileSync(bytePath(pictures, cafe, '.png'), copy);
    eq(tool('identify', ['-format', '%w %h', copy]), '120 80', 'PNG size');
  });

  await test('a video named with Latin-1 bytes plays in its card from the preview server', async () => {
    const clip = path.join(h, 'clip.mp4');
    tool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=duration=1:size=160x120:rate=10', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', clip]);
    const video = bytePath(path.join(h, 'Videos'), cafe, '.mp4');
    fs.renameSync(clip, video);
    if (await find(`//*[@data-testid='staged-files']`)) {
      await click(`//*[@data-testid='staged-files']//button[@aria-label='Remove file']`, 'the remove button');
      await waitFor(`//*[@data-testid='layout-empty']`, 'the empty home');
    }
    const r = spawnSync(binary, [fileUrl(video)], { env, stdio: 'ignore', timeout: 20000 });
    eq(r.status, 0, 'exit status of the hand-over');
    const shown = await until(() => run(`
      const box = document.querySelector("[data-testid='staged-files'] .pw-input__preview");
      if (box && box.querySelector('.pw-pv-unavailable')) return { error: 'Preview unavailable' };
      const v = box && box.querySelector('[data-testid=preview-video] video');
      return v && (v.error || v.readyState >= 1) ? { width: v.videoWidth, error: v.error && v.error.code } : null;`),
    'the input card video', 20000);
    eq(shown, { width: 160, error: null }, 'the video plays');
  });

  await test('a command answers the name it was given, byte for byte', async () => {
    // The page sends back the string it got; the back end sees the bytes.
    const r = await run(`
      const [name] = await ${PW}.invoke('expand_paths', { paths: [arguments[0] + '/caf\\uDCE9.png'] });
      const detected = await ${PW}.invoke('detect_format', { path: name });
      return { same: name === arguments[0] + '/caf\\uDCE9.png', detected };`, pictures);
    eq(r.same, true, 'expand_paths answers the name as it came');
    eq(r.detected.format, 'png', 'detect_format reads the file');
  });

  await test('a document renamed to .pdf in a watched folder under a Latin-1 name becomes a PDF of that name', async () => {
    await run(`window.__cards = []; await ${PW}.listen('rename://stage', (e) => window.__cards.push(e.payload));`);
    const md = path.join(h, 'notes.md');
    fs.writeFileSync(md, 'Words in a file whose name is not UTF-8.\n');
    const docxMade = path.join(h, 'notes.docx');
    tool('pandoc', [md, '-o', docxMade]);
    const docx = bytePath(documents, cafe, '.docx');
    fs.renameSync(docxMade, docx);
    const pdf = bytePath(documents, cafe, '.pdf');
    fs.renameSync(docx, pdf);
    const cards = await until(async () => {
      // The converting card names the original under its old name, the done card the PDF.
      const c = await run(`return window.__cards.map((c) => ({ kind: c.kind, path: c.outputPath || c.current || null,
        exact: (c.outputPath || c.current || '').endsWith(c.kind === 'converting' ? '/caf\\uDCE9.docx' : '/caf\\uDCE9.pdf') }))`);
      return c.length >= 2 && c;
    }, 'the done card', 60000);
    eq(cards.map((c) => [c.kind, c.exact]), [['converting', true], ['done', true]], 'cards name the file by its bytes');
    ok(starts(pdf, [...Buffer.from('%PDF-')]), 'the renamed file holds a PDF');
    eq(names(documents).filter((n) => !n.startsWith('.')), ['caf\\xe9.docx', 'caf\\xe9.pdf'], 'Documents');
  });

  await test('a message with a repeated key is refused before any command runs', async () => {
    const r = await run(`
      const h = window.webkit.messageHandlers.pw;
      const text = JSON.stringify({ request: { inputPath: arguments[0], outputFormat: 'gif' } }).replace('}}', ',"outputFormat":"bmp"}}');
      return await h.postMessage({ cmd: 'convert_file', args: text, headers: {} });`, path.join(h, 'made.png'));
    eq(r, { ok: false, error: 'invalid args for command `convert_file`: duplicate field `outputFormat` in `request`' }, 'answer');
  });

  await stopApp();
}
