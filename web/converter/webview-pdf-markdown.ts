// Markdown to the HTML the in-window renderer lays out.
import { unified } from 'unified';
import remarkParse from 'remark-parse';
import remarkGfm from 'remark-gfm';
import remarkMath from 'remark-math';
import remarkRehype from 'remark-rehype';
import rehypeRaw from 'rehype-raw';
import rehypeKatex from 'rehype-katex';
import rehypeHighlight from 'rehype-highlight';
import rehypeStringify from 'rehype-stringify';
import type { Element, ElementContent, Root, Text } from 'hast';

function textOf(node: ElementContent): string {
  if (node.type === 'text') return (node as Text).value;
  if (node.type === 'element') return node.children.map(textOf).join('');
  return '';
}

function isMermaidCode(node: ElementContent): node is Element {
  if (node.type !== 'element' || node.tagName !== 'code') return false;
  const cls = node.properties?.className;
  return Array.isArray(cls) && cls.includes('language-mermaid');
}

/** Diagram fences become empty blocks that hold their source, drawn later in the frame. */
function rehypeMermaidBlocks() {
  return (tree: Root) => {
    const walk = (parent: Root | Element) => {
      parent.children.forEach((child, i) => {
        if (child.type !== 'element') return;
        if (child.tagName === 'pre') {
          const code = child.children.find(isMermaidCode);
          if (code) {
            parent.children[i] = {
              type: 'element',
              tagName: 'div',
              properties: { className: ['mermaid-block'], dataMermaid: textOf(code).trim() },
              children: [],
            };
            return;
          }
        }
        walk(child);
      });
    };
    walk(tree);
  };
}

const processor = unified()
  .use(remarkParse)
  .use(remarkGfm)
  .use(remarkMath)
  .use(remarkRehype, { allowDangerousHtml: true })
  .use(rehypeRaw)
  .use(rehypeMermaidBlocks)
  // HTML only: a hidden MathML copy would be read back as stray text.
  .use(rehypeKatex, { throwOnError: false, output: 'html' } as Parameters<typeof rehypeKatex>[0])
  .use(rehypeHighlight, { detect: false, plainText: [] })
  .use(rehypeStringify, { allowDangerousHtml: true });

export async function markdownToHtml(markdown: string): Promise<string> {
  return String(await processor.process(markdown));
}
