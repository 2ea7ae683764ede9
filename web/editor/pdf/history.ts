// The annotator's undo and redo lists. An "annotation" entry is undone through the viewer's own
// history; other kinds (the text engine's "text") carry what their owner needs to undo and redo them.

/** One change in the viewer; `steps` of the viewer's own history when the annotator added to it (a cover colour). */
export interface AnnotationEntry {
  kind: 'annotation';
  steps?: number;
}

/** Entries of a plugin (the text engine's operations): `owner` is the plugin's id, `data` its own. */
export interface TextEntry<T = unknown> {
  kind: 'text';
  owner: string;
  data: T;
}

export type HistoryEntry = AnnotationEntry | TextEntry;

export interface History {
  undo: HistoryEntry[];
  redo: HistoryEntry[];
}

export const emptyHistory: History = { undo: [], redo: [] };

/** A new change: it clears what could be redone. */
export const record = (h: History, entry: HistoryEntry): History => ({ undo: [...h.undo, entry], redo: [] });

/** The entry to undo and the lists after it, or null when there is nothing to undo. */
export function takeUndo(h: History): { entry: HistoryEntry; next: History } | null {
  const entry = h.undo.at(-1);
  if (!entry) return null;
  return { entry, next: { undo: h.undo.slice(0, -1), redo: [...h.redo, entry] } };
}

export function takeRedo(h: History): { entry: HistoryEntry; next: History } | null {
  const entry = h.redo.at(-1);
  if (!entry) return null;
  return { entry, next: { undo: [...h.undo, entry], redo: h.redo.slice(0, -1) } };
}

/** The viewer's history grew under the last entry (the annotator's own follow-up to a change): one undo takes both. */
export function extendLast(h: History): History {
  const last = h.undo.at(-1);
  if (!last || last.kind !== 'annotation') return record(h, { kind: 'annotation' });
  return { undo: [...h.undo.slice(0, -1), { kind: 'annotation', steps: (last.steps ?? 1) + 1 }], redo: h.redo };
}
