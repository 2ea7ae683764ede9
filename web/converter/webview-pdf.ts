// Lays a document out in a hidden frame and draws what the browser placed onto PDF pages.
import { PDFDocument, rgb, type PDFFont, type PDFImage, type PDFPage } from 'pdf-lib';
import fontkit from '@pdf-lib/fontkit';
import { markdownToHtml } from './webview-pdf-markdown';
import { paginate } from './webview-pdf-paginate';

export type PageSize = 'a4' | 'letter' | 'legal' | 'auto';
export type Theme = 'github' | 'minimal' | 'print' | 'mono';
export type FontFamily = 'sans' | 'serif' | 'mono';

export interface RenderOptions {
  pageSize?: PageSize;
  marginPt?: number;
  theme?: Theme;
  fontFamily?: FontFamily;
  fontSize?: number;
  metadata?: { title?: string; author?: string; subject?: string; keywords?: string };
  onProgress?: (fraction: number) => void;
  /** Folder of the input file: relative pictures resolve against it, read through the asset protocol. */
  baseDir?: string;
  /** Turns a file path into the address the page reads it from. */
  assetUrl?: (path: string) => string;
}

const PX_PER_PT = 96 / 72;
const PAGE_SIZES: Record<string, [number, number]> = {
  a4: [595.28, 841.89],
  letter: [612, 792],
  legal: [612, 1008],
};

export function pageSizeOf(size?: PageSize): [number, number] {
  return PAGE_SIZES[size && size !== 'auto' ? size : 'a4'] ?? PAGE_SIZES.a4;
}

interface ThemeColours {
  text: string;
  muted: string;
  accent: string;
  rule: string;
  codeBg: string;
  codeText: string;
  headBg: string;
  headingRule: boolean;
}

const THEMES: Record<Theme, ThemeColours> = {
  github: { text: '#1f2328', muted: '#59636e', accent: '#0969da', rule: '#d1d9e0', codeBg: '#f6f8fa', codeText: '#1f2328', headBg: '#f6f8fa', headingRule: true },
  minimal: { text: '#111111', muted: '#6b7280', accent: '#111111', rule: '#e5e7eb', codeBg: '#fafafa', codeText: '#111111', headBg: '#ffffff', headingRule: false },
  print: { text: '#000000', muted: '#444444', accent: '#000000', rule: '#999999', codeBg: '#f2f2f2', codeText: '#000000', headBg: '#eeeeee', headingRule: true },
  mono: { text: '#1a1a1a', muted: '#555555', accent: '#1a1a1a', rule: '#dddddd', codeBg: '#f4f4f4', codeText: '#1a1a1a', headBg: '#f4f4f4', headingRule: false },
};

const FACES: Record<string, [string, string, string, string]> = {
  // regular, italic, bold, bold italic
  PWSans: ['/f/roboto-regular.ttf', '/f/roboto-italic.ttf', '/f/roboto-bold.ttf', '/f/roboto-bolditalic.ttf'],
  PWSerif: ['/f/notoserif-regular.ttf', '/f/notoserif-italic.ttf', '/f/notoserif-bold.ttf', '/f/notoserif-bolditalic.ttf'],
  PWMono: ['/f/robotomono-regular.ttf', '/f/robotomono-italic.ttf', '/f/robotomono-bold.ttf', '/f/robotomono-regular.ttf'],
};
const FAMILY_NAME: Record<FontFamily, string> = { sans: 'PWSans', serif: 'PWSerif', mono: 'PWMono' };

const KATEX_FACES: Record<string, string[]> = {
  KaTeX_AMS: ['Regular'],
  KaTeX_Caligraphic: ['Regular', 'Bold'],
  KaTeX_Fraktur: ['Regular', 'Bold'],
  KaTeX_Main: ['Regular', 'Bold', 'Italic', 'BoldItalic'],
  KaTeX_Math: ['Italic', 'BoldItalic'],
  KaTeX_SansSerif: ['Regular', 'Bold', 'Italic'],
  KaTeX_Script: ['Regular'],
  KaTeX_Size1: ['Regular'],
  KaTeX_Size2: ['Regular'],
  KaTeX_Size3: ['Regular'],
  KaTeX_Size4: ['Regular'],
  KaTeX_Typewriter: ['Regular'],
};

