// Documents rendered to PDF in the built page, checked with poppler's tools; registered by run.mjs.
import { execFileSync } from 'node:child_process';
import { readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const FIXTURE = `# Quarterly Notes

Plain paragraph with **bold words**, *slanted words* and \`inline code\`.

- first bullet
- second bullet

3. third step
4. fourth step

- [x] done task
- [ ] open task

| Name | Count |
|------|-------|
| pears | 12 |

\`\`\`js
const greeting = "hello";
\`\`\`

Inline math $a^2 + b^2 = c^2$ here.

$$
\\int_0^1 x\\,dx
$$
`;

export default function register({ test, context, base, fakeBridge, outDir, dist, assert }) {
  const chunk = () => '/assets/' + readdirSync(join(dist, 'assets')).find((f) => /^webview-pdf-.*\.js$/.test(f));

  async function render(kind, source, options) {
    const page = await context.newPage();
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify({ settings: { welcomeComplete: true, sourceComplete: true, wheelIntroComplete: true } })})`);
    const remote = [];
    // A load the frame's policy refused fails with "csp"; anything else that left the page counts.
    const outside = (r) => !/^(data:|blob:)/.test(r.url()) && !r.url().startsWith(base);
    page.on('requestfinished', (r) => outside(r) && remote.push(r.url()));
    page.on('requestfailed', (r) => outside(r) && r.failure()?.errorText !== 'csp' && remote.push(r.url()));
    await page.goto(`${base}/index.html`);
    const b64 = await page.evaluate(
      async ({ url, kind, source, options }) => {
        const m = await import(url);
        const fn = { md: m.renderMarkdownToPdf, html: m.renderHtmlToPdf, txt: m.renderTextToPdf }[kind];
        const blob = await fn(source, options);
        const bytes = new Uint8Array(await blob.arrayBuffer());
        let s = '';
        for (const b of bytes) s += String.fromCharCode(b);
        return { type: blob.type, data: btoa(s), frames: document.querySelectorAll('iframe').length };
      },
      { url: chunk(), kind, source, options },
    );
    await page.close();
    assert(b64.type === 'application/pdf', `blob type ${b64.type}`);
    assert(b64.frames === 0, 'the render frame is removed afterwards');
    const file = join(outDir, `webview-${kind}-${options.pageSize ?? 'a4'}.pdf`);
    writeFileSync(file, Buffer.from(b64.data, 'base64'));
    const tool = (cmd, ...args) => execFileSync(cmd, [...args, file], { encoding: 'utf8' });
    const text = execFileSync('pdftotext', [file, '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ');
    return { text, info: tool('pdfinfo'), fonts: tool('pdffonts'), remote };
  }

  const pageSizeOf = (info) => info.match(/Page size:\s+([\d.]+) x ([\d.]+)/).slice(1).map(Number);

  test('web-view pdf: a Markdown file renders as selectable text on A4 in embedded subsets', async () => {
    const { text, info, fonts } = await render('md', FIXTURE, { pageSize: 'a4' });
    for (const want of ['Quarterly Notes', 'bold words', 'slanted words', 'inline code', 'second bullet', '3.', '4.', 'fourth step', 'pears', 'greeting', 'hello']) {
      assert(text.includes(want), `pdftotext misses "${want}" in: ${text.slice(0, 300)}`);
    }
    const [w, h] = pageSizeOf(info);
    assert(Math.abs(w - 595.28) < 0.5 && Math.abs(h - 841.89) < 0.5, `A4 page, got ${w} x ${h}`);
    const rows = fonts.split('\n').slice(2).filter(Boolean);
    const named = (n) => rows.find((r) => r.includes(n));
    for (const face of ['Roboto-Regular', 'Roboto-Bold', 'Roboto-Italic', 'RobotoMono-Regular', 'KaTeX_Main-Regular', 'KaTeX_Math-Italic']) {
      const row = named(face);
      assert(row, `font ${face} is embedded; fonts:\n${fonts}`);
      assert(/\+/.test(row.split(/\s+/)[0]) && /\byes\s+yes\b/.test(row), `${face} is an embedded subset: ${row}`);
    }
  });

  test('web-view pdf: letter and auto page sizes; an empty document is one page', async () => {
    const letter = await render('md', '# Letter page', { pageSize: 'letter' });
    assert(pageSizeOf(letter.info).join('x') === '612x792', `letter: ${pageSizeOf(letter.info)}`);
    const auto = await render('md', '', { pageSize: 'auto' });
    assert(/Pages:\s+1\b/.test(auto.info), 'an empty document has one page');
    assert(Math.abs(pageSizeOf(auto.info)[0] - 595.28) < 0.5, 'auto means A4');
  });

  test('web-view pdf: plain text keeps its lines in the serif family on legal pages', async () => {
    const txt = await render('txt', 'line one <tag>\n    indented & two', { pageSize: 'legal', fontFamily: 'serif' });
    const plain = execFileSync('pdftotext', ['-layout', join(outDir, 'webview-txt-legal.pdf'), '-'], { encoding: 'utf8' });
    assert(/line one <tag>\n\s*indented & two/.test(plain), `plain text lines: ${plain}`);
    assert(pageSizeOf(txt.info).join('x') === '612x1008', 'legal page');
    assert(txt.fonts.includes('NotoSerif-Regular'), `serif family embedded: ${txt.fonts}`);
  });

  test('web-view pdf: HTML renders with its metadata; remote pictures are not loaded', async () => {
    const html = await render('html', '<h2>From HTML</h2><p>Linked <a href="https://example.org">site</a> <img src="https://example.org/x.png"></p><div style="background:url(https://example.org/bg.png)">Boxed</div>', { pageSize: 'a4', metadata: { title: 'T1', keywords: ' a, ,b ' } });
    assert(/From HTML/.test(html.text) && /Linked site/.test(html.text), `html text: ${html.text}`);
    assert(/Title:\s+T1/.test(html.info), 'title set');
    assert(html.remote.length === 0, `no remote loads: ${html.remote.join(', ')}`);
    assert(/Keywords:\s+a b/.test(html.info), `keywords: ${html.info}`);
  });

  test('web-view pdf: a mermaid diagram is drawn as a picture; an invalid one shows its source', async () => {
    const md = '# Flow\n\n```mermaid\ngraph TD\n  Alpha --> Beta\n```\n\n```mermaid\nthis is not a diagram %%%\n```\n';
    const { text } = await render('md', md, { pageSize: 'letter', fontFamily: 'mono' });
    const images = execFileSync('pdfimages', ['-list', join(outDir, 'webview-md-letter.pdf')], { encoding: 'utf8' }).split('\n').slice(2).filter(Boolean);
    assert(images.length >= 1, `the diagram is an embedded picture: ${images.length} images`);
    assert(text.includes('this is not a diagram'), `the invalid block shows its source: ${text}`);
    assert(!text.includes('Alpha --> Beta'), 'the valid block is not shown as source');
  });

  // Commands listed in window.__wv answer through page functions; the rest go to the fake bridge.
  const programmable = `(() => {
    const inner = window.webkit.messageHandlers.pw.postMessage;
    window.__wv = {};
    window.webkit.messageHandlers.pw.postMessage = async (msg) => {
      const h = window.__wv[msg.cmd];
      if (!h) return inner(msg);
      window.__fake.calls.push(msg);
      try { return { ok: true, value: await h(msg.args || {}) }; } catch (e) { return { ok: false, error: String(e) }; }
    };
  })()`;

  test('web-view pdf: the queue renders a dropped Markdown file and writes it through the reservation', async () => {
    const page = await context.newPage();
    await page.addInitScript(`(${fakeBridge})(${JSON.stringify({ settings: { welcomeComplete: true, sourceComplete: true, wheelIntroComplete: true, walkthroughComplete: true } })})`);
    await page.addInitScript(programmable);
    await page.goto(`${base}/index.html`);
    await page.getByTestId('layout-empty').waitFor();
    await page.evaluate(() => {
      const h = window.__wv;
      h.expand_paths = ({ paths }) => paths;
      h.get_output_formats = () => ['pdf', 'html'];
      h.detect_format = ({ path }) => ({ format: path.split('.').pop(), size: 100 });
      h['plugin:path|resolve_directory'] = () => '/tmp';
      h['plugin:fs|read_text_file'] = () => '# Queue Title\n\nBody from the queue.';
      h.begin_webview_write = () => null;
      h.cancel_webview_write = () => null;
      h.finish_webview_write = ({ bytes }) => {
        window.__wvBytes = Array.from(Object.values(bytes)).slice(0, 5);
        return '/home/u/notes.pdf';
      };
    });
    await page.evaluate(() => window.__fake.emit('pw://drag-drop', { type: 'drop', paths: ['/home/u/notes.md'], position: { x: 10, y: 10 } }));
    await page.getByTestId('output-picker').getByRole('button', { name: 'PDF' }).click();
    await page.getByTestId('primary-button').click();
    await page.waitForFunction(() => window.__wvBytes);
    const head = await page.evaluate(() => String.fromCharCode(...window.__wvBytes));
    assert(head === '%PDF-', `written bytes start ${head}`);
    const begins = await page.evaluate(() => window.__fake.callsOf('begin_webview_write').map((c) => c.args));
    assert(begins.length === 1 && begins[0].inputPath === '/home/u/notes.md' && begins[0].outputFormat === 'pdf', `begin ${JSON.stringify(begins)}`);
    assert((await page.evaluate(() => window.__fake.callsOf('convert_file').length)) === 0, 'the back end is not asked to convert');
    await page.close();
  });
}
