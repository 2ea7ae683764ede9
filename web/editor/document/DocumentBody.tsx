// The document editor's tab bodies: a PDF's page grid, Split, Compress and Metadata; a Word document's
// preview, style and page size; a text's content and style.
import type { PdfSource } from '../../bindings';
import { FilePreview } from '../../previews/Views';
import { useInputPreview } from '../../previews/FullScreen';
import type { DocumentEdit } from './documentEdit';
import { PageGrid } from './PageGrid';
import { editedPageCount, rangeWithin } from './pages';
import { PdfCompressPanel, PdfMetadataPanel, PdfSplitPanel } from './panels';

export type PdfTab = 'edit' | 'pages' | 'split' | 'compress' | 'metadata';

const PAGE_SIZES: [NonNullable<DocumentEdit['pageSize']>, string][] = [
  ['a4', 'A4'],
  ['letter', 'Letter'],
  ['legal', 'Legal'],
  ['auto', 'Auto'],
];

const capital = (s: string) => s[0].toUpperCase() + s.slice(1);

function Chips<T extends string>({ label, options, value, onChange }: { label: string; options: [T, string][]; value: T; onChange(v: T): void }) {
  return (
    <div className="pw-de__choice">
      <span>{label}</span>
      <div role="radiogroup" aria-label={label} className="pw-de__chips">
        {options.map(([id, text]) => (
          <button key={id} type="button" role="radio" aria-checked={value === id} onClick={() => onChange(id)}>
            {text}
          </button>
        ))}
      </div>
    </div>
  );
}

interface EditProps {
  edit: DocumentEdit;
  onChange(patch: Partial<DocumentEdit>): void;
}

/** A PDF's tabs but "Edit", once its pages are counted. */
export function PdfTabBody({ tab, pageCount, edit, onChange, render, gridKey, adding }: EditProps & {
  tab: Exclude<PdfTab, 'edit'>;
  pageCount: number | 'failed' | null;
  render(page: number, dpi: number): Promise<Blob>;
  /** A new grid after the merged pages changed. */
  gridKey: number;
  adding?: React.ComponentProps<typeof PageGrid>['adding'];
}) {
  if (pageCount === 'failed') return <p className="pw-de__error" role="alert">Could not load PDF pages.</p>;
  if (pageCount === null) return <p className="pw-de__note">Loading pages…</p>;
  if (tab === 'pages') return <PageGrid key={gridKey} pageCount={pageCount} edit={edit} onChange={onChange} render={render} adding={adding} />;
  if (tab === 'split') {
    // The range is one of the document the grid made: the pages it shows, not the file's.
    const pages = editedPageCount(edit, pageCount);
    return <PdfSplitPanel pageCount={pages} range={rangeWithin(edit.splitRange, pages)} onChange={(r) => onChange({ splitRange: r })} />;
  }
  if (tab === 'compress') return <PdfCompressPanel quality={edit.imageQuality} onChange={(q) => onChange({ imageQuality: q })} />;
  return <PdfMetadataPanel metadata={edit.metadata} onChange={(m) => onChange({ metadata: m })} />;
}

function DocxPreviewTab({ source, fileName }: { source: PdfSource; fileName: string }) {
  const preview = useInputPreview(typeof source === 'string' ? source : '', fileName, 0, typeof source === 'string');
  return (
    <div className="pw-de__preview">
      <FilePreview kind="docx" source={preview} name={fileName} size={0} full />
    </div>
  );
}

/** A Word document's or a text's tab; `out` is the format it converts to, lower case. */
export function OtherTabBody({ kind, tab, out, source, fileName, text, typed, onType, edit, onChange }: EditProps & {
  kind: 'docx' | 'text';
  tab: string;
  out: string;
  source: PdfSource;
  fileName: string;
  /** The file's text: undefined while reading. */
  text: string | undefined;
  typed: string | null;
  onType(text: string): void;
}) {
  if (tab === 'preview') return <DocxPreviewTab source={source} fileName={fileName} />;
  if (tab === 'content')
    return text === undefined ? (
      <p className="pw-de__note">Reading the file…</p>
    ) : (
      <textarea className="pw-de__text" aria-label={`Contents of ${fileName}`} value={typed ?? text} spellCheck={false} onChange={(e) => onType(e.target.value)} />
    );
  if (tab === 'pagesize')
    return (
      <div className="pw-de__panel">
        <Chips label="Page size" options={PAGE_SIZES} value={edit.pageSize ?? 'a4'} onChange={(v) => onChange({ pageSize: v })} />
      </div>
    );
  if (kind === 'docx')
    return (
      <div className="pw-de__panel">
        <Chips label="Style" options={[['clean', 'Clean'], ['semantic', 'Semantic']]} value={edit.docxStyle ?? 'semantic'} onChange={(v) => onChange({ docxStyle: v })} />
        <p className="pw-de__note">Full fidelity preview only in the desktop app.</p>
        {out !== 'txt' && (
          <label className="pw-de__check">
            <input type="checkbox" checked={edit.keepImages ?? true} onChange={(e) => onChange({ keepImages: e.target.checked })} />
            Include images in output
          </label>
        )}
      </div>
    );
  return (
    <div className="pw-de__panel">
      <Chips label="Theme" options={(['github', 'minimal', 'print', 'mono'] as const).map((t) => [t, capital(t)])} value={edit.theme ?? 'github'} onChange={(v) => onChange({ theme: v })} />
      {out === 'pdf' && (
        <>
          <Chips label="Font family" options={(['serif', 'sans', 'mono'] as const).map((t) => [t, capital(t)])} value={edit.fontFamily ?? 'sans'} onChange={(v) => onChange({ fontFamily: v })} />
          <label className="pw-de__slider">
            <span>Font size</span>
            <input type="range" min={10} max={18} step={1} aria-label="Font size" value={edit.fontSize ?? 12} onChange={(e) => onChange({ fontSize: Number(e.target.value) })} />
            <output>{edit.fontSize ?? 12} pt</output>
          </label>
          <Chips label="Page size" options={PAGE_SIZES} value={edit.pageSize ?? 'a4'} onChange={(v) => onChange({ pageSize: v })} />
        </>
      )}
    </div>
  );
}
