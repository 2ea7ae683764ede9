// The converter's side of the document editor: the staged document, its bytes written as the new
// input when they changed in the editor, and the edit record written back on the staged files.
import { useEffect, useState } from 'react';
import { errorText, getPdfPageCount, joinPath, mkdir, readFile, rememberPdfPassword, renderPdfPage, tempDir, writeFile } from '../bindings';
import { warningToast } from '../common/toasts';
import { onFirstUse } from '../common/firstUse';
import { documentKindOf } from '../editor/document/pages';
import { applyToAllOffer, writeEdit, type EditRequest } from './editHosting';
import { folderOf } from '../common/families';
import { useConversion, type StagedFile } from './store';

const DocumentEditorModal = onFirstUse(() => import('../editor/document/DocumentEditorModal').then((m) => m.DocumentEditorModal));

/** Single view: the editor's new bytes under the file's own name in a fresh folder, which becomes the input; the output still goes where the file came from. */
export async function stageEditedBytes(file: StagedFile, bytes: Uint8Array): Promise<string> {
  const folder = await joinPath(await tempDir(), `plexiwander-edit-${Date.now()}`);
  await mkdir(folder);
  const path = await joinPath(folder, file.name);
  await writeFile(path, bytes);
  useConversion.getState().updateFile(file.path, { path, size: bytes.length, sourceDir: file.sourceDir ?? folderOf(file.path) });
  return path;
}

export function DocumentEditHost({ request, onApplied, onClose }: { request: EditRequest; onApplied(path: string): void; onClose(): void }) {
  const count = useConversion((s) => s.files.length);
  // The file as it was opened: its path changes when new bytes are staged.
  const [file] = useState(() => useConversion.getState().files.find((f) => f.path === request.path));
  const kind = file ? documentKindOf(file.name, request.batch ? 'batch' : 'single') : null;
  /** A PDF's bytes in the page (they allow adding pages); "none" when they cannot be read. */
  const [bytes, setBytes] = useState<Blob | 'none' | null>(null);
  const single = !request.batch;

  useEffect(() => {
    if (!file || kind !== 'pdf' || !single) return;
    let live = true;
    readFile(file.path).then(
      (b) => live && setBytes(new Blob([b as BlobPart], { type: 'application/pdf' })),
      () => live && setBytes('none'),
    );
    return () => {
      live = false;
    };
  }, [file, kind, single]);

  if (!file || !kind) return null;
  if (kind === 'pdf' && single && bytes === null) return null;
  let path = file.path;
  const writeBytes = async (b: Uint8Array, password?: string) => {
    try {
      path = await stageEditedBytes(file, b);
      // A locked PDF's copy stays locked; the conversion reads it with its password.
      if (password !== undefined) await rememberPdfPassword(path, password);
    } catch (err) {
      warningToast('Edit not applied', errorText(err));
      throw err;
    }
  };
  const pdfBytes = bytes instanceof Blob ? bytes : undefined;
  const annotated = single && (kind === 'text' || pdfBytes !== undefined);
  return (
    <DocumentEditorModal
      fileName={file.name}
      source={file.path}
      kind={kind}
      outputFormat={file.outputFormat}
      initialEdit={file.documentEdit}
      initialPdfTab={request.tab}
      renderPage={renderPdfPage}
      getPageCount={getPdfPageCount}
      bytesSource={pdfBytes}
      onApplyAnnotated={annotated ? writeBytes : undefined}
      applyToAllOption={applyToAllOffer(request, count)}
      onApply={(edit, all) => {
        writeEdit(path, all, { documentEdit: edit });
        onApplied(path);
      }}
      onClose={onClose}
    />
  );
}
