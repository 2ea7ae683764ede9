// The appearances of a form's fields, made before the viewer opens it. A form that leaves them to its
// reader (NeedAppearances, as Ghostscript and LibreOffice write them, or fields with none at all) is
// drawn by the viewer as its appearances stand: blank until a field is filled in. PDFium's form
// filling makes them as it loads a page of such a form; the viewer's loads no page with it before a
// value is set.
import { TextDocument, type Pdfium } from '../text/engine';

const FORMTYPE_ACRO_FORM = 1;
const SUBTYPE_WIDGET = 20;
const APPEARANCE_NORMAL = 0;

/**
 * The document with its fields' appearances made, or null when it needs none (no form, or one whose
 * appearances PDFium leaves as they are), so that its bytes stay as they were; null too when it
 * cannot be opened or saved here (the viewer says why).
 */
export function withFieldAppearances(m: Pdfium, bytes: Uint8Array, password: string | undefined): Uint8Array | null {
  let doc: TextDocument;
  try {
    doc = TextDocument.open(m, bytes, password ?? '');
  } catch {
    return null;
  }
  let info = 0;
  let form = 0;
  try {
    if (m.FPDF_GetFormType(doc.handle) !== FORMTYPE_ACRO_FORM) return null;
    info = m.PDFiumExt_OpenFormFillInfo();
    form = m.PDFiumExt_InitFormFillEnvironment(doc.handle, info);
    if (!form) return null;
    let made = false;
    for (let index = 0; index < doc.pageCount; index++) {
      const page = m.FPDF_LoadPage(doc.handle, index);
      if (!page) continue;
      try {
        const before = widgetAppearances(m, page);
        if (!before.length) continue;
        m.FORM_OnAfterLoadPage(page, form);
        m.FORM_OnBeforeClosePage(page, form);
        if (widgetAppearances(m, page).some((ap, i) => ap !== before[i])) made = true;
      } finally {
        m.FPDF_ClosePage(page);
      }
    }
    return made ? doc.save() : null;
  } catch {
    return null;
  } finally {
    if (form) m.PDFiumExt_ExitFormFillEnvironment(form);
    if (info) m.PDFiumExt_CloseFormFillInfo(info);
    doc.close();
  }
}

/** The normal appearance stream of each widget on a page, in order ("" for none). */
function widgetAppearances(m: Pdfium, page: number): string[] {
  const { malloc, free } = m.pdfium.wasmExports;
  const seen: string[] = [];
  for (let i = 0, n = m.FPDFPage_GetAnnotCount(page); i < n; i++) {
    const annot = m.FPDFPage_GetAnnot(page, i);
    if (!annot) continue;
    if (m.FPDFAnnot_GetSubtype(annot) === SUBTYPE_WIDGET) {
      const size = m.FPDFAnnot_GetAP(annot, APPEARANCE_NORMAL, 0, 0);
      const text = size > 2 ? malloc(size) : 0;
      if (text) m.FPDFAnnot_GetAP(annot, APPEARANCE_NORMAL, text, size);
      seen.push(text ? m.pdfium.UTF16ToString(text) : '');
      if (text) free(text);
    }
    m.FPDFPage_CloseAnnot(annot);
  }
  return seen;
}
