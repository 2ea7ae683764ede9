import { beforeEach, describe, expect, it, vi } from 'vitest';
import { markdownToHtml } from '../../converter/webview-pdf-markdown';
import { paginate, type Placeable } from '../../converter/webview-pdf-paginate';
import { fontFileFor, keywordsOf, pageSizeOf, rewriteImageSource } from '../../converter/webview-pdf';
import { convertInWebView, renderOptionsFromEdit, writeWebViewPdf } from '../../converter/renderHandoff';
import { installFakeBridge, type FakeBridge } from './fakeBridge';

const rendered: { kind: string; source: string; options: Record<string, unknown> }[] = [];
let renderFails = false;
vi.mock('../../converter/webview-pdf', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../converter/webview-pdf')>();
  const fake = (kind: string) => async (source: string, options: Record<string, unknown>) => {
    rendered.push({ kind, source, options });
    if (renderFails) throw new Error('render stage failed to load');
    return new Blob([new Uint8Array([37, 80, 68, 70])], { type: 'application/pdf' });
  };
  return { ...real, renderHtmlToPdf: fake('html'), renderMarkdownToPdf: fake('md'), renderTextToPdf: fake('txt') };
});

describe('Markdown step', () => {
  it.each([
    ['table', '| a | b |\n|---|---|\n| 1 | 2 |', /<table>[\s\S]*<th>a<\/th>[\s\S]*<td>2<\/td>/],
    ['task list', '- [x] done\n- [ ] open', /class="task-list-item"[\s\S]*type="checkbox"[^>]*checked[\s\S]*type="checkbox"/],
    ['strikethrough', '~~gone~~', /<del>gone<\/del>/],
    ['autolink', 'see https://example.org now', /<a href="https:\/\/example.org">/],
    ['footnote', 'text[^1]\n\n[^1]: note', /data-footnote-ref[\s\S]*data-footnotes/],
    ['raw html kept', 'a <span class="x">raw</span> b', /<span class="x">raw<\/span>/],
    ['inline math', 'so $x^2$ here', /class="katex"/],
    ['display math', '$$\n\\frac{1}{2}\n$$', /class="katex-display"/],
    ['invalid math shown in place', '$\\frac{1}{$', /katex-error/],
    ['declared language highlighted', '```js\nconst a = 1;\n```', /<span class="hljs-keyword">const<\/span>/],
    ['ordered list start kept', '3. three\n4. four', /<ol start="3">/],
  ])('%s', async (_name, md, expected) => {
    expect(await markdownToHtml(md)).toMatch(expected);
  });

  it('leaves undeclared and unknown languages plain', async () => {
    const html = await markdownToHtml('```\nconst a = 1;\n```\n\n```nosuchlang\nif x\n```');
    expect(html).not.toMatch(/hljs-keyword/);
  });

  it('turns a mermaid fence into an empty block holding its trimmed source', async () => {
    const html = await markdownToHtml('```mermaid\n\n  graph TD; A-->B  \n```');
    expect(html).toBe('<div class="mermaid-block" data-mermaid="graph TD; A-->B"></div>');
  });

  it('hides no MathML copy that would be read back as text', async () => {
    expect(await markdownToHtml('$y$')).not.toMatch(/<math/);
  });
});

describe('paginator', () => {
  const H = 100;
  const run = (items: Placeable[]) => paginate(items, H);

  it.each<[string, Placeable[], [number, number][], number]>([
    ['nothing gives no pages', [], [], 0],
    ['items inside one page', [{ top: 0, height: 20 }, { top: 50, height: 40 }], [[0, 0], [0, 50]], 1],
    ['an item crossing the bottom moves down', [{ top: 0, height: 20 }, { top: 90, height: 20 }], [[0, 0], [1, 0]], 2],
    ['an item a full page below starts a new page', [{ top: 0, height: 5 }, { top: 250, height: 5 }], [[0, 0], [1, 0]], 2],
    ['a tall item at the page top is not split or moved', [{ top: 0, height: 250 }, { top: 260, height: 5 }], [[0, 0], [1, 0]], 2],
    ['a tall item below the top stays where it begins', [{ top: 10, height: 150 }], [[0, 10]], 1],
    [
      'a heading at the bottom moves with the paragraph after it',
      [{ top: 0, height: 60 }, { top: 70, height: 15, group: 1 }, { top: 88, height: 20 }],
      [[0, 0], [1, 0], [1, 18]],
      2,
    ],
    [
      'a heading group already at the page top is not moved again',
      [{ top: 0, height: 50, group: 1 }, { top: 55, height: 20, group: 1 }, { top: 95, height: 20 }],
      [[0, 0], [0, 55], [1, 0]],
      2,
    ],
    [
      'only the last group moves, not earlier ones',
      [{ top: 0, height: 10, group: 1 }, { top: 20, height: 30 }, { top: 80, height: 10, group: 2 }, { top: 92, height: 15 }],
      [[0, 0], [0, 20], [1, 0], [1, 12]],
      2,
    ],
  ])('%s', (_name, items, expected, pages) => {
    const out = run(items);
    expect(out.placements.map((p) => [p.page, p.offset])).toEqual(expected);
    expect(out.pages).toBe(pages);
  });
});

