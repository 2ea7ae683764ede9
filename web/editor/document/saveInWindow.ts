// The editor window's save of a PDF edit: the page steps on the document (or on its edited bytes),
// then one PDF written beside the original under a free name, packed as small as it goes.
import { mkdir, packedSize, readFile, rememberPdfPassword, removeQuietly, writeFile, writePdfBytes } from '../../bindings';
import { needsPdfEditSteps, runPdfEditSteps, workRoot } from './pdfSteps';
import type { DocumentEdit } from './documentEdit';

const nameOf = (p: string) => p.split('/').pop() || 'document.pdf';

/** The output path, or null when there was nothing to save; `password` opens the edited bytes of a locked PDF. */
export async function saveDocumentEdit(path: string, edit: DocumentEdit, annotated: Uint8Array | null, password?: string): Promise<string | null> {
  const steps = needsPdfEditSteps(edit);
  if (!steps && !annotated) return null;
  let bytes = annotated;
  if (steps) {
    const root = await workRoot();
    let input = path;
    let annotatedFolder: string | null = null;
    if (annotated) {
      annotatedFolder = `${root}/annotated-${Date.now()}`;
      await mkdir(annotatedFolder);
      input = `${annotatedFolder}/${nameOf(path)}`;
      await writeFile(input, annotated);
      // The steps read it with its password; what they write stays locked.
      if (password !== undefined) await rememberPdfPassword(input, password);
    }
    try {
      const run = await runPdfEditSteps(input, edit, root);
      try {
        bytes = await readFile(run.output);
      } finally {
        await run.cleanup();
      }
    } finally {
      if (annotatedFolder) await removeQuietly(annotatedFolder);
    }
  }
  const output = await writePdfBytes(path, bytes!, undefined, false);
  await packedSize(output, bytes!.length);
  return output;
}
