// The converter's side of the document editor: the staged document, its bytes written as the new
// input when they changed in the editor, and the edit's staged-file field.
import { useEffect, useState } from 'react';
import { errorText, getPdfPageCount, joinPath, mkdir, packedSize, readFile, rememberPdfPassword, renderPdfPage, tempDir, writeFile } from '../bindings';
import { warningToast } from '../common/toasts';
import { onFirstUse } from '../common/firstUse';
import { documentKindOf } from '../editor/document/pages';
import type { EditRequest, HostedEditor } from './editHosting';
import { folderOf } from '../common/families';
import { useConversion, type StagedFile } from './store';
import type { DocumentEdit } from '../editor/document/documentEdit';

const DocumentEditorModal = onFirstUse(() => import('../editor/document/DocumentEditorModal').then((m) => m.DocumentEditorModal));

/**
 * Single view: the editor's new bytes under the file's own name in a fresh folder, which becomes the input; the output
 * still goes where the file came from. A PDF opens with `password` when it is locked, and is packed as small as it goes.
 */
export async function stageEditedBytes(file: StagedFile, bytes: Uint8Array, pdf?: { password?: string }): Promise<string> {
  const folder = await joinPath(await tempDir(), `plexiwander-edit-${Date.now()}`);
  await mkdir(folder);
  const path = await joinPath(folder, file.name);
  await writeFile(path, bytes);
  let size = bytes.length;
  if (pdf) {
    // A locked PDF's copy stays locked; the conversion reads it with its password.
    if (pdf.password !== undefined) await rememberPdfPassword(path, pdf.password);
    size = await packedSize(path, size);
  }
  useConversion.getState().updateFile(file.path, { path, size, sourceDir: file.sourceDir ?? folderOf(file.path) });
  return path;
}

function useDocument(file: StagedFile | undefined, request: EditRequest) {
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

  if (!kind || (kind === 'pdf' && single && bytes === null)) return null;
  return { kind, single, pdfBytes: bytes instanceof Blob ? bytes : undefined };
}

export const documentEditing: HostedEditor<DocumentEdit | undefined, NonNullable<ReturnType<typeof useDocument>>> = {
  initialOf: (file) => file.documentEdit,
  patchOf: (edit) => ({ documentEdit: edit }),
  useSource: useDocument,
  asOpened: true,
  render: (host, { kind, single, pdfBytes }) => {
    const { file } = host;
    let path = file.path;
    const writeBytes = async (b: Uint8Array, password?: string) => {
      try {
        path = await stageEditedBytes(file, b, kind === 'pdf' ? { password } : undefined);
      } catch (err) {
        warningToast('Edit not applied', errorText(err));
        throw err;
      }
    };
    const annotated = single && (kind === 'text' || pdfBytes !== undefined);
    return (
      <DocumentEditorModal
        fileName={file.name}
        source={file.path}
        kind={kind}
        outputFormat={file.outputFormat}
        initialEdit={host.dialog.initialEdit}
        initialPdfTab={host.request.tab}
        renderPage={renderPdfPage}
        getPageCount={getPdfPageCount}
        bytesSource={pdfBytes}
        onApplyAnnotated={annotated ? writeBytes : undefined}
        applyToAllOption={host.dialog.applyToAll}
        onApply={(edit, all) => host.applyAt(path, edit, all)}
        onClose={host.dialog.onClose}
      />
    );
  },
};
