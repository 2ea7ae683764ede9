// What the audio and video editors share beyond their frame: the props their dialogs take, the keys they
// answer, their typed fields, and (from previews/playRange.ts) playback held to the kept range on whichever
// player they draw.
import { useLayoutEffect, useRef, useState } from 'react';
import { isTypingTarget } from '../common/shortcuts';
import { clampTypedEnd, clampTypedStart, parseEditTime } from './editTimes';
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

/** A ref that holds the value of the latest render, for handlers that outlive the render they were made in. */
export function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

/** The range a typed trim time makes, kept the least length away from the other edge; null for text that is no time. */
export function typedTrim(edge: 'start' | 'end', text: string, v: { trimStart: number; trimEnd: number; duration: number }): { start: number; end: number } | null {
  const typed = parseEditTime(text);
  if (typed === null) return null;
  return edge === 'start' ? { start: ms(clampTypedStart(typed, v.trimEnd)), end: v.trimEnd } : { start: v.trimStart, end: ms(clampTypedEnd(typed, v.trimStart, v.duration)) };
}

export type DraftField<K extends string> = (
  key: K,
  shown: string,
) => { value: string; onChange(e: React.ChangeEvent<HTMLInputElement>): void; onBlur(): void; onKeyDown(e: React.KeyboardEvent): void };

/**
 * Text fields that show a value and hold what is typed until Enter or leaving the field hands it to `commit`,
 * which takes it or leaves the value as it was.
 */
export function useDrafts<K extends string>(commit: (key: K, text: string) => void): { field: DraftField<K>; clear(): void } {
  const [drafts, setDrafts] = useState<Partial<Record<K, string>>>({});
  const done = (key: K) => {
    const text = drafts[key];
    setDrafts((d) => ({ ...d, [key]: undefined }));
    if (text !== undefined) commit(key, text);
  };
  const field = (key: K, shown: string) => ({
    value: drafts[key] ?? shown,
    onChange: (e: React.ChangeEvent<HTMLInputElement>) => setDrafts((d) => ({ ...d, [key]: e.target.value })),
    onBlur: () => done(key),
    onKeyDown: (e: React.KeyboardEvent) => e.key === 'Enter' && done(key),
  });
  return { field, clear: () => setDrafts({}) };
}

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
