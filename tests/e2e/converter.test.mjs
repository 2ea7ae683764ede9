// The converter home on the real executable and back end: files handed over
// by a second launch, the output picker, Convert, the result card, and the
// files written beside their inputs. The name sorts it after the add-ons
// suite, which needs the shared instance, and before the shell suite, which
// stops whatever runs; it starts its own instance with onboarding finished.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { appEnv, binary, handleFor, home, outDir, run, session, sleep, startApp, stopApp, toolOutput, until } from './harness.mjs';

const PW = 'window.__PW__';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

const env = appEnv(home, {
  // Its own socket folder, so the hand-over reaches this instance only.
  XDG_RUNTIME_DIR: path.join(home, 'run-converter'),
  // WebDriver's screenshot never answers without compositing, so this
  // instance keeps it on (software GL under Xvfb). Its pages are painted
  // on the processor: Skia's GPU painting threads crashed the web process
  // inside Mesa's software rasteriser.
  WEBKIT_DISABLE_COMPOSITING_MODE: '0',
  WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1',
});

// Opening a file from the desktop: a second launch with its file:// URL.
function openFromDesktop(file) {
  return new Promise((resolve, reject) => {
    const log = fs.openSync(path.join(outDir, 'converter-open.log'), 'a');
    const child = spawn(binary, [pathToFileURL(file).href], { env, stdio: ['ignore', log, log] });
    const killer = setTimeout(() => child.kill('SIGKILL'), 20000);
    child.on('exit', (code) => {
      clearTimeout(killer);
      fs.closeSync(log);
      code === 0 ? resolve() : reject(new Error(`second launch for ${file} ended with ${code}`));
    });
  });
}

// WebDriver element helpers; `until` bounds every wait.
async function find(xpath) {
  try {
    return (await session('POST', '/element', { using: 'xpath', value: xpath }))[ELEMENT];
  } catch {
    return null;
  }
}
const waitFor = (xpath, what, ms = 15000) => until(() => find(xpath), what, ms);
const textOf = (id) => session('GET', `/element/${id}/text`);
const click = async (xpath, what) => session('POST', `/element/${await waitFor(xpath, what)}/click`, {});

const picker = `//*[@data-testid='output-picker']`;
const staged = `//*[@data-testid='staged-files']`;
const resultCard = `//section[@aria-label='Result']`;
const byText = (t) => `[normalize-space(.)='${t}']`;

// The card's picture preview has really decoded: a missing or blocked source
// leaves naturalWidth at 0 or no <img> at all. On failure it reports what the
// card holds instead.
async function pictureLoaded(card, what) {
  let seen;
  try {
    await until(async () => {
      seen = await run(`
        const box = document.querySelector(${JSON.stringify(card)});
        const img = box && box.querySelector('[data-testid=preview-picture] img.pw-pv-picture__main');
        if (!img) return { html: box ? box.innerHTML.slice(0, 300) : 'no card' };
        return { src: img.src, complete: img.complete, width: img.naturalWidth };`);
      return seen.width > 0;
    }, `${what} to show its picture`, 15000);
  } catch (e) {
    throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
  }
  return seen;
}

// Types the format into the picker's search and clicks its button.
async function pickFormat(label) {
  const search = await waitFor(`${picker}//input[@aria-label='Search Format']`, 'the format search');
  await session('POST', `/element/${search}/clear`, {});
  await session('POST', `/element/${search}/value`, { text: label.toLowerCase() });
  await click(`${picker}//button${byText(label)}`, `the ${label} button`);
  await waitFor(`//section[@aria-label='Options']`, 'the options card');
}

async function convertAndWait(outName) {
  await click(`//button[@data-testid='primary-button']${byText('Convert')}`, 'the Convert button');
  const card = await waitFor(resultCard, `the result card for ${outName}`, 60000);
  const text = await textOf(card);
  if (!text.includes(outName)) throw new Error(`result card shows ${JSON.stringify(text)}, not ${outName}`);
}

async function stage(file) {
  // Start from the empty home, so a failed case before leaves nothing to ask about.
  if (await find(staged)) {
    await click(`${staged}//button[@aria-label='Remove file']`, 'the remove button');
    await waitFor(`//*[@data-testid='layout-empty']`, 'the empty home');
  }
  await openFromDesktop(file);
  await waitFor(`${staged}[contains(., '${path.basename(file)}')]`, `${path.basename(file)} to be staged`);
}

