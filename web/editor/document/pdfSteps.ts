// A document edit's PDF page steps, run in the back end one after the other on copies in a work folder.
import { compressPdf, mkdir, pdfReorderPages, pdfSetMetadata, pdfSplit, removeQuietly, tempDir, type EveryField, type PdfMetadata, type PdfQuality } from '../../bindings';
import { fileName } from '../../common/families';
import type { DocumentEdit } from './documentEdit';

export async function workRoot(): Promise<string> {
  const root = `${(await tempDir()).replace(/[\\/]+$/, '')}/plexiwander`;
  await mkdir(root);
  return root;
}

export function pdfQualityPreset(q: number): PdfQuality {
  if (q <= 55) return 'screen';
  if (q <= 70) return 'ebook';
  if (q <= 85) return 'printer';
  return 'prepress';
}

const hasMetadata = (e: DocumentEdit) => Object.values(e.metadata ?? {}).some((v) => typeof v === 'string' && v !== '');
const hasRotations = (e: DocumentEdit) => Object.keys(e.rotations ?? {}).length > 0;

export function needsPdfEditSteps(edit: DocumentEdit | undefined): boolean {
  if (!edit) return false;
  return (
    (edit.pageOrder?.length ?? 0) > 0 ||
    hasRotations(edit) ||
    (edit.deletedPages?.length ?? 0) > 0 ||
    (edit.duplicatedPages?.length ?? 0) > 0 ||
    edit.splitRange != null ||
    edit.imageQuality != null ||
    hasMetadata(edit)
  );
}

function randomSuffix(): string {
  let s = '';
  for (let i = 0; i < 6; i++) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

/** Applies reorder and rotate, compress, metadata and split in that order; answers the last output. */
export async function runPdfEditSteps(input: string, edit: DocumentEdit, root: string): Promise<{ output: string; cleanup: () => Promise<void> }> {
  const folder = `${root}/pdfedit-${Date.now()}-${randomSuffix()}`;
  const name = fileName(input) || 'document.pdf';
  let current = input;
  let n = 0;
  const step = async (run: (from: string, to: string) => Promise<unknown>) => {
    const dir = `${folder}/${++n}`;
    await mkdir(dir);
    const out = `${dir}/${name}`;
    await run(current, out);
    current = out;
  };
  try {
    await mkdir(folder);
    if ((edit.pageOrder?.length ?? 0) > 0 || hasRotations(edit)) {
      await step((from, to) => pdfReorderPages(from, to, edit.pageOrder ?? [], (edit.rotations ?? {}) as Record<number, number>));
    }
    if (edit.imageQuality != null) await step((from, to) => compressPdf(from, to, pdfQualityPreset(edit.imageQuality!)));
    if (hasMetadata(edit)) await step((from, to) => pdfSetMetadata(from, to, pdfMetadataOf(edit.metadata!)));
    if (edit.splitRange) await step((from, to) => pdfSplit(from, edit.splitRange!.start, edit.splitRange!.end, to));
  } catch (err) {
    await removeQuietly(folder);
    throw err;
  }
  return { output: current, cleanup: () => removeQuietly(folder) };
}

/** The metadata step's record: the edit's four texts; the step never clears the others. */
export function pdfMetadataOf(m: NonNullable<DocumentEdit['metadata']>): PdfMetadata {
  const every: EveryField<PdfMetadata> = { title: m.title, author: m.author, subject: m.subject, keywords: m.keywords, removeAll: undefined };
  return every;
}
