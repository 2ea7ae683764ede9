// Writes placed fields into a PDF as an AcroForm. Its own script chunk, with pdf-lib behind it:
// only a save that has fields loads it.
import { PDFCheckBox, PDFDocument, PDFDropdown, PDFRadioGroup, PDFTextField, degrees, rgb, type PDFField, type PDFForm, type PDFPage } from 'pdf-lib';
import type { FormField } from './fields';

const BORDER = rgb(0.45, 0.45, 0.5);
const BACKGROUND = rgb(0.96, 0.97, 1);

function colorOf(hex: string | undefined) {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex ?? '');
  if (!m) return rgb(0, 0, 0);
  const [r, g, b] = m.slice(1).map((h) => parseInt(h, 16) / 255);
  return rgb(r, g, b);
}

/**
 * Boxes are kept from the shown page's lower-left corner, which is not always the origin. A turned
 * field is given to pdf-lib in its own upright frame, anchored at the corner pdf-lib turns it about,
 * so that the widget's /Rect is the box kept.
 */
function placeOf(f: FormField, page: PDFPage) {
  const x = page.getCropBox().x + f.x;
  const y = page.getCropBox().y + f.y;
  switch ((((f.rotate ?? 0) % 360) + 360) % 360) {
    case 90:
      return { x: x + f.width, y, width: f.height, height: f.width, rotate: degrees(90) };
    case 180:
      return { x: x + f.width, y: y + f.height, width: f.width, height: f.height, rotate: degrees(180) };
    case 270:
      return { x, y: y + f.height, width: f.height, height: f.width, rotate: degrees(270) };
    default:
      return { x, y, width: f.width, height: f.height };
  }
}

const lookOf = (f: FormField, page: PDFPage) => ({
  ...placeOf(f, page),
  borderColor: BORDER,
  borderWidth: 1,
  backgroundColor: BACKGROUND,
  textColor: colorOf(f.textColor),
});

/** Makes the field for a record; a radio button joins (or starts) the group of its name. */
function createField(form: PDFForm, page: PDFPage, f: FormField, groups: Map<string, PDFRadioGroup>): PDFField | undefined {
  switch (f.kind) {
    case 'text':
    case 'multiline': {
      const text = form.createTextField(f.name);
      if (f.kind === 'multiline') text.enableMultiline();
      if (f.required) text.enableRequired();
      return text;
    }
    case 'dropdown': {
      const dropdown = form.createDropdown(f.name);
      dropdown.addOptions((f.options ?? []).map((o) => o.trim()).filter(Boolean));
      if (f.multiSelect) dropdown.enableMultiselect();
      if (f.required) dropdown.enableRequired();
      return dropdown;
    }
    case 'checkbox': {
      const box = form.createCheckBox(f.name);
      if (f.required) box.enableRequired();
      return box;
    }
    case 'radio': {
      if (groups.has(f.name)) return groups.get(f.name);
      const group = form.createRadioGroup(f.name);
      if (f.required) group.enableRequired();
      return group;
    }
  }
}

/** Adds one field; one that pdf-lib refuses part way is taken out again so no half-made field stays. */
function addField(form: PDFForm, page: PDFPage, f: FormField, groups: Map<string, PDFRadioGroup>) {
  const joined = f.kind === 'radio' && groups.has(f.name);
  const field = createField(form, page, f, groups);
  if (!field) return;
  try {
    if (field instanceof PDFRadioGroup) {
      field.addOptionToPage(`option${field.getOptions().length + 1}`, page, lookOf(f, page));
      groups.set(f.name, field);
    } else if (field instanceof PDFTextField || field instanceof PDFDropdown) {
      field.addToPage(page, lookOf(f, page));
      if (typeof f.fontSize === 'number') field.setFontSize(f.fontSize);
    } else if (field instanceof PDFCheckBox) {
      field.addToPage(page, lookOf(f, page));
    }
  } catch (err) {
    if (!joined) form.removeField(field);
    throw err;
  }
}

export async function addFormFields(pdfBytes: Uint8Array, fields: readonly FormField[]): Promise<Uint8Array> {
  if (!fields.length) return pdfBytes;
  const doc = await PDFDocument.load(pdfBytes);
  const form = doc.getForm();
  const pages = doc.getPages();
  const groups = new Map<string, PDFRadioGroup>();
  for (const f of fields) {
    const page = Number.isInteger(f.page) ? pages[f.page] : undefined;
    if (!page) continue;
    try {
      addField(form, page, f, groups);
    } catch {
      // A field pdf-lib refuses (a name already in use, say) is left out; the rest still save.
    }
  }
  try {
    form.updateFieldAppearances();
  } catch {
    // Readers draw fields without appearance streams themselves.
  }
  return doc.save({ updateFieldAppearances: false });
}