/** The TrueType file a text is drawn in, from its computed family, weight and style. */
export function fontFileFor(fontFamily: string, fontWeight: string, fontStyle: string): string {
  const first = (fontFamily.split(',')[0] ?? '').trim().replace(/^["']|["']$/g, '');
  const bold = fontWeight === 'bold' || Number(fontWeight) >= 600;
  const italic = fontStyle.startsWith('italic') || fontStyle.startsWith('oblique');
  const katex = KATEX_FACES[first];
  if (katex) {
    const exact = bold && italic ? 'BoldItalic' : bold ? 'Bold' : italic ? 'Italic' : 'Regular';
    const variant = katex.includes(exact) ? exact : katex.includes(italic ? 'Italic' : 'Regular') ? (italic ? 'Italic' : 'Regular') : katex[0];
    return `/k/fonts/${first}-${variant}.ttf`;
  }
  const faces = FACES[first] ?? FACES.PWSans;
  return faces[(bold ? 2 : 0) + (italic ? 1 : 0)];
}

function styleSheet(o: { widthPx: number; marginPx: number; t: number; family: string; c: ThemeColours }): string {
  const { widthPx, marginPx, t, family, c } = o;
  const face = (name: string, files: string[]) =>
    [['normal', 'normal', 0], ['italic', 'normal', 1], ['normal', 'bold', 2], ['italic', 'bold', 3]]
      .map(([style, weight, i]) => `@font-face{font-family:${name};src:url(${files[i as number]}) format("truetype");font-style:${style};font-weight:${weight};font-display:block}`)
      .join('\n');
  return `
${face('PWSans', FACES.PWSans)}
${face('PWSerif', FACES.PWSerif)}
${face('PWMono', FACES.PWMono)}
html,body{margin:0;padding:0;background:#fff}
body{width:${widthPx}px;box-sizing:border-box;padding:0 ${marginPx}px;font-family:${family},PWSans,sans-serif;font-size:${t}px;line-height:1.55;color:${c.text};-webkit-font-smoothing:antialiased}
p{margin:${0.75 * t}px 0}
h1,h2,h3,h4,h5,h6{font-weight:bold;line-height:1.25;margin:${1.5 * t}px 0 ${0.6 * t}px}
h1{font-size:${1.9 * t}px${c.headingRule ? `;padding-bottom:${0.3 * t}px;border-bottom:1px solid ${c.rule}` : ''}}
h2{font-size:${1.5 * t}px${c.headingRule ? `;padding-bottom:${0.25 * t}px;border-bottom:1px solid ${c.rule}` : ''}}
h3{font-size:${1.25 * t}px;color:${c.muted}}
h4{font-size:${1.1 * t}px;color:${c.muted}}
h5,h6{font-size:${t}px;color:${c.muted}}
a{color:${c.accent};text-decoration:underline}
del{text-decoration:line-through}
hr{border:none;border-top:1px solid ${c.rule};margin:${1.6 * t}px 0}
ul,ol{margin:${0.7 * t}px 0;padding-left:${1.8 * t}px}
li{margin:${0.25 * t}px 0}
li>p{margin:${0.2 * t}px 0}
blockquote{margin:${t}px 0;padding:${0.4 * t}px ${t}px;border-left:${Math.max(3, 0.28 * t)}px solid ${c.rule};color:${c.muted}}
blockquote>:first-child{margin-top:0}
blockquote>:last-child{margin-bottom:0}
code{font-family:PWMono;font-size:${0.88 * t}px}
:not(pre)>code{background:${c.codeBg};padding:${0.12 * t}px ${0.3 * t}px;color:${c.codeText}}
pre{background:${c.codeBg};padding:${0.9 * t}px;margin:${t}px 0;white-space:pre-wrap;word-break:break-word;overflow-wrap:anywhere;border:1px solid ${c.rule}}
pre code{background:none;padding:0;line-height:1.45}
pre.pw-plain{background:none;border:none;padding:0;margin:0;font-family:${family},PWSans,sans-serif;font-size:${t}px}
table{border-collapse:collapse;width:100%;margin:${t}px 0;font-size:${0.95 * t}px}
th,td{border:1px solid ${c.rule};padding:${0.35 * t}px ${0.6 * t}px;text-align:left;vertical-align:top}
th{font-weight:bold;background:${c.headBg}}
img{max-width:100%;height:auto;display:block;margin:${0.8 * t}px 0}
.mermaid-block,.katex-display{margin:${t}px 0;text-align:center}
.mermaid-block svg,.mermaid-block img{max-width:100%}
li.task-list-item{list-style:none}
li.task-list-item input[type=checkbox]{margin-right:${0.4 * t}px}
ul.contains-task-list{padding-left:${0.4 * t}px}
ul,ol{list-style:none}
li{position:relative}
.pw-marker{position:absolute;right:100%;margin-right:0.4em;white-space:nowrap}
.hljs-comment,.hljs-quote{color:#6a737d}
.hljs-keyword,.hljs-selector-tag,.hljs-literal,.hljs-type{color:#d73a49}
.hljs-string,.hljs-regexp,.hljs-addition,.hljs-attribute{color:#032f62}
.hljs-number,.hljs-symbol,.hljs-bullet,.hljs-variable{color:#005cc5}
.hljs-title,.hljs-section,.hljs-name,.hljs-selector-id,.hljs-selector-class{color:#6f42c1}
.hljs-built_in,.hljs-title.class_{color:#e36209}
.hljs-attr,.hljs-property{color:#005cc5}
.hljs-doctag,.hljs-meta,.hljs-deletion{color:#b31d28}
`;
}

// Remote loads are blocked; pictures come only from the page itself, data/blob, or the asset protocol.
const CSP =
  "default-src 'none'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data: blob: asset: http://asset.localhost https://asset.localhost";

function escapeAttr(s: string): string {
  return s.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}

function joinDir(dir: string, rel: string): string {
  const sep = dir.includes('\\') && !dir.includes('/') ? '\\' : '/';
  const parts = dir.replace(/[\\/]+$/, '').split(/[\\/]/);
  for (const seg of rel.split(/[\\/]/)) {
    if (seg === '..') parts.pop();
    else if (seg !== '.' && seg !== '') parts.push(seg);
  }
  return parts.join(sep);
}

/** Pictures are read only through the asset protocol; relative ones resolve against the input's folder. */
export function rewriteImageSource(src: string, baseDir: string | undefined, toAsset: ((p: string) => string) | undefined): string | null {
  const s = src.trim();
  if (/^(data:image\/|blob:)/i.test(s)) return s;
  if (/^(asset:|https?:\/\/asset\.localhost\/)/i.test(s)) return s;
  if (!toAsset) return null;
  if (/^file:\/\//i.test(s)) return toAsset(decodeURIComponent(s.replace(/^file:\/\/(localhost)?/i, '')));
  if (/^[a-z][a-z0-9+.-]*:/i.test(s) && !/^[a-z]:[\\/]/i.test(s)) return null;
  if (s.startsWith('//')) return null;
  if (/^([\\/]|[a-z]:[\\/])/i.test(s)) return toAsset(s);
  if (!baseDir) return null;
  let rel = s.split(/[?#]/)[0];
  try {
    rel = decodeURIComponent(rel);
  } catch {
    /* keep as written */
  }
  return toAsset(joinDir(baseDir, rel));
}

// ---- layout items ----

type Colour = [number, number, number];
interface Base {
  top: number;
  left: number;
  height: number;
  group?: number;
}
type Item = Base &
  (
    | { kind: 'rect'; width: number; colour: Colour }
    | { kind: 'text'; text: string; font: string; size: number; colour: Colour }
    | { kind: 'bullet'; width: number; size: number; colour: Colour }
    | { kind: 'svg'; width: number; markup: string; colour: string }
    | { kind: 'checkbox'; width: number; checked: boolean }
    | { kind: 'image'; width: number; src: string }
  );

function parseColour(css: string): Colour | null {
  const m = css.match(/rgba?\(([^)]+)\)/);
  if (!m) return null;
  const parts = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
  if (parts.length >= 4 && parts[3] === 0) return null;
  return [parts[0] / 255, parts[1] / 255, parts[2] / 255];
}

function readLayout(doc: Document): Item[] {
  const items: Item[] = [];
  const win = doc.defaultView!;
  const scrollY = win.scrollY;
  const scrollX = win.scrollX;
  const range = doc.createRange();
  let groupCounter = 0;

  const box = (r: DOMRect) => ({ top: r.top + scrollY, left: r.left + scrollX, width: r.width, height: r.height });

  const textItems = (node: Text, cs: CSSStyleDeclaration, group: number | undefined, deco: Set<string>) => {
    const raw = node.data;
    if (!raw.trim()) return;
    const pre = /^(pre|pre-wrap|break-spaces)$/.test(cs.whiteSpace) || cs.whiteSpace === 'pre-line';
    const colour = parseColour(cs.color) ?? [0, 0, 0];
    const size = parseFloat(cs.fontSize);
    const font = fontFileFor(cs.fontFamily, cs.fontWeight, cs.fontStyle);
    const clean = (s: string) => (pre ? s.replace(/[\r\n]+/g, '') : s.replace(/\s+/g, ' ')).replace(/\s+$/, '');
    range.selectNodeContents(node);
    const rects = Array.from(range.getClientRects()).filter((r) => r.width > 0 || r.height > 0);
    if (rects.length === 0) return;
    const lines: { text: string; rect: { top: number; left: number; width: number; height: number } }[] = [];
    if (rects.length === 1) {
      // Whitespace the browser collapsed away at the start has no box and is not drawn.
      range.setStart(node, 0);
      range.setEnd(node, 1);
      const lead = range.getBoundingClientRect();
      lines.push({ text: lead.width === 0 && !pre ? raw.replace(/^\s+/, '') : raw, rect: box(rects[0]) });
    } else {
      // Several lines: measure each character and group those sharing a top.
      let cur: { text: string; top: number; left: number; right: number; bottom: number } | null = null;
      const flush = () => {
        if (cur) lines.push({ text: cur.text, rect: { top: cur.top, left: cur.left, width: cur.right - cur.left, height: cur.bottom - cur.top } });
      };
      for (let i = 0; i < raw.length; i++) {
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const r = range.getBoundingClientRect();
        if (r.width === 0 && r.height === 0) continue;
        const b = box(r);
        if (cur && Math.abs(b.top - cur.top) <= 1) {
          cur.text += raw[i];
          cur.right = Math.max(cur.right, b.left + b.width);
          cur.bottom = Math.max(cur.bottom, b.top + b.height);
        } else {
          flush();
          cur = { text: raw[i], top: b.top, left: b.left, right: b.left + b.width, bottom: b.top + b.height };
        }
      }
      flush();
    }
    for (const line of lines) {
      let text = clean(line.text);
      if (!text.trim()) continue;
      const { top, left, width, height } = line.rect;
      items.push({ kind: 'text', top, left, height, text, font, size, colour, group });
      for (const [name, at] of [['underline', 0.92], ['line-through', 0.58]] as const) {
        if (!deco.has(name)) continue;
        const thick = Math.max(0.6, 0.05 * size);
        items.push({ kind: 'rect', top: top + height * at, left, width, height: thick, colour, group });
      }
    }
  };

  const walk = (el: Element, group: number | undefined, deco: Set<string>) => {
    const cs = win.getComputedStyle(el);
    if (cs.display === 'none' || cs.visibility === 'hidden' || cs.opacity === '0') return;
    const tag = el.tagName.toLowerCase();
    if (el.parentElement === doc.body && /^h[1-6]$/.test(tag)) group = ++groupCounter;
    const b = box(el.getBoundingClientRect());
    const bg = parseColour(cs.backgroundColor);
    if (bg && b.width > 0 && b.height > 0) items.push({ kind: 'rect', ...b, colour: bg, group });
    for (const side of ['top', 'right', 'bottom', 'left'] as const) {
      const w = parseFloat(cs.getPropertyValue(`border-${side}-width`));
      const style = cs.getPropertyValue(`border-${side}-style`);
      const colour = parseColour(cs.getPropertyValue(`border-${side}-color`));
      if (!(w > 0) || style === 'none' || style === 'hidden' || !colour) continue;
      const r =
        side === 'top' ? { top: b.top, left: b.left, width: b.width, height: w }
        : side === 'bottom' ? { top: b.top + b.height - w, left: b.left, width: b.width, height: w }
        : side === 'left' ? { top: b.top, left: b.left, width: w, height: b.height }
        : { top: b.top, left: b.left + b.width - w, width: w, height: b.height };
      items.push({ kind: 'rect', ...r, colour, group });
    }
    if (tag === 'svg') {
      items.push({ kind: 'svg', ...b, markup: new XMLSerializer().serializeToString(el), colour: cs.color, group });
      return;
    }
    if (tag === 'img') {
      const src = (el as HTMLImageElement).currentSrc || (el as HTMLImageElement).src;
      if (src) items.push({ kind: 'image', ...b, src, group });
      return;
    }
    if (tag === 'input' && (el as HTMLInputElement).type === 'checkbox') {
      items.push({ kind: 'checkbox', ...b, checked: (el as HTMLInputElement).checked, group });
      return;
    }
    if ((el as HTMLElement).dataset?.marker === 'bullet') {
      items.push({ kind: 'bullet', ...b, size: parseFloat(cs.fontSize), colour: parseColour(cs.color) ?? [0, 0, 0], group });
      return;
    }
    const lines = cs.textDecorationLine;
    let own = deco;
    if (lines.includes('underline') || lines.includes('line-through')) {
      own = new Set(deco);
      if (lines.includes('underline')) own.add('underline');
      if (lines.includes('line-through')) own.add('line-through');
    }
    for (const child of Array.from(el.childNodes)) {
      if (child.nodeType === Node.TEXT_NODE) textItems(child as Text, cs, group, own);
      else if (child.nodeType === Node.ELEMENT_NODE) walk(child as Element, group, own);
    }
  };

  for (const child of Array.from(doc.body.children)) walk(child, undefined, new Set());
  // Text directly in the body (rare in practice) is read as well.
  const bodyCs = win.getComputedStyle(doc.body);
  for (const child of Array.from(doc.body.childNodes)) if (child.nodeType === Node.TEXT_NODE) textItems(child as Text, bodyCs, undefined, new Set());
  return items;
}

function addListMarkers(doc: Document): void {
  for (const list of Array.from(doc.querySelectorAll('ul, ol'))) {
    const ordered = list.tagName === 'OL';
    let n = ordered ? parseInt(list.getAttribute('start') ?? '1', 10) : 1;
    if (!Number.isFinite(n)) n = 1;
    for (const li of Array.from(list.children)) {
      if (li.tagName !== 'LI') continue;
      const first = li.firstElementChild;
      const lead = li.firstChild;
      const startsWithBox = (el: Element | null) => !!el && el.tagName === 'INPUT' && (el as HTMLInputElement).type === 'checkbox';
      const leadIsBlank = !lead || (lead.nodeType === Node.TEXT_NODE && !lead.textContent!.trim());
      if (startsWithBox(first) && (leadIsBlank || lead === first)) continue;
      if (first?.tagName === 'P' && startsWithBox(first.firstElementChild)) continue;
      const marker = doc.createElement('span');
      marker.className = 'pw-marker';
      if (ordered) {
        marker.textContent = `${n++}.`;
        marker.dataset.marker = 'number';
      } else {
        marker.textContent = '•';
        marker.dataset.marker = 'bullet';
      }
      li.insertBefore(marker, li.firstChild);
    }
  }
}

function showSource(doc: Document, block: HTMLElement, code: string): void {
  const pre = doc.createElement('pre');
  const inner = doc.createElement('code');
  inner.textContent = code;
  pre.appendChild(inner);
  block.replaceChildren(pre);
}

/** Diagrams are drawn by the page (strict mode: no scripts or links in labels); the frame only receives the SVG. */
async function drawDiagrams(doc: Document): Promise<void> {
  const blocks = Array.from(doc.querySelectorAll<HTMLElement>('.mermaid-block'));
  if (blocks.length === 0) return;
  let mermaid: (typeof import('mermaid'))['default'] | null = null;
  try {
    mermaid = (await import('mermaid')).default;
    mermaid.initialize({ startOnLoad: false, theme: 'default', securityLevel: 'strict', htmlLabels: false, flowchart: { htmlLabels: false } });
  } catch {
    mermaid = null;
  }
  for (let i = 0; i < blocks.length; i++) {
    const block = blocks[i];
    const code = block.dataset.mermaid ?? '';
    try {
      if (!mermaid) throw new Error('no diagram library');
      const { svg } = await mermaid.render(`pw-mermaid-${i}-${code.length}`, code);
      const parsed = new DOMParser().parseFromString(svg, 'image/svg+xml');
      const root = parsed.documentElement;
      if (root.nodeName.toLowerCase() !== 'svg' || parsed.getElementsByTagName('parsererror').length) throw new Error('bad svg');
      const box = (root.getAttribute('viewBox') ?? '').split(/[\s,]+/).map(Number);
      const [w, h] = box.length === 4 && box[2] > 0 && box[3] > 0 ? [box[2], box[3]] : [600, 400];
      root.setAttribute('width', String(w));
      root.setAttribute('height', String(h));
      root.setAttribute('style', 'max-width:100%;height:auto');
      block.replaceChildren(doc.importNode(root, true));
    } catch {
      showSource(doc, block, code);
    } finally {
      // A failed render can leave its scratch element in the page.
      document.getElementById(`dpw-mermaid-${i}-${code.length}`)?.remove();
    }
  }
}

async function waitForImages(doc: Document): Promise<void> {
  await Promise.all(
    Array.from(doc.images).map((img) =>
      img.complete ? null : new Promise<void>((r) => {
        img.addEventListener('load', () => r(), { once: true });
        img.addEventListener('error', () => r(), { once: true });
      }),
    ),
  );
}

function pngFromCanvas(canvas: HTMLCanvasElement): Promise<Uint8Array> {
  return new Promise((resolve, reject) =>
    canvas.toBlob(async (b) => (b ? resolve(new Uint8Array(await b.arrayBuffer())) : reject(new Error('canvas'))), 'image/png'),
  );
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('image'));
    img.src = url;
  });
}

async function svgToPng(markup: string, width: number, height: number, colour: string): Promise<Uint8Array | null> {
  const parsed = new DOMParser().parseFromString(markup, 'image/svg+xml');
  const root = parsed.documentElement;
  if (!root || root.nodeName.toLowerCase() !== 'svg' || parsed.getElementsByTagName('parsererror').length) return null;
  root.setAttribute('width', String(width));
  root.setAttribute('height', String(height));
  root.setAttribute('style', `${root.getAttribute('style') ?? ''};color:${colour}`);
  const url = URL.createObjectURL(new Blob([new XMLSerializer().serializeToString(root)], { type: 'image/svg+xml' }));
  try {
    const img = await loadImage(url);
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.ceil(width * 4));
    canvas.height = Math.max(1, Math.ceil(height * 4));
    canvas.getContext('2d')!.drawImage(img, 0, 0, canvas.width, canvas.height);
    return await pngFromCanvas(canvas);
  } finally {
    URL.revokeObjectURL(url);
  }
}

