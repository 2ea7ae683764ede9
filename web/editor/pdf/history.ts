// The annotator's undo and redo lists. A mark's or a field's entry carries the changes it made, so
// that it can be undone in whatever document the viewer shows by then (leaving the text tool opens a
// new one); other kinds (the text engine's "text") carry what their owner needs to undo and redo them.
import type { PdfAnnotationObject, PdfWidgetAnnoField } from '@embedpdf/models';

type Patch = Partial<PdfAnnotationObject>;

/** One change to one mark, as the viewer reported it. */
export type MarkOp =
  | { kind: 'create'; page: number; object: PdfAnnotationObject; ctx?: unknown }
  | { kind: 'delete'; page: number; object: PdfAnnotationObject }
  | { kind: 'update'; page: number; id: string; before: Patch; after: Patch };

/** One change in the viewer: the marks' changes it made, in order (a cover colour follows the area). */
export interface AnnotationEntry {
  kind: 'annotation';
  ops: MarkOp[];
}

/** What a person fills into a field: its value, and the options chosen for a list or a group of buttons. */
export type FieldValue = Pick<PdfWidgetAnnoField, 'value'> & { options?: unknown };

/**
 * One of the document's own fields filled in: found again by page and name, since its widgets get
 * new ids in each document the viewer opens.
 */
export interface FieldChange {
  page: number;
  name: string;
  before: FieldValue;
  after: FieldValue;
}

/** Values filled into the document's own fields, in one change of the viewer. */
export interface FieldEntry {
  kind: 'field';
  changes: FieldChange[];
}

export const fieldValueOf = (field: PdfWidgetAnnoField): FieldValue => ('options' in field ? { value: field.value, options: field.options } : { value: field.value });

