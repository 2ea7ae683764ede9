// Window-wide keys for a dialog, heard from the moment it is in the page: a dialog put in the page outside the
// click that asked for it (its first opening loads its code, a tool opens it once the file is staged) would
// otherwise run its effects only after its first frames and miss a key pressed at once.
import { useLayoutEffect, useRef, type RefObject } from 'react';

/** Listens to window key presses for as long as the component is in the page; the newest `onKey` answers. */
export function useWindowKeys(onKey: (e: KeyboardEvent) => void, { capture = false } = {}): void {
  const latest = useRef(onKey);
  latest.current = onKey;
  useLayoutEffect(() => {
    const down = (e: KeyboardEvent) => latest.current(e);
    window.addEventListener('keydown', down, capture);
    return () => window.removeEventListener('keydown', down, capture);
  }, [capture]);
}

/**
 * Takes the focus into the dialog as it shows when it was left outside it (a tool opens the dialog once the file is
 * staged, and the staged file's format search took the focus): keys typed at once would fill that hidden field.
 */
export function useFocusInside(dialog: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const d = dialog.current;
    const active = document.activeElement;
    if (d && active instanceof HTMLElement && active !== document.body && !d.contains(active)) d.focus({ preventScroll: true });
  }, [dialog]);
}