// The window through WebDriver's own screenshot, kept in the build's test output.
async function screenshot(name) {
  // Let the page paint what the last step changed.
  await run(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))`);
  const b64 = await Promise.race([
    session('GET', '/screenshot'),
    sleep(15000).then(() => { throw new Error(`WebDriver screenshot ${name} did not answer`); }),
  ]);
  const png = Buffer.from(b64, 'base64');
  fs.writeFileSync(path.join(outDir, name), png);
}

const head = (file, n) => {
  const fd = fs.openSync(file, 'r');
  const b = Buffer.alloc(n);
  fs.readSync(fd, b, 0, n, 0);
  fs.closeSync(fd);
  return b;
};
// Our files in a folder, hidden ones too: a staged write must not linger.
const entries = (dir) => fs.readdirSync(dir).filter((n) => n.includes('e2e')).sort();
const tool = toolOutput;

export default async function converter({ test, eq, ok }) {
  await stopApp();  // the shared instance; the add-ons suite is done with it
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  const settingsFile = path.join(home, '.local', 'share', 'com.plexiwander.app', 'settings.json');
  const settings = fs.existsSync(settingsFile) ? JSON.parse(fs.readFileSync(settingsFile, 'utf8')) : {};
  fs.mkdirSync(path.dirname(settingsFile), { recursive: true });
  fs.writeFileSync(settingsFile, JSON.stringify({ ...settings, welcomeComplete: true, setupComplete: true, wheelIntroComplete: true }));

  const pictures = path.join(home, 'Pictures');
  const png = path.join(pictures, 'e2e sample.png');
  tool('convert-im6.q16', ['-size', '96x64', 'gradient:#3060c0-#f0c040', png]);
  const mp4 = path.join(home, 'Videos', 'e2e clip.mp4');
  tool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=duration=1:size=160x120:rate=10', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', mp4]);
  const md = path.join(home, 'Documents', 'e2e notes.md');
  fs.writeFileSync(md, '# Converter notes\n\nThe quick brown fox writes *Markdown* into a PDF.\n\n- first point\n- second point\n');

  await startApp([], {
    home,
    env: { XDG_RUNTIME_DIR: env.XDG_RUNTIME_DIR, WEBKIT_DISABLE_COMPOSITING_MODE: env.WEBKIT_DISABLE_COMPOSITING_MODE, WEBKIT_SKIA_ENABLE_CPU_RENDERING: env.WEBKIT_SKIA_ENABLE_CPU_RENDERING },
  });
  await until(() => handleFor('index.html', 1).then(() => true, () => false), 'the main page', 20000);
  await until(() => run(`return !!${PW} && document.visibilityState === 'visible'`), 'main to show', 20000);
  await waitFor(`//*[@data-testid='layout-empty']`, 'the empty converter home', 20000);

  await test('a PNG opened from the desktop converts to JPEG, to WebP and, traced, to SVG beside itself', async () => {
    await stage(png);
    const cases = [
      { label: 'JPG', ext: 'jpg', magic: (b) => b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff, shot: true },
      { label: 'WEBP', ext: 'webp', magic: (b) => b.toString('latin1', 0, 4) === 'RIFF' && b.toString('latin1', 8, 12) === 'WEBP' },
      // Traced by the built-in tracer; the result card shows the traced picture, which the web view decodes
      // only from bytes typed as SVG.
      { label: 'SVG', ext: 'svg', magic: (b) => b.toString('latin1', 0, 5) === '<?xml' },
    ];
    for (const c of cases) {
      const out = path.join(pictures, `e2e sample.${c.ext}`);
      // After a finished run the format button takes the user back to the picker.
      if (await find(resultCard)) await click(`//button[@data-testid='format-button']`, 'the format button');
      await pickFormat(c.label);
      if (c.shot) {
        await pictureLoaded(`[data-testid='staged-files'] .pw-input__preview`, 'the input card');
        // Pictures with no bytes in the page load through the asset URL it builds: a space, a version.
        const width = await run(`const img = new Image(); img.src = window.__PW__.convertFileSrc(arguments[0]) + '?v=1';
          await img.decode().catch(() => {}); return img.naturalWidth;`, png);
        eq(width, 96, 'picture through its asset URL');
        await screenshot('converter-single.png');
      }
      await convertAndWait(path.basename(out));
      ok(fs.existsSync(out), `${out} written beside the input`);
      ok(c.magic(head(out, 12)), `${c.ext} magic bytes: ${head(out, 12).toString('hex')}`);
      eq(tool('identify-im6.q16', ['-format', '%w %h', out]), '96 64', `${c.ext} size in pixels`);
      const shown = await pictureLoaded(`[data-testid='result-card'] .pw-result__preview`, `the ${c.ext} result card`);
      // WebKit gives a laid-out SVG the size it is drawn at, so its own size is read from a copy.
      const width = c.ext !== 'svg' ? shown.width : await run(`const img = new Image(); img.src = arguments[0]; await img.decode(); return img.naturalWidth;`, shown.src);
      ok(width === 96, `${c.ext} result picture is ${width} px wide`);
      if (c.shot) await screenshot('converter-result.png');
    }
    eq(entries(pictures), ['e2e sample.jpg', 'e2e sample.png', 'e2e sample.svg', 'e2e sample.webp'], 'Pictures');
  });

  await test('two photos dropped after one was made a PNG become PNGs too with one Convert', async () => {
    const data = '/usr/share/doc/opencv-doc/examples/data/';
    const dir = path.join(pictures, 'batch');
    fs.mkdirSync(dir, { recursive: true });
    const [fruits, baboon, house] = ['fruits', 'baboon', 'home'].map((n) => {
      const to = path.join(dir, `e2e ${n}.jpg`);
      fs.copyFileSync(path.join(data, `${n}.jpg`), to);
      return to;
    });
    await stage(fruits);
    await pickFormat('PNG');
    await convertAndWait('e2e fruits.png');
    // The window's drop, as the native side announces it.
    await run(`window.__PW_IPC__.event('pw://drag-drop', { type: 'drop', paths: arguments[0], position: { x: 600, y: 300 } }, null, { kind: 'Any' })`, [baboon, house]);
    await waitFor(`//*[@data-testid='layout-batch']`, 'the batch');
    await waitFor(`//button[@data-testid='format-button'][starts-with(@aria-label, 'Multi PNG')]`, 'the batch format button on PNG');
    await click(`//button[@data-testid='primary-button'][not(@disabled)]${byText('Convert')}`, 'the Convert button, enabled');
    await waitFor(`//*[@data-testid='batch-results'][contains(., '3 ready')]`, 'three results', 60000);
    eq(entries(dir), ['e2e baboon.jpg', 'e2e baboon.png', 'e2e fruits.jpg', 'e2e fruits.png', 'e2e home.jpg', 'e2e home.png'], 'the batch folder');
    for (const input of [fruits, baboon, house]) {
      const out = input.replace(/\.jpg$/, '.png');
      eq(tool('identify-im6.q16', ['-format', '%m %w %h', out]), tool('identify-im6.q16', ['-format', 'PNG %w %h', input]), path.basename(out));
    }
    await screenshot('converter-batch-added.png');
    await click(`//button[@data-testid='primary-button']${byText('Convert Another')}`, 'Convert Another');
    await waitFor(`//*[@data-testid='layout-empty']`, 'the empty home');
  });

  await test('photos on a grey margin, traced to SVG, cover every pixel when the web view draws them', async () => {
    const data = '/usr/share/doc/opencv-doc/examples/data/';
    const mosaic = path.join(pictures, 'e2e mosaic.png');
    const tile = (photo, crop, at) => ['(', data + photo, '-alpha', 'off', '-crop', crop, '+repage', ')', '-geometry', at, '-composite'];
    tool('convert-im6.q16', ['-size', '200x150', 'xc:#808080',
      ...tile('rubberwhale1.png', '64x58+324+228', '+0+0'), ...tile('aero1.jpg', '116x58+0+228', '+84+0'),
      ...tile('leuvenA.jpg', '64x72+324+0', '+0+78'), ...tile('starry_night.jpg', '116x72+0+0', '+84+78'),
      '-depth', '8', '-type', 'TrueColor', mosaic]);
    await stage(mosaic);
    if (await find(resultCard)) await click(`//button[@data-testid='format-button']`, 'the format button');
    await pickFormat('SVG');
    await convertAndWait('e2e mosaic.svg');
    // Anti-aliased edges between neighbours let the page behind show through
    // where shapes only meet; drawn at its own size, no pixel may.
    const svg = fs.readFileSync(path.join(pictures, 'e2e mosaic.svg'), 'utf8');
    const drawn = await run(`
      const url = URL.createObjectURL(new Blob([arguments[0]], { type: 'image/svg+xml' }));
      const img = new Image();
      img.src = url;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth, canvas.height = img.naturalHeight;
      const g = canvas.getContext('2d');
      g.drawImage(img, 0, 0);
      URL.revokeObjectURL(url);
      const px = g.getImageData(0, 0, canvas.width, canvas.height).data;
      let seeThrough = 0;
      for (let i = 3; i < px.length; i += 4) seeThrough += px[i] !== 255;
      return { width: canvas.width, height: canvas.height, seeThrough };`, svg);
    eq(drawn, { width: 200, height: 150, seeThrough: 0 }, 'the drawing in WebKit');
  });

  await test('an MP4 converts to MP3 beside itself', async () => {
    await stage(mp4);
    // A video is played from the local preview server: the media stack plays no custom scheme.
    const video = await until(() => run(`
      const box = document.querySelector("[data-testid='staged-files'] .pw-input__preview");
      if (box && box.querySelector('.pw-pv-unavailable')) return { error: 'Preview unavailable' };
      const v = box && box.querySelector('[data-testid=preview-video] video');
      return v && (v.error || v.readyState >= 1) ? { src: v.src, width: v.videoWidth, error: v.error && v.error.code } : null;`),
    'the input card video', 15000);
    eq({ width: video.width, error: video.error }, { width: 160, error: null }, `input video from ${video.src}`);
    await pickFormat('MP3');
    const out = path.join(home, 'Videos', 'e2e clip.mp3');
    await convertAndWait(path.basename(out));
    const probe = JSON.parse(tool('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,codec_name:format=duration', '-of', 'json', out]));
    eq(entries(path.dirname(out)), ['e2e clip.mp3', 'e2e clip.mp4'], 'Videos');
    eq(probe.streams.map((s) => [s.codec_type, s.codec_name]), [['audio', 'mp3']], 'streams');
    ok(Math.abs(Number(probe.format.duration) - 1) < 0.3, `duration ${probe.format.duration}`);
  });

  await test('a tar.gz converts to ZIP beside itself: the last copy of a repeated name, links left out and named', async () => {
    const docs = path.join(home, 'Downloads');
    const tree = path.join(home, 'bundle-tree');
    fs.mkdirSync(path.join(tree, 'notes'), { recursive: true });
    fs.mkdirSync(docs, { recursive: true });
    const tar = path.join(home, 'bundle.tar');
    fs.writeFileSync(path.join(tree, 'notes', 'todo.txt'), 'old list\n');
    fs.symlinkSync('notes/todo.txt', path.join(tree, 'shortcut'));
    tool('bsdtar', ['-cf', tar, '-C', tree, 'notes', 'shortcut']);
    fs.writeFileSync(path.join(tree, 'notes', 'todo.txt'), 'new list\n');
    tool('bsdtar', ['-rf', tar, '-C', tree, 'notes/todo.txt']);  // a second copy, appended
    const input = path.join(docs, 'e2e bundle.tar.gz');
    fs.writeFileSync(input, spawnSync('gzip', ['-c', tar]).stdout);
    await stage(input);
    await pickFormat('ZIP');
    await click(`//button[@data-testid='primary-button']${byText('Convert')}`, 'the Convert button');
    await waitFor(resultCard, 'the result card', 60000);
    const zips = entries(docs).filter((n) => n.endsWith('.zip'));
    eq(entries(docs).length, 2, `Downloads: ${entries(docs)}`);
    eq(zips.length, 1, `one ZIP beside the input: ${entries(docs)}`);
    const zip = path.join(docs, zips[0]);
    eq(tool('unzip', ['-Z1', zip]).trim().split('\n'), ['notes/todo.txt'], 'ZIP members');
    eq(tool('unzip', ['-p', zip, 'notes/todo.txt']), 'new list\n', 'the last copy');
    await until(() => run(`return document.body.innerText.includes('Left out of the archive: shortcut (a link)')`),
      'the note naming the left-out link', 15000);
  });

  // A file handed over from a folder none of the scopes lists (the dialog grants the same: the file alone).
  // Its output lands beside it, outside the scopes too, and the result card must still read it.
  await test('the result card shows the size and preview of every output family beside an unlisted folder', async () => {
    const work = path.join(home, 'Work');
    fs.mkdirSync(work, { recursive: true });
    const inputs = { png: path.join(work, 'e2e photo.png'), mp4: path.join(work, 'e2e film.mp4'), md: path.join(work, 'e2e memo.md') };
    fs.copyFileSync(png, inputs.png);
    fs.copyFileSync(mp4, inputs.mp4);
    fs.writeFileSync(inputs.md, '# Memo\n\nA short memo for the result card.\n');
    // What each preview shows once it really has its file.
    const shown = {
      picture: `const img = box.querySelector('[data-testid=preview-picture] img.pw-pv-picture__main'); return img && img.complete && img.naturalWidth > 0;`,
      pdf: `const img = box.querySelector('[data-testid=preview-pdf] img'); return img && img.complete && img.naturalWidth > 0;`,
      // The one-second clip's duration, read from its decoded bytes.
      audio: `const p = box.querySelector('[data-testid=preview-audio]'); return !!p && p.textContent.includes('0:01');`,
      video: `const v = box.querySelector('[data-testid=preview-video] video'); return !!v && v.readyState >= 1;`,
      html: `const h = box.querySelector('[data-testid=preview-html]'); return !!h && h.textContent.includes('A short memo');`,
    };
    const cases = [
      { input: 'png', label: 'JPG', ext: 'jpg', preview: 'picture' },
      { input: 'png', label: 'PDF', ext: 'pdf', preview: 'pdf' },
      { input: 'mp4', label: 'MP3', ext: 'mp3', preview: 'audio' },
      { input: 'mp4', label: 'WEBM', ext: 'webm', preview: 'video' },
      { input: 'md', label: 'HTML', ext: 'html', preview: 'html' },
      { input: 'md', label: 'DOCX', ext: 'docx', preview: 'html' },
      { input: 'md', label: 'PDF', ext: 'pdf', preview: 'pdf' },
    ];
    const seen = [];
    for (const c of cases) {
      const input = inputs[c.input];
      const out = path.join(work, `${path.basename(input, path.extname(input))}.${c.ext}`);
      await stage(input);
      await pickFormat(c.label);
      await convertAndWait(path.basename(out));
      const bytes = fs.statSync(out).size;
      let got = null;
      try {
        await until(async () => {
          got = await run(`
            const box = document.querySelector("[data-testid='result-card']");
            if (!box) return null;
            const size = box.querySelector('.pw-result__size').textContent;
            if (box.querySelector('.pw-pv-unavailable')) return { size, preview: 'Preview unavailable' };
            return { size, preview: (() => { ${shown[c.preview]} })() ? 'shown' : 'not yet' };`);
          return got && got.preview !== 'not yet';
        }, `the ${c.input} to ${c.ext} result card`, 20000);
      } catch (e) {
        throw new Error(`${e.message}: ${JSON.stringify(got)}`);
      }
      const [value, unit] = got.size.split(' ');
      const scale = { B: 1, KB: 1024, MB: 1048576 }[unit];
      seen.push(`${c.input}->${c.ext}: ${got.size}, ${got.preview}`);
      ok(got.preview === 'shown' && scale && Math.abs(Number(value) * scale - bytes) <= scale * 0.05 + 1,
        `${c.input} to ${c.ext}: the card shows ${JSON.stringify(got)} for ${bytes} bytes; so far: ${seen.join('; ')}`);
      fs.rmSync(out);
    }
  });

  await test('Markdown is rendered by the page into a PDF beside itself', async () => {
    await stage(md);
    await pickFormat('PDF');
    const out = path.join(home, 'Documents', 'e2e notes.pdf');
    // Watch which commands the page sends while it converts. The handler
    // object can change during the render, so the watch sits on its
    // prototype; a proxy still reads as native to the bridge.
    await run(`
      const proto = Object.getPrototypeOf(window.webkit.messageHandlers.pw);
      window.__sent = []; window.__nativePost = proto.postMessage;
      proto.postMessage = new Proxy(proto.postMessage, { apply(f, self, args) {
        if (args[0] && args[0].cmd) window.__sent.push(args[0].cmd);
        return Reflect.apply(f, self, args);
      } });`);
    let sent;
    try {
      await convertAndWait(path.basename(out));
    } finally {
      sent = await run(`Object.getPrototypeOf(window.webkit.messageHandlers.pw).postMessage = window.__nativePost; return window.__sent`);
    }
    const writes = sent.filter((c) => /webview_write|convert_file/.test(c));
    eq(writes, ['begin_webview_write', 'finish_webview_write'], 'commands of the conversion');
    eq(head(out, 5).toString('latin1'), '%PDF-', 'PDF header');
    eq(entries(path.dirname(out)), ['e2e notes.md', 'e2e notes.pdf'], 'Documents');
    ok(/^Pages:\s+1$/m.test(tool('pdfinfo', [out])), 'one page');
    const text = tool('pdftotext', [out, '-']).replace(/\s+/g, ' ');
    ok(text.includes('Converter notes') && text.includes('The quick brown fox writes Markdown into a PDF.'), `pdftotext: ${text}`);
    ok(text.includes('second point'), `list item in the PDF: ${text}`);
    const page = await until(() => run(`const img = document.querySelector("[data-testid='result-card'] [data-testid=preview-pdf] img");
      return img && img.complete && img.naturalWidth > 0 ? img.naturalWidth : null;`), 'the first page in the result card', 20000);
    ok(page > 0, `first page ${page} px wide`);
  });
}
