// The document editor's model as plain functions: the page grid's entries, selection, moves and
// rotations, the split range and the edit record handed back.
import type { DocumentEdit } from './documentEdit';
import { hasTrait } from '../../common/formats';

export interface PageEntry {
  id: string;
  sourcePage: number;
}

export const TILE_W = 160;
export const TILE_H = 200;
export const TILE_GAP = 12;
export const ROW_H = TILE_H + TILE_GAP;
export const VIRTUAL_ABOVE = 60;
export const VIEWPORT_MAX = 720;
export const ADDED_DELAY_MS = 40;
export const ADDED_DELAY_CAP = 12;

/** Tiles from the record: the k-th copy of page n is "p{n}-k"; an empty list is every page, then one entry per recorded duplicate. */
export function entriesOf(pageOrder: number[] | undefined, duplicatedPages: number[] | undefined, pageCount: number): PageEntry[] {
  if (pageOrder && pageOrder.length > 0) {
    const seen = new Map<number, number>();
    return pageOrder.map((n) => {
      const k = seen.get(n) ?? 0;
      seen.set(n, k + 1);
      return { id: `p${n}-${k}`, sourcePage: n };
    });
  }
  const pages = Array.from({ length: Math.max(0, pageCount) }, (_, i) => ({ id: `p${i + 1}-0`, sourcePage: i + 1 }));
  const dups = (duplicatedPages ?? []).map((n, i) => ({ id: `p${n}-dup${i}`, sourcePage: n }));
  return [...pages, ...dups];
}

export interface Selection {
  ids: ReadonlySet<string>;
  /** The last clicked tile, where a Shift-click range starts. */
  anchor: string | null;
}

export const NO_SELECTION: Selection = { ids: new Set(), anchor: null };

/** A click selects only that tile; Ctrl (Cmd) toggles it; Shift adds the run from the last clicked tile. */
export function clickSelect(sel: Selection, entries: PageEntry[], id: string, mods: { shift?: boolean; toggle?: boolean }): Selection {
  if (mods.shift && sel.anchor !== null) {
    const from = entries.findIndex((e) => e.id === sel.anchor);
    const to = entries.findIndex((e) => e.id === id);
    if (from >= 0 && to >= 0) {
      const ids = new Set(sel.ids);
      for (let i = Math.min(from, to); i <= Math.max(from, to); i++) ids.add(entries[i].id);
      return { ids, anchor: id };
    }
  }
  if (mods.toggle) {
    const ids = new Set(sel.ids);
    if (ids.has(id)) ids.delete(id);
    else ids.add(id);
    return { ids, anchor: id };
  }
  return { ids: new Set([id]), anchor: id };
}

const normal = (deg: number) => (((deg % 360) + 360) % 360) as 0 | 90 | 180 | 270;

/** Each selected tile adds its step to its source page, so a page selected twice turns twice. */
export function rotateSelected(rotations: Record<string, number>, entries: PageEntry[], ids: ReadonlySet<string>, step: 90 | -90): Record<string, number> {
  const out = { ...rotations };
  for (const e of entries) if (ids.has(e.id)) out[String(e.sourcePage)] = normal((out[String(e.sourcePage)] ?? 0) + step);
  return out;
}

export const rotationOf = (rotations: Record<string, number> | undefined, page: number) => normal(rotations?.[String(page)] ?? 0);

/** Moves the dragged entry to the target's position; a drop on itself or nowhere changes nothing. */
export function moveEntry(entries: PageEntry[], fromId: string, toId: string | null): PageEntry[] {
  if (toId === null || fromId === toId) return entries;
  const from = entries.findIndex((e) => e.id === fromId);
  const to = entries.findIndex((e) => e.id === toId);
  if (from < 0 || to < 0) return entries;
  const out = entries.slice();
  const [moved] = out.splice(from, 1);
  out.splice(to, 0, moved);
  return out;
}

export interface GridState {
  entries: PageEntry[];
  duplicatedPages: number[];
}

/**
 * Removes the entries. A removed copy made by duplicating takes its entry out of `duplicatedPages`
 * too, so that deleting every tile really means the whole document again.
 */
export function deleteEntries(state: GridState, ids: ReadonlySet<string>): GridState {
  const entries = state.entries.filter((e) => !ids.has(e.id));
  if (entries.length === 0) return { entries, duplicatedPages: [] };
  const duplicatedPages = state.duplicatedPages.slice();
  for (const e of state.entries) {
    if (!ids.has(e.id) || !e.id.includes('-dup')) continue;
    const at = duplicatedPages.indexOf(e.sourcePage);
    if (at >= 0) duplicatedPages.splice(at, 1);
  }
  return { entries, duplicatedPages };
}

