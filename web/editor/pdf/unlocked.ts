// pdf-lib reads no encrypted PDF. Its writers (links, form fields) get a decrypted copy, and what they
// wrote is locked again as the document was: the same open password and the same restrictions. The
// owner's password cannot be kept (the file holds only its hash), so a new one that nobody knows holds
// the restrictions in place.
import { loadPdfium, TextDocument } from './text/engine';

// Permission bits of a PDF's /P entry.
const PRINT = 1 << 2;
const MODIFY = 1 << 3;
const COPY = 1 << 4;
const ANNOTATE = 1 << 5;
const FILL_FORMS = 1 << 8;
const ACCESSIBILITY = 1 << 9;
const ASSEMBLE = 1 << 10;
const PRINT_HIGH = 1 << 11;

/** What a document locked with `permissions` by a handler of `revision` lets its user do, as the bits of a newer handler. */
export function keptPermissions(revision: number, permissions: number): number {
  const has = (bit: number) => (permissions & bit) !== 0;
  // Revision 2 has only the first four bits: each of the later ones follows the one it refines.
  if (revision < 3) {
    const p = permissions & (PRINT | MODIFY | COPY | ANNOTATE);
    return p | (has(PRINT) ? PRINT_HIGH : 0) | (has(MODIFY) ? ASSEMBLE : 0) | (has(COPY) ? ACCESSIBILITY : 0) | (has(ANNOTATE) ? FILL_FORMS : 0);
  }
  const p = permissions & (PRINT | MODIFY | COPY | ANNOTATE | FILL_FORMS | ACCESSIBILITY | ASSEMBLE | PRINT_HIGH);
  // No printing at all whatever the quality bit says (the engine lets that bit allow printing).
  return has(PRINT) ? p : p & ~PRINT_HIGH;
}

const newOwnerPassword = () => Array.from(crypto.getRandomValues(new Uint8Array(24)), (b) => b.toString(16).padStart(2, '0')).join('');

/** What a locked document's copies are locked with again: its open password and what it allowed. */
export interface PdfLock {
  password: string;
  allowed: number;
}

/** The document decrypted with `password`, and its lock; null when it has none. */
export async function unlockedCopy(bytes: Uint8Array, password: string | undefined): Promise<{ plain: Uint8Array; lock: PdfLock } | null> {
  const m = await loadPdfium();
  const doc = TextDocument.open(m, bytes, password ?? '');
  try {
    const lock = doc.lock();
    if (!lock) return null;
    doc.unlock();
    return { plain: doc.save(), lock: { password: password ?? '', allowed: keptPermissions(lock.revision, lock.permissions) } };
  } finally {
    doc.close();
  }
}

/** The bytes without their encryption (opened with `password`); bytes that have none, as they are. */
export async function withoutLock(bytes: Uint8Array, password: string | undefined): Promise<Uint8Array> {
  return (await unlockedCopy(bytes, password))?.plain ?? bytes;
}

/** Bytes without encryption locked with `lock`; encrypted bytes as they are. */
export async function lockedWith(bytes: Uint8Array, lock: PdfLock): Promise<Uint8Array> {
  const m = await loadPdfium();
  const doc = TextDocument.open(m, bytes, lock.password);
  try {
    if (doc.lock()) return bytes;
    doc.relock(lock.password, newOwnerPassword(), lock.allowed);
    return doc.save();
  } finally {
    doc.close();
  }
}

/** `write` run on `bytes` as they are, or, when they are encrypted, on a decrypted copy whose result is encrypted again. */
export async function throughPlainCopy(bytes: Uint8Array, password: string | undefined, write: (plain: Uint8Array) => Promise<Uint8Array>): Promise<Uint8Array> {
  const unlocked = await unlockedCopy(bytes, password);
  if (!unlocked) return write(bytes);
  return lockedWith(await write(unlocked.plain), unlocked.lock);
}
