// What the document editor does to the window it opens in: the page behind stops scrolling, Escape closes
// it, and files pasted while the Merge tab shows become pages.
import { useEffect, useLayoutEffect } from 'react';
import { isTypingTarget } from '../../common/shortcuts';
import { useLatest } from '../mediaEditor';
import { useWindowKeys } from '../windowKeys';

interface DocumentWindowOptions {
  /** Escape is the annotator's own while it shows. */
  escapeCloses: boolean;
  onClose(): void;
  /** Pasted files go here while the Merge tab shows; none elsewhere. */
  onPastedFiles: ((files: File[]) => void) | null;
}

/** Escape and pastes are heard from the moment the dialog is in the page, as the other editors' keys are. */
export function useDocumentWindow({ escapeCloses, onClose, onPastedFiles }: DocumentWindowOptions): void {
  const latest = useLatest(onPastedFiles);

  useEffect(() => {
    const before = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    return () => {
      document.body.style.overflow = before;
    };
  }, []);

  useWindowKeys((e) => {
    if (e.key === 'Escape' && !isTypingTarget(e.target) && escapeCloses) {
      e.preventDefault();
      onClose();
    }
  });

  const pasting = onPastedFiles !== null;
  useLayoutEffect(() => {
    if (!pasting) return;
    const onPaste = (e: ClipboardEvent) => {
      if (isTypingTarget(e.target)) return;
      const files = Array.from(e.clipboardData?.files ?? []);
      if (files.length === 0) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      latest.current?.(files);
    };
    document.addEventListener('paste', onPaste, true);
    return () => document.removeEventListener('paste', onPaste, true);
  }, [pasting]); // eslint-disable-line react-hooks/exhaustive-deps
}
