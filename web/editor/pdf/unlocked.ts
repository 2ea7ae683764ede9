// pdf-lib reads no encrypted PDF. Its writers (links, form fields) get a decrypted copy, and what they
// wrote is locked again as the document was: the same open password and the same restrictions. The
// owner's password cannot be kept (the file holds only its hash), so a new one that nobody knows holds
// the restrictions in place.
import { PdfPermissionFlag, type PdfDocumentObject, type PdfEngine } from '@embedpdf/models';
import { done } from './engine';

let opened = 0;

async function withDocument<T>(engine: PdfEngine<Blob>, bytes: Uint8Array, password: string | undefined, use: (doc: PdfDocumentObject) => Promise<T>): Promise<T> {
  const doc = await done(engine.openDocumentBuffer({ id: `unlocked-${++opened}`, content: bytes.slice().buffer }, { password }));
  try {
    return await use(doc);
  } finally {
    await done(engine.closeDocument(doc)).catch(() => {});
  }
}

const newOwnerPassword = () => Array.from(crypto.getRandomValues(new Uint8Array(24)), (b) => b.toString(16).padStart(2, '0')).join('');

/** `write` run on `bytes` as they are, or, when they are encrypted, on a decrypted copy whose result is encrypted again. */
export async function throughPlainCopy(engine: PdfEngine<Blob>, bytes: Uint8Array, password: string | undefined, write: (plain: Uint8Array) => Promise<Uint8Array>): Promise<Uint8Array> {
  const plain = await withDocument(engine, bytes, password, async (doc) => {
    if (!doc.isEncrypted) return null;
    await done(engine.removeEncryption(doc));
    return { bytes: new Uint8Array(await done(engine.saveAsCopy(doc))), allowed: doc.permissions & PdfPermissionFlag.AllowAll };
  });
  if (!plain) return write(bytes);
  const written = await write(plain.bytes);
  return withDocument(engine, written, undefined, async (doc) => {
    if (!(await done(engine.setDocumentEncryption(doc, password ?? '', newOwnerPassword(), plain.allowed)))) throw new Error('The edited PDF could not be saved');
    return new Uint8Array(await done(engine.saveAsCopy(doc)));
  });
}
