// Fillable fields placed on a PDF's pages: kept as a plain list while editing, written into the
// file only when the annotator saves (see form-fields.ts, loaded on that save alone).

export type FieldKind = 'text' | 'multiline' | 'dropdown' | 'checkbox' | 'radio';

/** One placed field, in placing order. Boxes are PDF points with y from the page's bottom. */
export interface FormField {
  kind: FieldKind;
  page: number;
  x: number;
  y: number;
  width: number;
  height: number;
  /** Radio buttons with the same name form one group. */
  name: string;
  options?: string[];
  /** Text and drop-down fields only. */
  fontSize?: number;
  /** "#rrggbb"; none is black in the file. */
  textColor?: string;
  multiSelect?: boolean;
  required?: boolean;
  /** Degrees (a multiple of 90) the field is turned by to read upright on a page its /Rotate turns. */
  rotate?: number;
}

export const FIELD_KINDS: readonly { kind: FieldKind; label: string; width: number; height: number }[] = [
  { kind: 'text', label: 'Text', width: 160, height: 22 },
  { kind: 'multiline', label: 'Text multiline', width: 200, height: 64 },
  { kind: 'dropdown', label: 'Drop-down list', width: 160, height: 22 },
  { kind: 'checkbox', label: 'Checkbox', width: 14, height: 14 },
  { kind: 'radio', label: 'Radio button', width: 14, height: 14 },
];

export const kindInfo = (kind: FieldKind) => FIELD_KINDS.find((k) => k.kind === kind)!;

export const hasText = (kind: FieldKind) => kind === 'text' || kind === 'multiline' || kind === 'dropdown';

export const DEFAULT_FIELD_FONT_SIZE = 11;
export const FIELD_FONT_SIZE_MIN = 4;
export const FIELD_FONT_SIZE_MAX = 72;
/** What the editor shows for a field without a colour of its own. */
export const FIELD_TEXT_COLOR = '#111111';
export const NEW_DROPDOWN_OPTIONS = ['Option 1', 'Option 2', 'Option 3'];
/** Smallest field side, in points, that the resize handle allows. */
export const MIN_FIELD_SIDE = 8;
/** A drag must pass this many screen pixels both ways to set a field's box; less is a click. */
export const DRAG_THRESHOLD_PX = 6;

/**
 * A radio button placed right after another one joins its group; anything else is named after its
 * kind with the smallest free number from the count of fields plus one. `taken` holds names the
 * document's own form already uses, which a new field must not collide with either.
 */
export function nextFieldName(fields: readonly FormField[], kind: FieldKind, taken: Iterable<string> = []): string {
  const last = fields[fields.length - 1];
  if (kind === 'radio' && last?.kind === 'radio') return last.name;
  const used = new Set([...fields.map((f) => f.name), ...taken]);
  let n = fields.length + 1;
  while (used.has(`${kind}_${n}`)) n++;
  return `${kind}_${n}`;
}

export interface ScreenPoint {
  x: number;
  y: number;
}

export interface PdfBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * The box a press at `from` and release at `to` makes on a page shown at `scale` screen pixels per
 * point (both points relative to the page's top-left corner, in screen pixels).
 */
export function placedBox(kind: FieldKind, from: ScreenPoint, to: ScreenPoint, scale: number, pageHeight: number, quarterTurns = 0): PdfBox {
  const dx = Math.abs(to.x - from.x);
  const dy = Math.abs(to.y - from.y);
  let left: number, top: number, width: number, height: number;
  if (dx > DRAG_THRESHOLD_PX && dy > DRAG_THRESHOLD_PX) {
    left = Math.min(from.x, to.x) / scale;
    top = Math.min(from.y, to.y) / scale;
    width = dx / scale;
    height = dy / scale;
  } else {
    ({ width, height } = kindInfo(kind));
    // The standard size as the person sees it: a page turned on its side holds it the other way.
    if (quarterTurns % 2) [width, height] = [height, width];
    left = from.x / scale - width / 2;
    top = from.y / scale - height / 2;
  }
  return { x: left, y: pageHeight - top - height, width, height };
}

export function newField(fields: readonly FormField[], kind: FieldKind, page: number, box: PdfBox, taken?: Iterable<string>, quarterTurns = 0): FormField {
  const field: FormField = { kind, page, ...box, name: nextFieldName(fields, kind, taken) };
  if (quarterTurns % 4) field.rotate = (quarterTurns % 4) * 90;
  if (kind === 'dropdown') field.options = [...NEW_DROPDOWN_OPTIONS];
  if (hasText(kind)) field.fontSize = DEFAULT_FIELD_FONT_SIZE;
  return field;
}

/** A drag by screen pixels; screen y grows downwards, PDF y upwards. */
export const movedField = (f: FormField, dxPx: number, dyPx: number, scale: number): FormField => ({
  ...f,
  x: f.x + dxPx / scale,
  y: f.y - dyPx / scale,
});

/** The handle sits at the bottom-right corner: the top edge stays where it is. */
export function resizedField(f: FormField, dxPx: number, dyPx: number, scale: number): FormField {
  const width = Math.max(MIN_FIELD_SIDE, f.width + dxPx / scale);
  const height = Math.max(MIN_FIELD_SIDE, f.height + dyPx / scale);
  return { ...f, width, height, y: f.y + f.height - height };
}

/** A field's radio group by index (just the field itself for other kinds). */
export function groupOf(fields: readonly FormField[], index: number): number[] {
  const target = fields[index];
  if (!target) return [];
  if (target.kind !== 'radio') return [index];
  return fields.flatMap((f, i) => (f.kind === 'radio' && f.name === target.name ? [i] : []));
}

/**
 * Renaming a radio button renames every button of its group. The group is taken by index when the
 * renaming starts, so a name typed on the way (one that another group has) merges nothing.
 */
export function renamedFields(fields: readonly FormField[], members: readonly number[], name: string): FormField[] {
  return fields.map((f, i) => (members.includes(i) ? { ...f, name } : f));
}

export const optionsText = (options: readonly string[] | undefined) => (options ?? []).join('\n');
export const optionsFrom = (text: string) => text.split('\n');

/** Text of a drop-down's box on the page: its first non-blank option. */
export const firstOption = (options: readonly string[] | undefined) => (options ?? []).map((o) => o.trim()).find(Boolean) ?? '';

/**
 * Writes the fields into the PDF; the writer and pdf-lib are fetched only when there is something
 * to write.
 */
export async function writeFormFields(pdfBytes: Uint8Array, fields: readonly FormField[]): Promise<Uint8Array> {
  if (!fields.length) return pdfBytes;
  const { addFormFields } = await import('./form-fields');
  return addFormFields(pdfBytes, fields);
}
