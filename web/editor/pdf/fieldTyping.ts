// What a field of the document shows while it is filled in, and where typing into one ends.
import { useEffect, type RefObject } from 'react';
import { PDF_FORM_FIELD_TYPE } from '@embedpdf/models';
import type { AnnotatorPlugin } from './annotatorPlugins';
import type { FieldEntry } from './history';
import { widgetsOf, type Viewer } from './viewer';

interface TypedFieldOptions {
  rootRef: RefObject<HTMLDivElement | null>;
  v: Viewer;
  plugins: AnnotatorPlugin[];
  /** The viewer's document now, ahead of the render that follows its replacement. */
  shownDoc: RefObject<string>;
  /** The entry of the text field being typed into, which its next fills join, until it is left. */
  typing: RefObject<FieldEntry | null>;
}

/**
 * Typing into one of the document's fields ends as the focus comes to a field or leaves one (a
 * field removed with the focus tells nothing); the fills typed before are recorded first, as
 * their writes end.
 */
export function useTypedFieldShown({ rootRef, v, plugins, shownDoc, typing }: TypedFieldOptions): void {
  useEffect(() => {
    const root = rootRef.current;
    if (!root) return;
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    /** The text field just taken, and whether the person has typed into it since. */
    let taken: { field: HTMLInputElement; typed: boolean } | null = null;
    let ours = false;
    // A field taken again before what was typed into it was written is shown by the viewer with a
    // value of its document's, older than what was typed, and kept while it has the focus (an older
    // write can end in between, too): it shows what was typed instead, unless typing has begun.
    const showTyped = () => {
      const t = taken;
      if (!t || t.typed || document.activeElement !== t.field) return;
      const id = shownDoc.current;
      const typed = plugins.map((p) => p.typedValue?.(id, t.field.name)).find((v) => v !== undefined);
      const value = typed ?? widgetsOf(v.annotation.forDocument(id)).find((w) => w.field.name === t.field.name && w.field.type === PDF_FORM_FIELD_TYPE.TEXTFIELD)?.field.value;
      if (typeof value !== 'string' || value === t.field.value) return;
      ours = true;
      try {
        setValue.call(t.field, value);
        t.field.dispatchEvent(new Event('input', { bubbles: true }));
      } finally {
        ours = false;
      }
    };
    const typedInto = (e: Event) => {
      if (!ours && taken && e.target === taken.field) taken.typed = true;
    };
    const moved = (e: FocusEvent) => {
      const field = e.target;
      if (!(field instanceof HTMLElement && field.closest('.pw-annot__marks'))) return;
      const text = e.type === 'focusin' && field instanceof HTMLInputElement ? field : null;
      taken = text ? { field: text, typed: false } : null;
      // Once the viewer has taken the focus in (its own update of the field lands first), and again
      // once the writes have ended.
      if (text) window.setTimeout(showTyped, 0);
      void Promise.all(plugins.map((p) => p.valuesWritten?.())).then(() => {
        typing.current = null;
        showTyped();
      });
    };
    root.addEventListener('focusin', moved);
    root.addEventListener('focusout', moved);
    root.addEventListener('input', typedInto, true);
    return () => {
      root.removeEventListener('focusin', moved);
      root.removeEventListener('focusout', moved);
      root.removeEventListener('input', typedInto, true);
    };
  }, [rootRef, plugins, v, shownDoc, typing]);
}
