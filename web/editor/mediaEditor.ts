// What the audio and video editors share beyond their frame: the props their dialogs take, the keys they
// answer, and (from previews/playRange.ts) playback held to the kept range on whichever player they draw.
import { useLayoutEffect, useRef } from 'react';
import { isTypingTarget } from '../common/shortcuts';

export { elementPlayhead, holdInRange, togglePlayback, type Playhead } from '../previews/playRange';

export interface MediaEditorProps<E> {
  fileName: string;
  initialEdit: E;
  applyToAll?: { count: number; defaultChecked: boolean };
  onApply(edit: E, applyToAll: boolean): void;
  onClose(): void;
}

/** A time to the millisecond, as the edit records keep it. */
export const ms = (t: number) => Math.round(t * 1000) / 1000;
export const capitalised = (t: string) => t[0].toUpperCase() + t.slice(1);

export interface EditorKeys {
  close(): void;
  /** Whether anything but Escape is answered yet. */
  ready(): boolean;
  apply(): void;
  togglePlay(): void;
  /** The editor's own keys, outside text fields; `slider` when a slider has the focus. */
  more?(e: KeyboardEvent, slider: boolean): void;
}

/**
 * Escape closes; Ctrl+Enter applies and Space plays, except while typing in a field. The newest handlers answer.
 * The keys are heard from the moment the dialog is in the page: a dialog that opens outside a click (its first
 * opening loads its code, a tool opens it once the file is staged) would otherwise run its effects only after
 * its first frames and miss an Escape pressed at once.
 */
export function useEditorKeys(keys: EditorKeys): void {
  const latest = useRef(keys);
  latest.current = keys;
  useLayoutEffect(() => {
    const down = (e: KeyboardEvent) => {
      const k = latest.current;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        return k.close();
      }
      if (!k.ready()) return;
      const target = e.target as HTMLElement | null;
      const slider = target instanceof HTMLInputElement && target.type === 'range';
      if (isTypingTarget(target) && !slider) return;
      if ((e.ctrlKey || e.metaKey) && e.key === 'Enter') {
        e.preventDefault();
        return k.apply();
      }
      if (e.key === ' ') {
        e.preventDefault();
        return k.togglePlay();
      }
      k.more?.(e, slider);
    };
    // A focused button would take the Space that plays as a press of its own.
    const up = (e: KeyboardEvent) => e.key === ' ' && e.target instanceof HTMLButtonElement && e.preventDefault();
    window.addEventListener('keydown', down, true);
    window.addEventListener('keyup', up, true);
    return () => {
      window.removeEventListener('keydown', down, true);
      window.removeEventListener('keyup', up, true);
    };
  }, []);
}