async function embedPicture(pdf: PDFDocument, src: string): Promise<PDFImage> {
  const bytes = new Uint8Array(await (await fetch(src)).arrayBuffer());
  if (bytes[0] === 137 && bytes[1] === 80) return pdf.embedPng(bytes);
  if (bytes[0] === 255 && bytes[1] === 216) return pdf.embedJpg(bytes);
  const url = URL.createObjectURL(new Blob([bytes]));
  try {
    const img = await loadImage(url);
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth || 1;
    canvas.height = img.naturalHeight || 1;
    canvas.getContext('2d')!.drawImage(img, 0, 0);
    return pdf.embedPng(await pngFromCanvas(canvas));
  } finally {
    URL.revokeObjectURL(url);
  }
}

function subsetTag(n: number): string {
  let tag = '';
  let v = n * 7919 + 104729;
  for (let i = 0; i < 6; i++) {
    tag += String.fromCharCode(65 + (v % 26));
    v = Math.floor(v / 26) + i * 31;
  }
  return tag;
}

export function keywordsOf(list: string): string[] {
  return list.split(',').map((k) => k.trim()).filter(Boolean);
}

export async function renderHtmlToPdf(html: string, options: RenderOptions = {}): Promise<Blob> {
  const [pageW, pageH] = pageSizeOf(options.pageSize);
  const marginPt = options.marginPt ?? 54;
  const c = THEMES[options.theme ?? 'github'] ?? THEMES.github;
  const family = FAMILY_NAME[options.fontFamily ?? 'sans'] ?? 'PWSans';
  const t = (options.fontSize ?? 11) * PX_PER_PT;
  const widthPx = pageW * PX_PER_PT;
  const contentPx = (pageH - 2 * marginPt) * PX_PER_PT;
  const marginPx = marginPt * PX_PER_PT;

  // Pictures are pointed at the asset protocol before the frame sees them.
  const body = new DOMParser().parseFromString(`<!DOCTYPE html><body>${html}`, 'text/html').body;
  for (const img of Array.from(body.querySelectorAll('img'))) {
    const src = rewriteImageSource(img.getAttribute('src') ?? '', options.baseDir, options.assetUrl);
    if (src) img.setAttribute('src', src);
    else img.removeAttribute('src');
    img.removeAttribute('srcset');
  }

  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-same-origin');
  frame.setAttribute('aria-hidden', 'true');
  frame.tabIndex = -1;
  frame.style.cssText = `position:fixed;left:-20000px;top:0;width:${widthPx}px;height:${Math.ceil(contentPx)}px;border:0;visibility:hidden`;
  frame.srcdoc =
    `<!DOCTYPE html><html><head><meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="${escapeAttr(CSP)}">` +
    `<link rel="stylesheet" href="/k/katex.min.css"><style>${styleSheet({ widthPx, marginPx, t, family, c })}</style></head>` +
    `<body>${body.innerHTML}</body></html>`;
  try {
    await new Promise<void>((resolve, reject) => {
      frame.addEventListener('load', () => resolve(), { once: true });
      frame.addEventListener('error', () => reject(new Error('render stage failed to load')), { once: true });
      document.body.appendChild(frame);
    });
    const doc = frame.contentDocument;
    if (!doc || !doc.body) throw new Error('render stage has no document');

    addListMarkers(doc);
    await drawDiagrams(doc);

    void doc.body.offsetHeight;
    await doc.fonts.ready;
    await waitForImages(doc);
    frame.style.height = `${doc.documentElement.scrollHeight + 32}px`;
    await doc.fonts.ready;

    const items = readLayout(doc);
    const { placements, pages } = paginate(items, contentPx);

    const pdf = await PDFDocument.create();
    pdf.registerFontkit(fontkit);
    const meta = options.metadata;
    if (meta?.title) pdf.setTitle(meta.title);
    if (meta?.author) pdf.setAuthor(meta.author);
    if (meta?.subject) pdf.setSubject(meta.subject);
    if (meta?.keywords) pdf.setKeywords(keywordsOf(meta.keywords));

    const pdfPages: PDFPage[] = [];
    for (let i = 0; i < pages; i++) pdfPages.push(pdf.addPage([pageW, pageH]));
    const fonts = new Map<string, Promise<PDFFont | null>>();
    const fontFor = (file: string) => {
      let f = fonts.get(file);
      if (!f) {
        f = fetch(file)
          .then((r) => (r.ok ? r.arrayBuffer() : Promise.reject(new Error(file))))
          .then((buf) => {
            const bytes = new Uint8Array(buf);
            // The six-letter tag marks the face as a subset for PDF readers.
            const name = fontkit.create(bytes).postscriptName || 'Font';
            return pdf.embedFont(bytes, { subset: true, customName: `${subsetTag(fonts.size)}+${name}` });
          })
          .catch(() => null);
        fonts.set(file, f);
      }
      return f;
    };
    const pictures = new Map<string, Promise<PDFImage | null>>();
    const pictureFor = (key: string, make: () => Promise<PDFImage | null>) => {
      let p = pictures.get(key);
      if (!p) {
        p = make().catch(() => null);
        pictures.set(key, p);
      }
      return p;
    };

    const bottomLimit = marginPt;
    for (let i = 0; i < items.length; i++) {
      const item = items[i];
      const { page, offset } = placements[i];
      const p = pdfPages[page];
      const x = item.left * 0.75;
      const yTop = pageH - marginPt - offset * 0.75;
      if (item.kind === 'rect') {
        const yBottom = Math.max(yTop - item.height * 0.75, bottomLimit);
        const h = yTop - yBottom;
        if (h > 0) p.drawRectangle({ x, y: yBottom, width: item.width * 0.75, height: h, color: rgb(...item.colour) });
      } else if (item.kind === 'text') {
        const font = await fontFor(item.font);
        if (font) {
          const size = item.size * 0.75;
          try {
            p.drawText(item.text, { x, y: yTop - font.heightAtSize(size, { descender: false }), size, font, color: rgb(...item.colour) });
          } catch {
            /* a glyph the font cannot encode: the line is left out */
          }
        }
      } else if (item.kind === 'bullet') {
        const sizePt = item.size * 0.75;
        p.drawCircle({ x: x + (item.width * 0.75) / 2, y: yTop - 0.46 * sizePt, size: Math.max(1.3, 0.13 * sizePt), color: rgb(...item.colour) });
      } else if (item.kind === 'checkbox') {
        const side = Math.min(item.width, item.height) * 0.75;
        const y0 = yTop - side;
        p.drawRectangle({ x, y: y0, width: side, height: side, borderColor: rgb(0.4, 0.44, 0.48), borderWidth: 0.8 });
        if (item.checked) {
          const at = (u: number, v: number) => ({ x: x + u * side, y: y0 + v * side });
          const tick = { thickness: 1.1, color: rgb(0.13, 0.15, 0.16) };
          p.drawLine({ start: at(0.22, 0.52), end: at(0.44, 0.26), ...tick });
          p.drawLine({ start: at(0.44, 0.26), end: at(0.8, 0.76), ...tick });
        }
      } else if (item.kind === 'svg') {
        const { markup, width, height, colour } = item;
        const img = await pictureFor(`svg:${markup}`, async () => {
          const png = await svgToPng(markup, width, height, colour);
          return png ? pdf.embedPng(png) : null;
        });
        if (img) p.drawImage(img, { x, y: yTop - height * 0.75, width: width * 0.75, height: height * 0.75 });
      } else if (item.kind === 'image') {
        const img = await pictureFor(`img:${item.src}`, () => embedPicture(pdf, item.src));
        if (img) p.drawImage(img, { x, y: yTop - item.height * 0.75, width: item.width * 0.75, height: item.height * 0.75 });
      }
      if ((i + 1) % 64 === 0) options.onProgress?.((i + 1) / items.length);
    }
    if (pdf.getPageCount() === 0) pdf.addPage([pageW, pageH]);
    const bytes = await pdf.save();
    return new Blob([bytes as BlobPart], { type: 'application/pdf' });
  } finally {
    frame.remove();
  }
}

export async function renderMarkdownToPdf(markdown: string, options: RenderOptions = {}): Promise<Blob> {
  return renderHtmlToPdf(await markdownToHtml(markdown), options);
}

export function escapeText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

export async function renderTextToPdf(text: string, options: RenderOptions = {}): Promise<Blob> {
  return renderHtmlToPdf(`<pre class="pw-plain">${escapeText(text)}</pre>`, options);
}
