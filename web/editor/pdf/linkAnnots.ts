// Writes the annotator's links into the PDF as link annotations with a URI action.
import { PDFArray, PDFDocument, PDFName, PDFString } from 'pdf-lib';

export interface PdfLink {
  /** Page index from 0. */
  page: number;
  /** PDF points. */
  rect: { left: number; right: number; bottom: number; top: number };
  /** An address the annotator has already checked. */
  uri: string;
}

export async function addLinkAnnotations(pdfBytes: Uint8Array, links: PdfLink[]): Promise<Uint8Array> {
  if (links.length === 0) return pdfBytes;
  const doc = await PDFDocument.load(pdfBytes);
  const pages = doc.getPages();
  for (const link of links) {
    const page = pages[link.page];
    if (!page) continue;
    const { left, bottom, right, top } = link.rect;
    const annot = doc.context.obj({
      Type: 'Annot',
      Subtype: 'Link',
      Rect: [left, bottom, right, top],
      Border: [0, 0, 0],
      F: 4,
      A: { Type: 'Action', S: 'URI', URI: PDFString.of(link.uri) },
    });
    const ref = doc.context.register(annot);
    const annots = page.node.lookupMaybe(PDFName.of('Annots'), PDFArray);
    if (annots) annots.push(ref);
    else page.node.set(PDFName.of('Annots'), doc.context.obj([ref]));
  }
  return doc.save();
}
