// The colours a redaction area may be covered with: the page's own, as it shows.
import { useEffect, useRef, useState } from 'react';
import type { PdfDocumentObject } from '@embedpdf/models';
import { pageSwatches } from './colours';
import { PEN_COLOURS, type Tool } from './tools';
import { renderPixels, type Viewer } from './viewer';

/** The page's own colours for the redaction swatches, sampled as the tool is taken up: the page in view, then page 1, then the pen colours, when it has none. */
export function useRedactSwatches(v: Viewer, documentId: string, tool: Tool, pdf: PdfDocumentObject | null | undefined): string[] {
  const [swatches, setSwatches] = useState<string[]>([...PEN_COLOURS]);
  const currentPage = useRef(0);
  useEffect(() => {
    if (tool !== 'redact') return;
    let live = true;
    const sample = async (pageIndex: number) => {
      const size = pdf?.pages[pageIndex]?.size;
      const scale = size ? Math.min(1, 240 / size.width) : 0.4;
      return pageSwatches(await renderPixels(v, documentId, pageIndex, scale, false));
    };
    (async () => {
      let found: string[] = [];
      try {
        found = await sample(currentPage.current);
        if (found.length === 0 && currentPage.current !== 0) found = await sample(0);
      } catch {
        found = [];
      }
      if (live) setSwatches(found.length ? found : [...PEN_COLOURS]);
    })();
    return () => {
      live = false;
    };
  }, [tool, v, documentId, pdf]);
  useEffect(() => v.scroll.forDocument(documentId).onPageChange((e) => void (currentPage.current = e.pageNumber - 1)), [v, documentId]);
  return swatches;
}
