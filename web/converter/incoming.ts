// Files that come to the home: dropped on the window or pasted into the page, they are staged.
import { useEffect, useRef, useState } from 'react';
import { onDragDrop, releaseWhenReady } from '../bindings';
import { isTypingTarget } from '../common/shortcuts';
import { addPaths, writePastedFiles } from './staging';

/** Stages what is dropped or pasted; `divert` may take a drop for itself first. Answers whether a drag is over the window. */
export function useIncomingFiles(divert: (paths: string[]) => boolean): boolean {
  const [dragging, setDragging] = useState(false);
  const divertRef = useRef(divert);
  divertRef.current = divert;

  useEffect(() => {
    const pending = onDragDrop((e) => {
      if (e.type === 'enter' || e.type === 'over') setDragging(true);
      else if (e.type === 'leave') setDragging(false);
      else if (e.type === 'drop') {
        setDragging(false);
        if (divertRef.current(e.paths ?? [])) return;
        addPaths(e.paths ?? []);
      }
    });
    pending.catch(() => {});
    return () => releaseWhenReady(pending);
  }, []);

  useEffect(() => {
    const onPaste = (e: ClipboardEvent) => {
      if (isTypingTarget(e.target)) return;
      const pasted = Array.from(e.clipboardData?.files ?? []);
      if (pasted.length === 0) return;
      e.preventDefault();
      writePastedFiles(pasted).then(addPaths, () => {});
    };
    document.addEventListener('paste', onPaste);
    return () => document.removeEventListener('paste', onPaste);
  }, []);

  return dragging;
}
