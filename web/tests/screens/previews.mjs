// Screen tests of the file previews, registered by run.mjs.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// Commands in window.__pv.handlers answer through page functions; reads come from window.__pv.files.
const programmable = `(() => {
  const inner = window.webkit.messageHandlers.pw.postMessage;
  window.__pv = { handlers: {}, files: {} };
  window.webkit.messageHandlers.pw.postMessage = async (msg) => {
    const args = msg.args || {};
    if (msg.cmd === 'plugin:fs|read_file' && args.path in window.__pv.files) {
      window.__fake.calls.push(msg);
      return { ok: true, value: window.__pv.files[args.path] };
    }
    const h = window.__pv.handlers[msg.cmd];
    if (!h) return inner(msg);
    window.__fake.calls.push(msg);
    try { return { ok: true, value: await h(args) }; } catch (e) { return { ok: false, error: String(e) }; }
  };
})()`;

const PNG_1PX = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

const HOSTILE_HTML = `<!doctype html><html><head><style>body{display:none}</style></head><body>
<h1>Quarterly notes</h1><p>Plain words survive.</p>
<script>window.__pvScript = 1</script>
<img src="x" onerror="window.__pvOnerror = 1">
<img src="https://example.com/track.png" alt="remote">
<a href="javascript:window.__pvJs = 1">bad link</a>
<a href="https://example.com/ok">good link</a>
<svg><script>window.__pvSvg = 1</script></svg>
</body></html>`;

const HOSTILE_MD = `# Release notes

Some **bold** text and a [site](https://example.com/md).

<script>window.__pvMdScript = 1</script>

<img src="x" onerror="window.__pvMdOnerror = 1">

| a | b |
|---|---|
| 1 | 2 |
`;