/** The changes to record for widgets changed together: one per field (the widgets of a group share its value). */
export function fieldChanges(changed: FieldChange[]): FieldChange[] {
  const seen = new Set<string>();
  return changed.filter((c) => {
    const key = `${c.page}/${c.name}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

/**
 * A fill of the document's fields, recorded as its own entry, or joined to `typing` (the entry of
 * the text field being typed into) while that is still the last entry and the fill is to the same
 * field: one undo takes back all that was typed into a field before it was left.
 */
export function recordFill(h: History, changes: FieldChange[], typing: FieldEntry | null): { history: History; entry: FieldEntry } {
  const [was] = typing?.changes ?? [];
  const [now] = changes;
  if (typing && h.undo.at(-1) === typing && typing.changes.length === 1 && changes.length === 1 && was.page === now.page && was.name === now.name) {
    const entry: FieldEntry = { kind: 'field', changes: [{ ...was, after: now.after }] };
    return { history: { undo: [...h.undo.slice(0, -1), entry], redo: h.redo }, entry };
  }
  const entry: FieldEntry = { kind: 'field', changes };
  return { history: record(h, entry), entry };
}

/** Entries of a plugin (the text engine's operations): `owner` is the plugin's id, `data` its own. */
export interface TextEntry<T = unknown> {
  kind: 'text';
  owner: string;
  data: T;
}

export type HistoryEntry = AnnotationEntry | FieldEntry | TextEntry;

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

const makes = (e: HistoryEntry, id: string) => e.kind === 'annotation' && e.ops.some((o) => o.kind === 'create' && o.object.id === id);

/**
 * The annotator's own follow-up to a change (a cover colour) joins its entry, so one undo takes both:
 * the entry that made mark `made`, else the last one.
 */
export function extendLast(h: History, ops: MarkOp[], made?: string): History {
  let at = h.undo.length - 1;
  if (made !== undefined) while (at >= 0 && !makes(h.undo[at], made)) at--;
  const entry = h.undo[at];
  if (!entry || entry.kind !== 'annotation') return record(h, { kind: 'annotation', ops });
  const undo = [...h.undo];
  undo[at] = { kind: 'annotation', ops: [...entry.ops, ...ops] };
  return { undo, redo: h.redo };
}

/** The fill of a redaction area that has not been given its cover yet. */
export const UNCOVERED = 'transparent';

/** Whether a redaction area's fill is a cover. */
export const hasCover = (o: { color?: string }) => !!o.color && o.color !== UNCOVERED;

/**
 * The cover colour of redaction area `id`, once it is known, in every change of the history that
 * holds the area without one: undo and redo then bring back the colour it was given.
 */
export function withCover(h: History, id: string, colour: string): History {
  const covered = (p: Patch): Patch => ('color' in p && !hasCover(p as { color?: string }) ? { ...p, color: colour } : p);
  const fill = (o: MarkOp): MarkOp => {
    if (o.kind === 'update') return o.id === id ? { ...o, before: covered(o.before), after: covered(o.after) } : o;
    return o.object.id === id && !hasCover(o.object as { color?: string }) ? { ...o, object: { ...o.object, color: colour } as PdfAnnotationObject } : o;
  };
  const entry = (e: HistoryEntry): HistoryEntry => {
    if (e.kind !== 'annotation') return e;
    const ops = e.ops.map(fill);
    return ops.every((o, i) => o === e.ops[i]) ? e : { kind: 'annotation', ops };
  };
  return { undo: h.undo.map(entry), redo: h.redo.map(entry) };
}

/** What a widget is known by from one document to the next. */
interface WidgetLike {
  id: string;
  pageIndex: number;
  field: { name: string };
}

/** The ids that the widgets of `from` have in `to`: the same field on the same page, in the order they come. */
export function sameWidgets(from: WidgetLike[], to: WidgetLike[]): Map<string, string> {
  const key = (w: WidgetLike) => `${w.pageIndex}/${w.field.name}`;
  const free = new Map<string, string[]>();
  for (const w of to) free.set(key(w), [...(free.get(key(w)) ?? []), w.id]);
  const ids = new Map<string, string>();
  for (const w of from) {
    const twin = free.get(key(w))?.shift();
    if (twin !== undefined) ids.set(w.id, twin);
  }
  return ids;
}

/** The lists with the marks in `ids` known by their new ids (the document's own fields get new ones in each document). */
export function renamed(h: History, ids: Map<string, string>): History {
  if (!ids.size) return h;
  const op = (o: MarkOp): MarkOp => {
    if (o.kind === 'update') return ids.has(o.id) ? { ...o, id: ids.get(o.id)! } : o;
    return ids.has(o.object.id) ? { ...o, object: { ...o.object, id: ids.get(o.object.id)! } } : o;
  };
  const entry = (e: HistoryEntry): HistoryEntry => (e.kind === 'annotation' ? { kind: 'annotation', ops: e.ops.map(op) } : e);
  return { undo: h.undo.map(entry), redo: h.redo.map(entry) };
}

/** The change a viewer event reports, or null for events that change nothing (loading, writing). */
export function markOpOf(e: { type: string; pageIndex?: number; annotation?: PdfAnnotationObject; patch?: Patch; ctx?: unknown; committed?: boolean }): MarkOp | null {
  if (e.committed || !e.annotation || e.pageIndex === undefined) return null;
  if (e.type === 'create') return { kind: 'create', page: e.pageIndex, object: e.annotation, ...(e.ctx !== undefined ? { ctx: e.ctx } : {}) };
  if (e.type === 'delete') return { kind: 'delete', page: e.pageIndex, object: e.annotation };
  if (e.type !== 'update' || !e.patch) return null;
  // The event carries the mark as it was before the patch.
  const was = e.annotation as unknown as Record<string, unknown>;
  const before = Object.fromEntries(Object.keys(e.patch).map((k) => [k, was[k]])) as Patch;
  return { kind: 'update', page: e.pageIndex, id: e.annotation.id, before, after: e.patch };
}

/** The changes that take `ops` back, in the order to make them. */
export function inverse(ops: MarkOp[]): MarkOp[] {
  return [...ops].reverse().map((op): MarkOp => {
    if (op.kind === 'create') return { kind: 'delete', page: op.page, object: op.object };
    if (op.kind === 'delete') return { kind: 'create', page: op.page, object: op.object };
    return { ...op, before: op.after, after: op.before };
  });
}

/** A patch that only shifts a mark (its box keeps its size): the viewer moves it without redrawing it. */
export function shiftOf(op: MarkOp): { x: number; y: number } | null {
  if (op.kind !== 'update' || !op.before.rect || !op.after.rect) return null;
  const [a, b] = [op.before.rect, op.after.rect];
  if (a.size.width !== b.size.width || a.size.height !== b.size.height) return null;
  if (a.origin.x === b.origin.x && a.origin.y === b.origin.y) return null;
  return b.origin;
}
