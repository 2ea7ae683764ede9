// A locked PDF's pages can be drawn once its password is known: views of it that failed try again.
import { rememberPdfPassword as rememberFor } from './commands';

const unlocks = new Map<string, number>();
const listeners = new Set<() => void>();

export async function rememberPdfPassword(inputPath: string, password: string): Promise<void> {
  await rememberFor(inputPath, password);
  unlocks.set(inputPath, (unlocks.get(inputPath) ?? 0) + 1);
  for (const listener of listeners) listener();
}

/** How many times a password was given for `path`: a change means its pages may now be drawn. */
export function pdfUnlocksOf(path: string): number {
  return unlocks.get(path) ?? 0;
}

export function onPdfUnlocked(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
