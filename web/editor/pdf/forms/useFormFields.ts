// The annotator's list of placed fields, the selected one and the kind the tool places next.
import { useCallback, useMemo, useState } from 'react';
import { movedField, newField, placedBox, renamedFields, resizedField, type FieldKind, type FormField, type ScreenPoint } from './fields';

export interface FormFields {
  fields: FormField[];
  selected: number | null;
  kind: FieldKind;
  setKind(kind: FieldKind): void;
  /** A press at `from` and release at `to` (screen pixels from the page's top-left corner). */
  place(page: number, from: ScreenPoint, to: ScreenPoint, scale: number, pageHeight: number): void;
  move(index: number, dxPx: number, dyPx: number, scale: number): void;
  resize(index: number, dxPx: number, dyPx: number, scale: number): void;
  update(index: number, patch: Partial<Omit<FormField, 'name' | 'kind' | 'page'>>): void;
  /** `members`: the group as it was when the renaming began (see groupOf). */
  rename(members: readonly number[], name: string): void;
  remove(index: number): void;
  select(index: number | null): void;
  /** Escape: true when it deselected a field (and so is used up). */
  escape(): boolean;
}

/** `taken`: field names the document's own form already uses. */
export function useFormFields(taken?: () => Iterable<string>): FormFields {
  const [fields, setFields] = useState<FormField[]>([]);
  const [selected, setSelected] = useState<number | null>(null);
  const [kind, setKind] = useState<FieldKind>('text');

  const change = useCallback((index: number, fn: (f: FormField) => FormField) => {
    setFields((all) => all.map((f, i) => (i === index ? fn(f) : f)));
  }, []);

  const place = useCallback(
    (page: number, from: ScreenPoint, to: ScreenPoint, scale: number, pageHeight: number) => {
      setFields((all) => {
        const next = [...all, newField(all, kind, page, placedBox(kind, from, to, scale, pageHeight), taken?.())];
        setSelected(next.length - 1);
        return next;
      });
    },
    [kind, taken],
  );

  return useMemo(
    () => ({
      fields,
      selected,
      kind,
      setKind,
      place,
      move: (i, dx, dy, scale) => change(i, (f) => movedField(f, dx, dy, scale)),
      resize: (i, dx, dy, scale) => change(i, (f) => resizedField(f, dx, dy, scale)),
      update: (i, patch) => change(i, (f) => ({ ...f, ...patch })),
      rename: (members, name) => setFields((all) => renamedFields(all, members, name)),
      remove: (i) => {
        setFields((all) => all.filter((_, j) => j !== i));
        setSelected(null);
      },
      select: setSelected,
      escape: () => {
        if (selected === null) return false;
        setSelected(null);
        return true;
      },
    }),
    [fields, selected, kind, place, change],
  );
}