export default function register({ test, context, base, fakeBridge, outDir, assert }) {
  const DONE = { welcomeComplete: true, sourceComplete: true, wheelIntroComplete: true, walkthroughComplete: true };

  async function open(files) {
    const page = await context.newPage();
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify({ settings: DONE })})`);
    await page.addInitScript(programmable);
    await page.goto(`${base}/index.html`);
    await page.getByTestId('layout-empty').waitFor();
    await page.evaluate((files) => {
      const h = window.__pv.handlers;
      h.expand_paths = ({ paths }) => paths;
      h.get_output_formats = () => ['pdf', 'html'];
      h.detect_format = ({ path }) => ({ format: path.split('.').pop(), size: (window.__pv.files[path] ?? []).length });
      h['plugin:path|resolve_directory'] = () => '/tmp';
      Object.assign(window.__pv.files, files);
    }, files);
    return page;
  }

  const bytes = (buf) => Array.from(buf);
  const stage = (page, path) => page.evaluate((p) => window.__fake.emit('pw://drag-drop', { type: 'drop', paths: [p], position: { x: 10, y: 10 } }), path);
  const globals = (page, names) => page.evaluate((n) => n.filter((k) => k in window), names);
  const card = (page) => page.getByTestId('staged-files');
  // Every picture in the preview has loaded or failed: an error or load handler left in would have run.
  const loaded = (html) => html.evaluate((el) => Promise.all([...el.querySelectorAll('img')].map((i) => i.complete || new Promise((r) => ['load', 'error'].forEach((t) => i.addEventListener(t, r, { once: true }))))));

  test('previews: an HTML file shows its text and runs none of its scripts', async () => {
    const path = '/home/u/notes.html';
    const page = await open({ [path]: bytes(Buffer.from(HOSTILE_HTML)) });
    await stage(page, path);
    const html = card(page).getByTestId('preview-html');
    await html.getByText('Plain words survive.').waitFor();
    await loaded(html);
    const ran = await globals(page, ['__pvScript', '__pvOnerror', '__pvJs', '__pvSvg']);
    assert(ran.length === 0, `scripts ran: ${ran}`);
    const found = await html.evaluate((el) => ({
      scripts: el.querySelectorAll('script, style, svg').length,
      handlers: el.querySelectorAll('[onerror]').length,
      srcs: Array.from(el.querySelectorAll('img')).map((i) => i.getAttribute('src')),
      hrefs: Array.from(el.querySelectorAll('a')).map((a) => [a.getAttribute('href'), a.getAttribute('rel')]),
    }));
    assert(found.scripts === 0 && found.handlers === 0, `left in: ${JSON.stringify(found)}`);
    assert(found.srcs.every((s) => s === null), `remote or broken sources kept: ${found.srcs}`);
    assert(JSON.stringify(found.hrefs) === JSON.stringify([[null, null], ['https://example.com/ok', 'noopener noreferrer']]), `links: ${JSON.stringify(found.hrefs)}`);
    // A link goes to the system browser; the view itself never navigates.
    const before = page.url();
    await html.getByText('good link').click();
    await page.waitForFunction(() => window.__fake.callsOf('plugin:shell|open').length > 0);
    const opened = await page.evaluate(() => window.__fake.callsOf('plugin:shell|open').map((c) => c.args.path));
    assert(JSON.stringify(opened) === '["https://example.com/ok"]', `opened ${opened}`);
    await html.getByText('bad link').click();
    assert(page.url() === before, `navigated to ${page.url()}`);
    assert((await page.evaluate(() => window.__fake.callsOf('plugin:shell|open').length)) === 1, 'a javascript: link was handed on');
    assert((await globals(page, ['__pvJs'])).length === 0, 'javascript: link ran');
    await page.screenshot({ path: join(outDir, 'preview-html.png') });
    await page.close();
  });

  test('previews: Markdown renders with its raw HTML sanitised', async () => {
    const path = '/home/u/notes.md';
    const page = await open({ [path]: bytes(Buffer.from(HOSTILE_MD)) });
    await stage(page, path);
    const html = card(page).getByTestId('preview-html');
    await html.getByRole('heading', { name: 'Release notes' }).waitFor();
    await html.locator('strong', { hasText: 'bold' }).waitFor();
    await html.locator('table td', { hasText: '2' }).waitFor();
    await loaded(html);
    const ran = await globals(page, ['__pvMdScript', '__pvMdOnerror']);
    assert(ran.length === 0, `scripts ran: ${ran}`);
    assert((await html.locator('script, [onerror]').count()) === 0, 'script or handler left in');
    await page.close();
  });

  test('previews: a DOCX made by pandoc shows its text, in-memory image and link', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'pw-pv-'));
    try {
      writeFileSync(join(dir, 'dot.png'), Buffer.from(PNG_1PX, 'base64'));
      writeFileSync(join(dir, 'in.md'), '# Trip report\n\nSee [the map](https://example.com/map).\n\n![dot](dot.png)\n');
      const made = spawnSync('pandoc', ['-o', join(dir, 'x.docx'), join(dir, 'in.md')], { cwd: dir });
      assert(made.status === 0, `pandoc: ${made.stderr}`);
      const path = '/home/u/report.docx';
      const page = await open({ [path]: bytes(readFileSync(join(dir, 'x.docx'))) });
      await stage(page, path);
      const html = card(page).getByTestId('preview-html');
      await html.getByText('Trip report').waitFor();
      const src = await html.locator('img').first().getAttribute('src');
      assert(src?.startsWith('data:image/'), `image source ${src?.slice(0, 30)}`);
      assert((await html.locator('a[href]').getAttribute('href')) === 'https://example.com/map', 'link kept');
      await page.screenshot({ path: join(outDir, 'preview-docx.png') });
      await page.close();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('previews: a PNG shows as a picture, and its full-screen view closes with Escape', async () => {
    const path = '/home/u/dot.png';
    const page = await open({ [path]: bytes(Buffer.from(PNG_1PX, 'base64')) });
    await stage(page, path);
    const img = card(page).getByTestId('preview-picture').locator('img.pw-pv-picture__main');
    await img.waitFor();
    await page.waitForFunction(() => document.querySelector('img.pw-pv-picture__main')?.naturalWidth === 1);
    await card(page).getByRole('button', { name: 'View dot.png full screen' }).click();
    const dialog = page.getByRole('dialog', { name: 'File preview' });
    await dialog.getByTestId('preview-picture').waitFor();
    await dialog.getByText('dot.png').waitFor();
    assert((await page.locator('#root[inert]').count()) === 1, 'the page behind is not inert');
    await page.screenshot({ path: join(outDir, 'preview-fullscreen.png') });
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert((await page.locator('#root[inert]').count()) === 0, 'the page behind stays inert');
    await page.close();
  });

  // A photo cut short in copying: the card shows what the engine can draw of it, or says it cannot, never an
  // empty box (WebKit reads the header, answers "load" and draws nothing).
  test('previews: a damaged JPEG shows its picture or "Preview unavailable", never an empty box', async () => {
    const photo = readFileSync('/usr/share/doc/opencv-doc/examples/data/baboon.jpg');
    const cases = [
      { name: 'whole.jpg', bytes: photo, whole: true },
      { name: 'cut.jpg', bytes: photo.subarray(0, 20000) },
      { name: 'headers.jpg', bytes: photo.subarray(0, 700) },
    ];
    const found = [];
    for (const c of cases) {
      const path = `/home/u/${c.name}`;
      const page = await open({ [path]: bytes(c.bytes) });
      await stage(page, path);
      const box = card(page).locator('.pw-input__preview');
      await box.waitFor();
      const what = await page.evaluate(async () => {
        const el = () => document.querySelector('[data-testid=staged-files] .pw-input__preview');
        const unavailable = () => el()?.textContent.includes('Preview unavailable');
        const img = () => el()?.querySelector('img.pw-pv-picture__main');
        // Until the page's own check has said whether it draws.
        const checked = () => img()?.complete && !el().querySelector('[data-testid=preview-picture][aria-busy]');
        while (!unavailable() && !checked()) await new Promise((r) => setTimeout(r, 50));
        if (unavailable()) return 'unavailable';
        // What it draws: a JPEG has no see-through pixels, so a canvas with none opaque got nothing of it.
        const canvas = Object.assign(document.createElement('canvas'), { width: 64, height: 64 });
        const g = canvas.getContext('2d');
        g.drawImage(img(), 0, 0, 64, 64);
        const drawn = g.getImageData(0, 0, 64, 64).data.filter((v, i) => i % 4 === 3 && v > 0).length;
        return drawn ? `a picture, ${drawn} of 4096 samples drawn` : 'an empty box';
      });
      await page.screenshot({ path: join(outDir, `preview-damaged-${c.name}.png`) });
      if (what === 'an empty box' || (c.whole && !what.startsWith('a picture, 4096'))) found.push(`${c.name}: ${what}`);
      await page.close();
    }
    assert(found.length === 0, found.join('; '));
  });

  test('previews: a text file shows its text, the card only its start', async () => {
    const path = '/home/u/log.txt';
    const text = 'first line <b>not bold</b>\n' + 'x'.repeat(600) + 'TAIL';
    const page = await open({ [path]: bytes(Buffer.from(text)) });
    await stage(page, path);
    const pre = card(page).getByTestId('preview-text');
    await pre.getByText('first line <b>not bold</b>', { exact: false }).waitFor();
    assert(!(await pre.textContent()).includes('TAIL'), 'the card shows more than its start');
    await card(page).getByRole('button', { name: 'View log.txt full screen' }).click();
    const dialog = page.getByRole('dialog', { name: 'File preview' });
    await dialog.getByText('TAIL', { exact: false }).waitFor();
    await dialog.getByRole('button', { name: 'Close preview' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.close();
  });

  test('previews: a PDF result shows page 1 with its page count, and every page full screen', async () => {
    const out = '/home/u/out/slides.pdf';
    const page = await open({ '/home/u/slides.docx': [80, 75], [out]: [37, 80, 68, 70] });
    await page.evaluate(({ out, png }) => {
      const h = window.__pv.handlers;
      h.convert_file = () => ({ outputPath: out, engine: 'libreoffice', durationMs: 5 });
      h.get_pdf_page_count = () => 3;
      h.render_pdf_page = () => Array.from(atob(png), (c) => c.charCodeAt(0));
    }, { out, png: PNG_1PX });
    await stage(page, '/home/u/slides.docx');
    await page.getByTestId('output-picker').getByRole('button', { name: 'PDF' }).click();
    await page.getByTestId('primary-button').click();
    const result = page.getByTestId('result-card');
    await result.getByTestId('preview-pdf').getByText('3 pages').waitFor();
    const first = await page.evaluate(() => window.__fake.callsOf('render_pdf_page').map((c) => c.args));
    assert(JSON.stringify(first) === JSON.stringify([{ inputPath: '/home/u/out/slides.pdf', page: 1, dpi: 300 }]), `renders ${JSON.stringify(first)}`);
    await result.getByRole('button', { name: 'View slides.pdf full screen' }).click();
    const dialog = page.getByRole('dialog', { name: 'File preview' });
    await dialog.getByTestId('preview-page').nth(2).waitFor();
    assert((await dialog.getByTestId('preview-page').count()) === 3, 'one cell per page');
    // Pages far below the visible area wait until they are scrolled near.
    const rendered = () => page.evaluate(() => window.__fake.callsOf('render_pdf_page').slice(1).map((c) => c.args.page));
    await page.waitForFunction(() => window.__fake.callsOf('render_pdf_page').length >= 2);
    await page.waitForTimeout(200);
    assert(JSON.stringify(await rendered()) === '[1]', `rendered before scrolling: ${await rendered()}`);
    await dialog.getByTestId('preview-page').nth(2).scrollIntoViewIfNeeded();
    await page.waitForFunction(() => window.__fake.callsOf('render_pdf_page').some((c) => c.args.page === 3));
    const dpi = await page.evaluate(() => window.__fake.callsOf('render_pdf_page').at(-1).args.dpi);
    assert(dpi >= 48 && dpi <= 300, `page dpi ${dpi}`);
    await page.screenshot({ path: join(outDir, 'preview-pdf-pages.png') });
    // A press outside the content closes the dialog too.
    await dialog.locator('.pw-pv-full__body').click({ position: { x: 5, y: 5 } });
    await dialog.waitFor({ state: 'detached' });
    await page.close();
  });

  test('previews: a WAV made by ffmpeg gets the waveform player', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'pw-pv-'));
    try {
      const wav = join(dir, 'tone.wav');
      const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', wav]);
      assert(made.status === 0, `ffmpeg: ${made.stderr}`);
      const path = '/home/u/tone.wav';
      const page = await open({ [path]: bytes(readFileSync(wav)) });
      await stage(page, path);
      const player = card(page).getByTestId('preview-audio');
      await player.getByText('0:02').waitFor();
      assert(await player.getByRole('button', { name: 'Play' }).isEnabled(), 'play is enabled');
      assert((await player.getByRole('slider', { name: 'Volume' }).inputValue()) === '0.8', 'volume starts at 0.8');
      await player.getByRole('button', { name: 'Mute' }).click();
      await player.getByRole('button', { name: 'Unmute' }).waitFor();
      assert(!(await player.getByText('Preview unavailable').count()), 'decoded');
      await page.screenshot({ path: join(outDir, 'preview-audio.png') });
      await page.close();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('previews: a video over 300 MiB plays from the preview server, and goes full screen', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'pw-pv-'));
    try {
      const clip = join(dir, 'clip.webm');
      const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=10:duration=1', '-c:v', 'libvpx', '-b:v', '100k', clip]);
      assert(made.status === 0, `ffmpeg: ${made.stderr}`);
      const served = `data:video/webm;base64,${readFileSync(clip).toString('base64')}`;
      const path = '/home/u/big.mp4';
      const page = await open({});
      await page.evaluate((served) => {
        window.__pv.handlers.detect_format = () => ({ format: 'mp4', size: 350 * 1048576 });
        window.__pv.handlers.register_media_preview = () => served;
      }, served);
      await stage(page, path);
      const player = card(page).getByTestId('preview-video');
      await player.locator('video').waitFor();
      await page.waitForFunction(() => document.querySelector('[data-testid=preview-video] video')?.readyState >= 2);
      const asked = await page.evaluate(() => window.__fake.callsOf('register_media_preview').map((c) => c.args.path));
      assert(JSON.stringify(asked) === JSON.stringify([path]), `asked for ${asked}`);
      assert((await page.evaluate(() => window.__fake.callsOf('plugin:fs|read_file').length)) === 0, 'a large video was read into the page');
      await player.getByText('0:01').waitFor();
      await player.getByRole('button', { name: 'Fullscreen' }).click();
      const full = page.getByRole('dialog', { name: 'Video fullscreen' });
      await full.getByRole('button', { name: 'Exit fullscreen' }).waitFor();
      await page.keyboard.press('Escape');
      await full.waitFor({ state: 'detached' });
      await page.close();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
