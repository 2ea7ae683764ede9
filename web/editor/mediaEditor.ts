// What the audio and video editors share beyond their frame: the props their dialogs take, the keys they
// answer, and (from previews/playRange.ts) playback held to the kept range on whichever player they draw.
import { useLayoutEffect } from 'react';
import { isTypingTarget } from '../common/shortcuts';
import { useWindowKeys } from './windowKeys';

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
 * Escape closes; Ctrl+Enter applies and Space plays, except while typing in a field. The newest handlers answer,
 * from the moment the dialog is in the page.
 */
export function useEditorKeys(keys: EditorKeys): void {
  useWindowKeys(
    (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        return keys.close();
      }
      if (!keys.ready()) return;
      const target = e.target as HTMLElement | null;
      const slider = target instanceof HTMLInputElement && target.type === 'range';
      if (isTypingTarget(target) && !slider) return;
      if ((e.ctrlKey || e.metaKey) && e.key === 'Enter') {
        e.preventDefault();
        return keys.apply();
      }
      if (e.key === ' ') {
        e.preventDefault();
        return keys.togglePlay();
      }
      keys.more?.(e, slider);
    },
    { capture: true },
  );
  useLayoutEffect(() => {
    // A focused button would take the Space that plays as a press of its own.
    const up = (e: KeyboardEvent) => e.key === ' ' && e.target instanceof HTMLButtonElement && e.preventDefault();
    window.addEventListener('keyup', up, true);
    return () => window.removeEventListener('keyup', up, true);
  }, []);
}
