// Files opened from outside the window reach the converter through one serialised hand-off.
import { takeOpenedFiles, takeOpenedHomes } from '../bindings';
import { extensionOf, familyOf, fileName } from '../common/families';
import type { StagedFile } from '../converter/store';
import { handoffFinished, handoffStarted } from '../common/intents';

export type HandoffChoice = 'replace' | 'add' | 'cancel';

/** What to do without asking, or "ask". */
export function decideHandoff(staged: Pick<StagedFile, 'status'>[]): 'replace' | 'add' | 'ask' {
  if (staged.length === 0) return 'replace';
  if (staged.some((f) => f.status === 'converting')) return 'add';
  if (staged.every((f) => f.status === 'completed')) return 'replace';
  return 'ask';
}

function describeNames(names: string[]): string {
  if (names.length === 1) return names[0] || 'This file';
  return `${names.length} files`;
}

export function handoffQuestionText(currentNames: string[], incomingPaths: string[]): string {
  const incoming = incomingPaths.map(fileName);
  return `${describeNames(currentNames)} is still open. Open ${describeNames(incoming)} instead?`;
}

/** "Add to these" is offered only when every incoming file is of the locked family. */
export function canAddToLocked(lockedFamily: string | null, incomingPaths: string[]): boolean {
  if (!lockedFamily) return false;
  return incomingPaths.every((p) => familyOf(extensionOf(p)) === lockedFamily);
}

export interface HandoffHost {
  files(): StagedFile[];
  lockedFamily(): string | null;
  clearFiles(): void;
  addFilesFromPaths(paths: string[]): Promise<void>;
  updateFile(path: string, patch: Partial<StagedFile>): void;
  ask(question: { text: string; canAdd: boolean }): Promise<HandoffChoice>;
  goHome(): void;
}

/** One run: take the opened files, decide, stage, and release any pending editor intent. */
export async function runHandoff(host: HandoffHost): Promise<void> {
  handoffStarted();
  let keepIntent = true;
  try {
    const paths = await takeOpenedFiles();
    if (!paths || paths.length === 0) return;
    const staged = host.files();
    const decided = decideHandoff(staged);
    const choice: HandoffChoice =
      decided === 'ask'
        ? await host.ask({
            text: handoffQuestionText(staged.map((f) => f.name), paths),
            canAdd: canAddToLocked(host.lockedFamily(), paths),
          })
        : decided;
    keepIntent = choice === 'replace';
    if (choice === 'cancel') return;
    if (choice === 'replace') host.clearFiles();
    await host.addFilesFromPaths(paths);
    const homes = await takeOpenedHomes();
    for (const [path, folder] of Object.entries(homes)) host.updateFile(path, { sourceDir: folder });
    host.goHome();
  } catch (err) {
    keepIntent = false;
    console.error('Opening files failed:', err);
  } finally {
    handoffFinished(keepIntent);
  }
}

/** Runs hand-offs one after another so two quick events cannot interleave their questions. */
export function createHandoffQueue(host: HandoffHost): () => Promise<void> {
  let chain: Promise<void> = Promise.resolve();
  return () => {
    chain = chain.then(() => runHandoff(host));
    return chain;
  };
}
