// Turns document text into HTML that is safe to put in the page: no scripts, no styles, no fetches.
import DOMPurify from 'dompurify';
import rehypeRaw from 'rehype-raw';
import rehypeStringify from 'rehype-stringify';
import remarkGfm from 'remark-gfm';
import remarkParse from 'remark-parse';
import remarkRehype from 'remark-rehype';
import { unified } from 'unified';
import { isAllowedLink } from './links';

// Only pictures already in memory: a remote address would be fetched when the preview shows.
const PICTURE = /^(?:data:image\/|blob:)/i;
const URL_ATTRS = ['src', 'srcset', 'poster', 'background', 'action', 'formaction', 'cite', 'longdesc', 'data', 'ping', 'lowsrc', 'dynsrc'];


let purifier: ReturnType<typeof DOMPurify> | null = null;

function getPurifier() {
  if (purifier) return purifier;
  const p = DOMPurify(window);
  p.addHook('afterSanitizeAttributes', (node) => {
    const el = node as Element;
    if (!el.getAttribute) return;
    for (const name of URL_ATTRS) {
      const value = el.getAttribute(name);
      if (value === null) continue;
      if (!(name === 'src' && el.tagName === 'IMG' && PICTURE.test(value.trim()))) el.removeAttribute(name);
    }
    const href = el.getAttribute('href');
    if (href !== null) {
      if ((el.tagName === 'A' || el.tagName === 'AREA') && isAllowedLink(href)) {
        el.setAttribute('target', '_blank');
        el.setAttribute('rel', 'noopener noreferrer');
      } else el.removeAttribute('href');
    }
  });
  purifier = p;
  return p;
}

export function sanitizeHtml(html: string): string {
  return getPurifier().sanitize(html, {
    USE_PROFILES: { html: true },
    FORBID_TAGS: ['svg', 'math', 'style'],
    FORBID_ATTR: ['xlink:href', 'style'],
    ADD_ATTR: ['target'],
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|data:image\/|blob:)/i,
  });
}

const markdown = unified().use(remarkParse).use(remarkGfm).use(remarkRehype, { allowDangerousHtml: true }).use(rehypeRaw).use(rehypeStringify);

/** Markdown with GitHub extensions; raw HTML inside it goes through the same sanitiser. */
export async function markdownPreviewHtml(text: string): Promise<string> {
  return sanitizeHtml(String(await markdown.process(text)));
}

export async function docxPreviewHtml(bytes: ArrayBuffer): Promise<string> {
  const mammoth = await import('mammoth');
  const result = await mammoth.convertToHtml({ arrayBuffer: bytes });
  return sanitizeHtml(result.value);
}
