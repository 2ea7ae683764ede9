// Format families: the staging lock and the per-family icons.

import { displayName } from '../bindings/bridge';
import { PAGE_CATEGORIES, PAGE_FAMILIES } from '../bindings/formats';

export const FORMAT_FAMILIES: Record<string, string[]> = PAGE_FAMILIES;

export const OTHER_FAMILY = 'Other';

export function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

/** The name to show; fileName keeps the bytes of one that is not UTF-8 for the paths made from it. */
export function shownName(path: string): string {
  return displayName(fileName(path));
}

export function extensionOf(path: string): string {
  const name = fileName(path);
  const dot = name.lastIndexOf('.');
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
}

export function familyOf(ext: string): string {
  const e = ext.toLowerCase();
  for (const [family, formats] of Object.entries(FORMAT_FAMILIES)) if (formats.includes(e)) return family;
  return OTHER_FAMILY;
}

export type Category = 'image' | 'audio' | 'video' | 'spreadsheet' | 'presentation' | 'archive' | 'ebook' | 'document' | 'unknown';

// The entry view's category uses its own sets, tested in this order.
const CATEGORY_SETS: ReadonlyArray<readonly [Category, readonly string[]]> = PAGE_CATEGORIES;

export function categoryOf(ext: string): Category {
  const e = ext.toLowerCase();
  for (const [category, set] of CATEGORY_SETS) if (set.includes(e)) return category;
  return 'unknown';
}

/** Folder part of a path: the text before its last separator. */
export function folderOf(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return i > 0 ? path.slice(0, i) : i === 0 ? path.slice(0, 1) : '';
}

const pdfOrPicture = (path: string) => {
  const ext = extensionOf(path);
  return ext === 'pdf' || familyOf(ext) === 'Image';
};

/** Whether a path joins a batch locked to `locked`: its own family, or PDFs and pictures together, so they can be combined into one PDF. */
export function joinsBatch(path: string, locked: string, batch: string[]): boolean {
  const ext = extensionOf(path);
  if (familyOf(ext) === locked) return !(locked === 'Document' && ext !== 'pdf' && batch.some((p) => familyOf(extensionOf(p)) === 'Image'));
  return pdfOrPicture(path) && batch.length > 0 && batch.every(pdfOrPicture);
}
