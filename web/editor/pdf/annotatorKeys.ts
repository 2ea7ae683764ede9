// The annotator's keys: undo and redo, Delete, and Escape, which leaves a field being filled in,
// the colour picker on the page, a plugin's own step or the tool, in that order.
import { useEffect, useRef, type Dispatch, type RefObject } from 'react';
import type { AnnotationScope } from '@embedpdf/plugin-annotation/react';
import type { AnnotatorPlugin } from './annotatorPlugins';
import { isAnnotationTool, type ToolAction, type ToolState } from './tools';
import type { Viewer } from './viewer';

interface KeyOptions {
  rootRef: RefObject<HTMLDivElement | null>;
  v: Viewer;
  documentId: string;
  annotation: AnnotationScope;
  plugins: AnnotatorPlugin[];
  toolsRef: RefObject<ToolState>;
  eyedropperRef: RefObject<((hex: string) => void) | null>;
  setEyedropper(picker: null): void;
  dispatch: Dispatch<ToolAction>;
  /** The newest of each is the one a key runs. */
  actions: { undo(): unknown; redo(): unknown; deleteSelected(): void };
}

/** Listens to the window's keys, not while typing into a field or editable text. */
export function useAnnotatorKeys({ rootRef, v, documentId, annotation, plugins, toolsRef, eyedropperRef, setEyedropper, dispatch, actions }: KeyOptions): void {
  const latest = useRef(actions);
  latest.current = actions;
  useEffect(() => {
    const typing = (t: EventTarget | null) => t instanceof HTMLElement && (t.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(t.tagName));
    const onKey = (e: KeyboardEvent) => {
      // A hidden annotator (another tab of the editor shows) leaves the keys alone.
      if (!rootRef.current?.offsetParent) return;
      if (typing(e.target)) {
        // Escape leaves a field of the document that is being filled in.
        if (e.key === 'Escape' && e.target instanceof HTMLElement && e.target.closest('.pw-annot__marks')) {
          e.target.blur();
          v.form.forDocument(documentId).deselectField();
        }
        return;
      }
      const mod = e.ctrlKey || e.metaKey;
      const k = e.key.toLowerCase();
      if (mod && k === 'z') {
        e.preventDefault();
        void (e.shiftKey ? latest.current.redo() : latest.current.undo());
      } else if (mod && k === 'y') {
        e.preventDefault();
        void latest.current.redo();
      } else if (e.key === 'Escape') {
        if (eyedropperRef.current) {
          setEyedropper(null);
          return;
        }
        const tool = toolsRef.current.tool;
        if (plugins.some((p) => p.tools.includes(tool) && p.onEscape?.())) return;
        annotation.deselectAnnotation();
        if (isAnnotationTool(tool)) dispatch({ type: 'escape' });
      } else if (e.key === 'Delete' || e.key === 'Backspace') {
        e.preventDefault();
        latest.current.deleteSelected();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [rootRef, annotation, plugins, v, documentId, toolsRef, eyedropperRef, setEyedropper, dispatch]);
}
