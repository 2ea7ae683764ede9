// A PDF locked with a password in the document editor: once the password was given on the "Edit" tab its
// decrypted bytes stay in this page (pdf-lib's merge needs them); whatever goes to disk is locked as the
// file was, and the back end, told the password, reads it for the grid and the conversion.
import { useEffect, useState } from 'react';
import { pdfPath, rememberPdfPassword, type PdfSource } from '../../bindings';
import { useLatest } from '../mediaEditor';
import type { PdfLock } from '../pdf/unlocked';

export function useUnlockedPdf(source: PdfSource, bytesSource: Blob | undefined) {
  const [unlocked, setUnlocked] = useState<{ plain: Uint8Array; lock: PdfLock } | null>(null);
  const unlockedRef = useLatest(unlocked);
  const onUnlocked = async (password: string) => {
    if (!bytesSource) return;
    try {
      const { unlockedCopy } = await import('../pdf/unlocked');
      const copy = await unlockedCopy(new Uint8Array(await bytesSource.arrayBuffer()), password);
      if (!copy) return;
      if (typeof source === 'string') await rememberPdfPassword(source, password);
      setUnlocked(copy);
    } catch {
      /* the grid keeps saying it cannot read the pages */
    }
  };
  /** The bytes without the file's lock, as pdf-lib reads them. */
  const plainOf = async (bytes: Uint8Array) => {
    const lock = unlockedRef.current?.lock;
    if (!lock) return bytes;
    const { withoutLock } = await import('../pdf/unlocked');
    return withoutLock(bytes, lock.password);
  };
  /** The bytes locked as the file was. */
  const lockedOf = async (bytes: Uint8Array) => {
    const lock = unlockedRef.current?.lock;
    if (!lock) return bytes;
    const { lockedWith } = await import('../pdf/unlocked');
    return lockedWith(bytes, lock);
  };
  return { unlocked, unlockedRef, onUnlocked, plainOf, lockedOf };
}

/**
 * Pages merged into a locked PDF are decrypted here; the grid reads a copy locked as the file was. Its path;
 * null while it is written, 'failed' when it could not be, undefined when no such copy is needed.
 */
export function useLockedMerge(bytes: Uint8Array | null, lock: PdfLock | undefined): string | 'failed' | null | undefined {
  const [lockedMerge, setLockedMerge] = useState<{ of: Uint8Array; path: string | 'failed' } | null>(null);
  useEffect(() => {
    if (!bytes || !lock) return;
    let live = true;
    (async () => {
      const { lockedWith } = await import('../pdf/unlocked');
      const path = await pdfPath(await lockedWith(bytes, lock));
      await rememberPdfPassword(path, lock.password);
      return path;
    })().then(
      (path) => live && setLockedMerge({ of: bytes, path }),
      () => live && setLockedMerge({ of: bytes, path: 'failed' }),
    );
    return () => {
      live = false;
    };
  }, [bytes, lock]);
  return lock && bytes ? (lockedMerge?.of === bytes ? lockedMerge.path : null) : undefined;
}
