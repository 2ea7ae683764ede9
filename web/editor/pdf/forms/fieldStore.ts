// The annotator's list of placed fields, the selected one and the kind the tool places next. A small
// store outside React: the save and the dirty flag read it from the annotator, the page layers and
// the panel render from it.
import { useSyncExternalStore } from 'react';
import { movedField, newField, placedBox, renamedFields, resizedField, type FieldKind, type FormField, type ScreenPoint } from './fields';

export interface FieldState {
  fields: FormField[];
  selected: number | null;
  kind: FieldKind;
}

export class FieldStore {
  private state: FieldState = { fields: [], selected: null, kind: 'text' };
  private listeners = new Set<() => void>();

  /** `taken`: the names the document's own form already uses. */
  constructor(private readonly taken: () => Iterable<string> = () => []) {}

  subscribe = (fn: () => void) => {
    this.listeners.add(fn);
    return () => void this.listeners.delete(fn);
  };

  get = () => this.state;

  private set(next: Partial<FieldState>) {
    this.state = { ...this.state, ...next };
    for (const fn of this.listeners) fn();
  }

  private change(index: number, fn: (f: FormField) => FormField) {
    this.set({ fields: this.state.fields.map((f, i) => (i === index ? fn(f) : f)) });
  }

  setKind(kind: FieldKind) {
    this.set({ kind });
  }

  /**
   * A press at `from` and release at `to` (pixels from the page's top-left corner, in page space) on a
   * page shown turned by `quarterTurns`; the new field is selected.
   */
  place(page: number, from: ScreenPoint, to: ScreenPoint, scale: number, pageHeight: number, quarterTurns = 0) {
    const { fields, kind } = this.state;
    const field = newField(fields, kind, page, placedBox(kind, from, to, scale, pageHeight, quarterTurns), this.taken(), quarterTurns);
    this.set({ fields: [...fields, field], selected: fields.length });
  }

  move(index: number, dxPx: number, dyPx: number, scale: number) {
    this.change(index, (f) => movedField(f, dxPx, dyPx, scale));
  }

  resize(index: number, dxPx: number, dyPx: number, scale: number) {
    this.change(index, (f) => resizedField(f, dxPx, dyPx, scale));
  }

  update(index: number, patch: Partial<Omit<FormField, 'name' | 'kind' | 'page'>>) {
    this.change(index, (f) => ({ ...f, ...patch }));
  }

  /** `members`: the group as it was when the renaming began (see groupOf). */
  rename(members: readonly number[], name: string) {
    this.set({ fields: renamedFields(this.state.fields, members, name) });
  }

  remove(index: number) {
    this.set({ fields: this.state.fields.filter((_, i) => i !== index), selected: null });
  }

  select(index: number | null) {
    if (index !== this.state.selected) this.set({ selected: index });
  }

  /** Escape: true when it deselected a field (and so is used up). */
  escape(): boolean {
    if (this.state.selected === null) return false;
    this.select(null);
    return true;
  }
}

export const useFieldState = (store: FieldStore) => useSyncExternalStore(store.subscribe, store.get);
