// An element's content box, followed as it changes size.
import { useLayoutEffect, useState, type RefObject } from 'react';

export interface ContentSize {
  w: number;
  h: number;
}

/** The content size of `ref`'s element, null until it is first measured. */
export function useContentSize(ref: RefObject<HTMLElement | null>): ContentSize | null {
  const [size, setSize] = useState<ContentSize | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(([e]) => setSize({ w: e.contentRect.width, h: e.contentRect.height }));
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref]);
  return size;
}