/** A copy right after the tile, with an id of its own ("p{n}-dup{ms}"). */
export function duplicateEntry(state: GridState, id: string, now = Date.now()): GridState {
  const at = state.entries.findIndex((e) => e.id === id);
  if (at < 0) return state;
  const n = state.entries[at].sourcePage;
  const taken = new Set(state.entries.map((e) => e.id));
  let stamp = now;
  while (taken.has(`p${n}-dup${stamp}`)) stamp++;
  const entries = state.entries.slice();
  entries.splice(at + 1, 0, { id: `p${n}-dup${stamp}`, sourcePage: n });
  return { entries, duplicatedPages: [...state.duplicatedPages, n] };
}

/** The Merge tab's members of the record, reported whole after every change. */
export function gridRecord(state: GridState, rotations: Record<string, number>, deletedPages: number[] | undefined): Pick<DocumentEdit, 'pageOrder' | 'rotations' | 'deletedPages' | 'duplicatedPages'> {
  return { pageOrder: state.entries.map((e) => e.sourcePage), rotations, deletedPages, duplicatedPages: state.duplicatedPages };
}

/** Whole 172 px columns in the grid's width plus one gap, at least one. */
export const gridColumns = (innerWidth: number) => Math.max(1, Math.floor((innerWidth + TILE_GAP) / (TILE_W + TILE_GAP)));

/** Just enough dots per inch for the tile's inner box on this display (an A4 page is 8.27 in wide). */
export const tileDpi = (devicePixelRatio: number) => Math.min(300, Math.max(48, Math.ceil(((TILE_W - 12) * devicePixelRatio) / 8.27)));

export const pageCountText = (n: number, selected: number) => `${n} ${n === 1 ? 'page' : 'pages'}${selected > 0 ? ` · ${selected} selected` : ''}`;

const readNumber = (v: string | number) => {
  const n = typeof v === 'number' ? v : parseInt(v, 10);
  return Number.isFinite(n) ? Math.trunc(n) : 1;
};

/** A new Start or End clamped into 1..pageCount, pulling the other end along when they cross. */
export function changeSplit(range: { start: number; end: number }, field: 'start' | 'end', value: string | number, pageCount: number): { start: number; end: number } {
  const max = Math.max(1, pageCount);
  const v = Math.min(max, Math.max(1, readNumber(value)));
  if (field === 'start') return { start: v, end: Math.max(range.end, v) };
  return { start: Math.min(range.start, v), end: v };
}

/** Pages of the document as the grid has edited it: what a split range counts in. */
export const editedPageCount = (edit: Pick<DocumentEdit, 'pageOrder' | 'duplicatedPages'>, pageCount: number) => entriesOf(edit.pageOrder, edit.duplicatedPages, pageCount).length;

/** A stored range kept inside a document of `pageCount` pages (the grid may have made it shorter since). */
export function rangeWithin(range: { start: number; end: number } | undefined, pageCount: number): { start: number; end: number } | undefined {
  if (!range) return undefined;
  const end = Math.min(range.end, Math.max(1, pageCount));
  return { start: Math.min(range.start, end), end };
}

export const splitText = (range: { start: number; end: number }, pageCount: number) => `${range.end - range.start + 1} of ${pageCount} pages`;

export type MetadataField = 'title' | 'author' | 'subject' | 'keywords';

/** An emptied field leaves the record. */
export function changeMetadata(metadata: DocumentEdit['metadata'], field: MetadataField, value: string): DocumentEdit['metadata'] {
  const out = { ...metadata };
  if (value === '') delete out[field];
  else out[field] = value;
  return out;
}

/** The record without absent members, empty lists or empty records. */
export function cleanRecord(edit: DocumentEdit): DocumentEdit {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(edit)) {
    if (value === undefined || value === null) continue;
    if (Array.isArray(value) && value.length === 0) continue;
    if (typeof value === 'object' && !Array.isArray(value) && Object.keys(value).length === 0) continue;
    out[key] = value;
  }
  return out as DocumentEdit;
}

/** Whether Reset all has anything to undo. */
export const recordIsSet = (edit: DocumentEdit) => Object.keys(cleanRecord(edit)).length > 0;

export type DocumentKind = 'pdf' | 'docx' | 'text';


/** The editor's kind for a file name; the single-file view also edits subtitles as text. */
export function documentKindOf(name: string, view: 'single' | 'batch'): DocumentKind | null {
  const dot = name.lastIndexOf('.');
  const ext = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  if (ext === 'pdf') return 'pdf';
  if (ext === 'docx') return 'docx';
  if (hasTrait(ext, 'textPreview') && (view === 'single' || !hasTrait(ext, 'subtitles'))) return 'text';
  return null;
}
