// What the annotator hears on its pages beside the viewer: two fingers that pan and zoom, and the
// pictures of pages as they are drawn.
import { useEffect, useRef, useState, type RefObject, type TouchEvent } from 'react';
import { flushSync } from 'react-dom';
import type { Viewer } from './viewer';

/**
 * Two fingers pan and zoom the page: the viewer's own handling pauses (one finger would draw or
 * select) until the last finger lifts, and the text selection clears. The page takes no touch
 * gestures of the browser's own, so the pan and the pinch are done here. The handler runs before the
 * viewer's own listeners: it never sees the second finger, and it sees the last lift, which ends
 * its own gesture.
 */
export function useTwoFingers(v: Viewer, documentId: string, rootRef: RefObject<HTMLDivElement | null>) {
  const pinch = useRef<{ x: number; y: number; distance: number; zoom: number } | null>(null);
  const onTouch = (e: TouchEvent) => {
    const im = v.interaction.forDocument(documentId);
    if (e.touches.length < 2) {
      pinch.current = null;
      if (e.touches.length === 0) im.resume();
      return;
    }
    const [a, b] = [e.touches[0], e.touches[1]];
    const now = { x: (a.clientX + b.clientX) / 2, y: (a.clientY + b.clientY) / 2, distance: Math.hypot(a.clientX - b.clientX, a.clientY - b.clientY) };
    const zoom = v.zoom.forDocument(documentId);
    const last = pinch.current;
    if (!last) {
      im.pause();
      v.selection.forDocument(documentId).clear();
      pinch.current = { ...now, zoom: zoom.getState().currentZoomLevel };
      return;
    }
    const scroller = rootRef.current?.querySelector('.pw-annot__viewport');
    scroller?.scrollBy(last.x - now.x, last.y - now.y);
    const level = last.distance > 0 ? (last.zoom * now.distance) / last.distance : last.zoom;
    if (scroller && Math.abs(level - last.zoom) > last.zoom * 0.01) {
      // The viewer zooms about the scroll its last scroll event told, so a pan not yet heard of
      // (this move's own, or one a frame ago) was undone by the zoom.
      const viewportPlugin = v.registry.getPlugin('viewport') as unknown as { setViewportScrollMetrics(id: string, at: { scrollTop: number; scrollLeft: number }): void };
      viewportPlugin.setViewportScrollMetrics(documentId, { scrollTop: scroller.scrollTop, scrollLeft: scroller.scrollLeft });
      const box = scroller.getBoundingClientRect();
      // The pages grow in this render: the viewer scrolls in the next frame, and pages not yet wider
      // than the view cannot be scrolled sideways to keep the point between the fingers.
      flushSync(() => zoom.requestZoom(level, { vx: now.x - box.left, vy: now.y - box.top }));
      pinch.current = { ...now, zoom: level };
    } else pinch.current = { ...now, distance: last.distance, zoom: last.zoom };
  };
  return onTouch;
}

/** The pages the viewer has drawn a picture of (or failed to: nothing waits on them for good). */
export function useDrawnPages(rootRef: RefObject<HTMLDivElement | null>): ReadonlySet<number> {
  const [drawn, setDrawn] = useState<ReadonlySet<number>>(() => new Set());
  useEffect(() => {
    const root = rootRef.current;
    if (!root) return;
    const loaded = (e: Event) => {
      const img = e.target;
      if (!(img instanceof HTMLImageElement && img.classList.contains('pw-annot__render'))) return;
      const page = Number(img.closest<HTMLElement>('.pw-annot__page')?.dataset.page) - 1;
      if (page >= 0) setDrawn((known) => (known.has(page) ? known : new Set(known).add(page)));
    };
    // A picture's load does not bubble: it is heard on its way down.
    root.addEventListener('load', loaded, true);
    root.addEventListener('error', loaded, true);
    return () => {
      root.removeEventListener('load', loaded, true);
      root.removeEventListener('error', loaded, true);
    };
  }, [rootRef]);
  return drawn;
}
