// Takes out of a saved PDF the form fields that lay under a redaction, with their values and
// widgets, the pop-ups left behind by marks the redaction took, and those marks' own dictionaries. The viewer's engine can blank a
// text field but not a check box or a radio group, and leaves a field's dictionary (with its value)
// in the form when its widget leaves the page. Fields are found by their object numbers, which the
// engine's saved copies keep.
import { PDFArray, PDFDict, PDFDocument, PDFName, PDFRef } from 'pdf-lib';

const KIDS = PDFName.of('Kids');
const PARENT = PDFName.of('Parent');
const ANNOTS = PDFName.of('Annots');
const SUBTYPE = PDFName.of('Subtype');

export async function dropRedactedLeftovers(bytes: Uint8Array, fieldNumbers: number[]): Promise<Uint8Array> {
  const doc = await PDFDocument.load(bytes, { updateMetadata: false });
  const context = doc.context;
  const refs = new Map<number, PDFRef>();
  for (const [ref] of context.enumerateIndirectObjects()) refs.set(ref.objectNumber, ref);
  const dictOf = (ref: PDFRef) => context.lookupMaybe(ref, PDFDict);
  const isWidget = (d: PDFDict | undefined) => d?.get(SUBTYPE) === PDFName.of('Widget');
  const gone = new Set<PDFRef>();

  /** Takes `ref` out of its parent's kids or the form's fields; a parent left without kids goes too. */
  const detach = (ref: PDFRef) => {
    const parent = dictOf(ref)?.get(PARENT);
    const list = parent instanceof PDFRef ? dictOf(parent)?.lookupMaybe(KIDS, PDFArray) : doc.catalog.lookupMaybe(PDFName.of('AcroForm'), PDFDict)?.lookupMaybe(PDFName.of('Fields'), PDFArray);
    if (!list) return;
    for (let i = list.size() - 1; i >= 0; i--) if (list.get(i) === ref) list.remove(i);
    if (parent instanceof PDFRef && list.size() === 0 && !gone.has(parent)) {
      gone.add(parent);
      detach(parent);
    }
  };

  for (const n of fieldNumbers) {
    const ref = refs.get(n);
    const field = ref && dictOf(ref);
    if (!ref || !field || gone.has(ref)) continue;
    gone.add(ref);
    // A field with one widget is often one dictionary with it; else its widgets are its kids.
    for (const kid of field.lookupMaybe(KIDS, PDFArray)?.asArray() ?? []) if (kid instanceof PDFRef && isWidget(dictOf(kid))) gone.add(kid);
    detach(ref);
  }

  const onPages = new Set<PDFRef>();
  for (const page of doc.getPages()) {
    const annots = page.node.lookupMaybe(ANNOTS, PDFArray);
    if (!annots) continue;
    for (let i = annots.size() - 1; i >= 0; i--) {
      const a = annots.get(i);
      if (a instanceof PDFRef && gone.has(a)) annots.remove(i);
    }
    for (const a of annots.asArray()) if (a instanceof PDFRef) onPages.add(a);
  }
  // A pop-up whose mark has left the page shows that mark's note; both go.
  for (const page of doc.getPages()) {
    const annots = page.node.lookupMaybe(ANNOTS, PDFArray);
    if (!annots) continue;
    for (let i = annots.size() - 1; i >= 0; i--) {
      const a = annots.get(i);
      const d = a instanceof PDFRef ? dictOf(a) : undefined;
      const parent = d?.get(PARENT);
      if (a instanceof PDFRef && d?.get(SUBTYPE) === PDFName.of('Popup') && parent instanceof PDFRef && !onPages.has(parent)) {
        annots.remove(i);
        gone.add(a);
        gone.add(parent);
      }
    }
  }
  // What the engine took off a page stays in its copy, unreachable but readable: a mark drawn into
  // the page, a removed link with its address. Only the fields' own widgets may be off the pages.
  const held = new Set(onPages);
  const walk = (list: PDFArray | undefined) => {
    for (const r of list?.asArray() ?? []) {
      if (!(r instanceof PDFRef) || held.has(r) || gone.has(r)) continue;
      held.add(r);
      walk(dictOf(r)?.lookupMaybe(KIDS, PDFArray));
    }
  };
  walk(doc.catalog.lookupMaybe(PDFName.of('AcroForm'), PDFDict)?.lookupMaybe(PDFName.of('Fields'), PDFArray));
  for (const [ref, object] of context.enumerateIndirectObjects()) {
    if (!(object instanceof PDFDict) || held.has(ref)) continue;
    const type = object.get(PDFName.of('Type'));
    if (object.has(PDFName.of('Rect')) && object.has(SUBTYPE) && (type === undefined || type === PDFName.of('Annot'))) gone.add(ref);
  }
  for (const ref of gone) context.delete(ref);
  return doc.save({ updateFieldAppearances: false });
}