describe('renderer helpers', () => {
  it.each([
    ['PWSans', '400', 'normal', '/f/roboto-regular.ttf'],
    ['"PWSans", sans-serif', '700', 'italic', '/f/roboto-bolditalic.ttf'],
    ['PWSerif', 'bold', 'normal', '/f/notoserif-bold.ttf'],
    ['PWMono', '700', 'italic', '/f/robotomono-regular.ttf'],
    ['PWMono', '400', 'oblique', '/f/robotomono-italic.ttf'],
    ['Unknown Face', '600', 'normal', '/f/roboto-bold.ttf'],
    ['KaTeX_Main', '700', 'italic', '/k/fonts/KaTeX_Main-BoldItalic.ttf'],
    ['KaTeX_Math', '400', 'italic', '/k/fonts/KaTeX_Math-Italic.ttf'],
    ['KaTeX_Math', '400', 'normal', '/k/fonts/KaTeX_Math-Italic.ttf'],
    ['KaTeX_Size2', '700', 'normal', '/k/fonts/KaTeX_Size2-Regular.ttf'],
    ['KaTeX_SansSerif', '700', 'italic', '/k/fonts/KaTeX_SansSerif-Italic.ttf'],
  ])('font file of %s %s %s', (family, weight, style, file) => {
    expect(fontFileFor(family, weight, style)).toBe(file);
  });

  it.each([
    ['a4', [595.28, 841.89]],
    ['auto', [595.28, 841.89]],
    ['letter', [612, 792]],
    ['legal', [612, 1008]],
    [undefined, [595.28, 841.89]],
  ] as const)('page size %s', (size, dims) => {
    expect(pageSizeOf(size)).toEqual(dims);
  });

  it('keeps only trimmed, non-empty keywords', () => {
    expect(keywordsOf(' alpha , beta,, gamma ,')).toEqual(['alpha', 'beta', 'gamma']);
  });

  const asset = (p: string) => `asset://localhost/${encodeURIComponent(p)}`;
  it.each([
    ['pics/a.png', '/docs/notes', asset('/docs/notes/pics/a.png')],
    ['../up.jpg', '/docs/notes', asset('/docs/up.jpg')],
    ['./my%20pic.png?x=1', '/docs', asset('/docs/my pic.png')],
    ['/abs/b.png', '/docs', asset('/abs/b.png')],
    ['file:///abs/c.png', '/docs', asset('/abs/c.png')],
    ['data:image/png;base64,AAAA', '/docs', 'data:image/png;base64,AAAA'],
    ['https://example.org/x.png', '/docs', null],
    ['//example.org/x.png', '/docs', null],
    ['javascript:alert(1)', '/docs', null],
  ])('picture %s', (src, dir, expected) => {
    expect(rewriteImageSource(src, dir, asset)).toBe(expected);
  });

  it('document edit defaults: a4, sans, body size left to the renderer', () => {
    expect(renderOptionsFromEdit(undefined)).toEqual({ pageSize: 'a4', fontFamily: 'sans' });
    expect(renderOptionsFromEdit({ pageSize: 'letter', theme: 'print', fontFamily: 'mono', fontSize: 9, metadata: { title: 'T' } })).toEqual({
      pageSize: 'letter',
      theme: 'print',
      fontFamily: 'mono',
      fontSize: 9,
      metadata: { title: 'T' },
    });
  });
});

describe('web-view conversion', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    rendered.length = 0;
    renderFails = false;
    bridge = installFakeBridge();
    Object.assign(bridge.handlers, {
      'plugin:fs|read_text_file': () => '# Title',
      begin_webview_write: () => null,
      finish_webview_write: () => '/docs/notes/a.pdf',
      cancel_webview_write: () => null,
    });
  });
  const order = () => bridge.calls.map((c) => c.cmd).filter((c) => /webview|read_text/.test(c));

  it.each([
    ['md', 'md'],
    ['markdown', 'md'],
    ['html', 'html'],
    ['txt', 'txt'],
  ])('%s goes to the %s renderer and is written through the reservation', async (format, kind) => {
    const result = await convertInWebView({ inputPath: '/docs/notes/a.' + format, inputFormat: format, outputDir: '/out', autoOverwrite: true });
    expect(result.outputPath).toBe('/docs/notes/a.pdf');
    expect(result.engine).toBe('webview');
    expect(rendered.map((r) => r.kind)).toEqual([kind]);
    expect(rendered[0].options).toMatchObject({ pageSize: 'a4', fontFamily: 'sans', baseDir: '/docs/notes' });
    expect(order()).toEqual(['plugin:fs|read_text_file', 'begin_webview_write', 'finish_webview_write']);
    expect(bridge.callsOf('begin_webview_write')[0].args).toEqual({ inputPath: '/docs/notes/a.' + format, outputFormat: 'pdf', outputDir: '/out', autoOverwrite: true });
    expect(Array.from(Object.values(bridge.callsOf('finish_webview_write')[0].args.bytes ?? {})).length).toBeGreaterThan(0);
  });

  it('a failed render cancels the reservation and the error goes on', async () => {
    renderFails = true;
    await expect(convertInWebView({ inputPath: '/d/a.md', inputFormat: 'md' })).rejects.toThrow('render stage failed to load');
    expect(order()).toEqual(['plugin:fs|read_text_file', 'begin_webview_write', 'cancel_webview_write']);
  });

  it('writeWebViewPdf reserves from the name path and cancels when the write fails', async () => {
    expect(await writeWebViewPdf({ namePath: '/d/x.pdf', bytes: new Uint8Array([1]) })).toBe('/docs/notes/a.pdf');
    expect(bridge.callsOf('begin_webview_write')[0].args).toEqual({ inputPath: '/d/x.pdf', outputFormat: 'pdf', autoOverwrite: false });
    bridge.handlers.finish_webview_write = () => {
      throw 'failed to write output: disk full';
    };
    await expect(writeWebViewPdf({ namePath: '/d/x.pdf', bytes: new Uint8Array([1]) })).rejects.toMatch(/disk full/);
    expect(bridge.callsOf('cancel_webview_write')).toHaveLength(1);
  });
});
