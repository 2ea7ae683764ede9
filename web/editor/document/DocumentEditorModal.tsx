// The document editor: for a PDF the Merge, Split, Compress and Metadata tabs; for a Word document
// its preview and style; for text its content and style. It hands back an edit record and, when the
// document's bytes changed here (added pages, edited text), the new bytes; it never converts.
import clsx from 'clsx';
import { lazy, Suspense, useEffect, useMemo, useRef, useState } from 'react';
import { readTextFile, type PdfSource } from '../../bindings';
import type { DocumentEdit } from './documentEdit';
import { usePdfMerge } from '../merge';
import { useLatest } from '../mediaEditor';
import { OtherTabBody, PdfTabBody, type PdfTab } from './DocumentBody';
import { useDocumentWindow } from './documentWindow';
import { useFocusInside } from '../windowKeys';
import { useLockedMerge, useUnlockedPdf } from './lockedPdf';
import { cleanRecord, editedPageCount, rangeWithin, recordIsSet, type DocumentKind } from './pages';
import type { PdfAnnotatorHandle } from '../pdf/PdfAnnotator';
import './document.css';

// The annotator and its PDF engine load only when the "Edit" tab is first shown.
const PdfAnnotator = lazy(() => import('../pdf/PdfAnnotator'));

export interface DocumentEditorModalProps {
  fileName: string;
  /** The document as a path, or its bytes. */
  source: PdfSource;
  kind: DocumentKind;
  outputFormat?: string | null;
  initialEdit?: DocumentEdit;
  /** "edit", "pages" (or "merge"), "split", "compress" or "metadata". */
  initialPdfTab?: string | null;
  renderPage(source: PdfSource, page: number, dpi: number): Promise<Blob>;
  getPageCount(source: PdfSource): Promise<number>;
  /** The PDF's bytes in the page; with `onApplyAnnotated` they allow the "Edit" tab and adding pages. */
  bytesSource?: Blob;
  /** The edited bytes; of a PDF locked with a password, locked as it was, with the password it opens with. */
  onApplyAnnotated?(bytes: Uint8Array, password?: string): void | Promise<void>;
  applyToAllOption?: { count: number; defaultChecked: boolean };
  onApply(edit: DocumentEdit, applyToAll: boolean): void;
  onClose(): void;
}

const PDF_TABS: [PdfTab, string][] = [
  ['edit', 'Edit'],
  ['pages', 'Merge'],
  ['split', 'Split'],
  ['compress', 'Compress'],
  ['metadata', 'Metadata'],
];

const messageOf = (err: unknown) => (typeof err === 'string' ? err : err instanceof Error ? err.message : String(err));

function firstPdfTab(tab: string | null | undefined, annotator: boolean): PdfTab {
  if (tab === 'merge') return 'pages';
  if (tab === 'edit' && !annotator) return 'pages';
  if (PDF_TABS.some(([id]) => id === tab)) return tab as PdfTab;
  return annotator ? 'edit' : 'pages';
}

/** The tabs a document of this kind shows, converted to `out`. */
function tabsOf(kind: DocumentKind, out: string, annotator: boolean): [string, string][] {
  if (kind === 'pdf') return annotator ? PDF_TABS : PDF_TABS.filter(([id]) => id !== 'edit');
  if (kind === 'docx') return [['preview', 'Preview'], ['style', 'Style'], ...(out === 'pdf' ? ([['pagesize', 'Page size']] as [string, string][]) : [])];
  return [['content', 'Content'], ...(out === 'pdf' || out === 'html' ? ([['style', 'Style']] as [string, string][]) : [])];
}

/** The file's text, read once: undefined while reading, "" when it cannot be read. */
function useText(source: PdfSource, wanted: boolean): string | undefined {
  const [text, setText] = useState<string | undefined>(undefined);
  useEffect(() => {
    if (!wanted) return;
    let live = true;
    const read = typeof source === 'string' ? readTextFile(source) : Promise.resolve(new TextDecoder().decode(source));
    read.then(
      (t) => live && setText(t),
      () => live && setText(''),
    );
    return () => {
      live = false;
    };
  }, [source, wanted]);
  return text;
}

/** The page count of each document shown, asked once whichever tab comes first: null while asked. */
function usePageCount(reading: { doc: PdfSource | null } | null, failed: boolean, getPageCount: (source: PdfSource) => Promise<number>): number | 'failed' | null {
  const [count, setCount] = useState<{ of: object; value: number | 'failed' } | null>(null);
  useEffect(() => {
    if (!reading) return;
    if (failed) {
      setCount({ of: reading, value: 'failed' });
      return;
    }
    if (reading.doc === null) return;
    let live = true;
    getPageCount(reading.doc).then(
      (n) => live && setCount({ of: reading, value: n }),
      () => live && setCount({ of: reading, value: 'failed' }),
    );
    return () => {
      live = false;
    };
  }, [reading]); // eslint-disable-line react-hooks/exhaustive-deps
  return count && count.of === reading ? count.value : null;
}

export function DocumentEditorModal(props: DocumentEditorModalProps) {
  const { fileName, source, kind, outputFormat, initialEdit, initialPdfTab, renderPage, getPageCount, bytesSource, onApplyAnnotated, applyToAllOption, onApply, onClose } = props;
  const out = (outputFormat ?? '').toLowerCase();
  const [edit, setEdit] = useState<DocumentEdit>(() => ({ ...initialEdit }));
  const canAdd = kind === 'pdf' && bytesSource != null && onApplyAnnotated != null;
  const [pdfTab, setPdfTab] = useState<PdfTab>(() => firstPdfTab(initialPdfTab, canAdd));
  /** The annotator is made when its tab is first shown and kept, hidden, while other tabs show. */
  const [annotatorShown, setAnnotatorShown] = useState(pdfTab === 'edit');
  const [annotatorDirty, setAnnotatorDirty] = useState(false);
  const annotator = useRef<PdfAnnotatorHandle>(null);
  const [otherTab, setOtherTab] = useState<string>(kind === 'docx' ? 'preview' : 'content');
  const [allChecked, setAllChecked] = useState(applyToAllOption?.defaultChecked ?? false);
  const [applying, setApplying] = useState(false);
  const [applyError, setApplyError] = useState<string | null>(null);
  const [typed, setTyped] = useState<string | null>(null);
  const editRef = useLatest(edit);
  const { unlocked, unlockedRef, onUnlocked, plainOf, lockedOf } = useUnlockedPdf(source, bytesSource);

  const merge = usePdfMerge({
    loadBase: async () => unlockedRef.current?.plain ?? (bytesSource ? new Uint8Array(await bytesSource.arrayBuffer()) : null),
    // The annotator's own save knows best whether anything changed: its flag may not have reached us yet.
    flush: async () => {
      const saved = annotator.current ? await annotator.current.save() : null;
      return saved && plainOf(saved);
    },
    pageOrder: edit.pageOrder ?? [],
    onPageOrderChange: (order) => setEdit((e) => ({ ...e, pageOrder: order })),
  });
  const lockedMergePath = useLockedMerge(merge.bytes, unlocked?.lock);
  const doc: PdfSource | null = lockedMergePath === undefined ? (merge.bytes ?? source) : lockedMergePath === 'failed' ? null : lockedMergePath;
  // A new reading of the document for the page count: each document shown, and the file once its password is known.
  const reading = useMemo(() => ({ doc }), [doc, unlocked]); // eslint-disable-line react-hooks/exhaustive-deps
  const annotatorSource = useMemo(() => {
    if (merge.bytes) return new Blob([merge.bytes as BlobPart], { type: 'application/pdf' });
    // Rebuilt after an undo or a reset: the decrypted bytes, so the password is not asked again.
    const plain = merge.rev > 0 ? unlockedRef.current?.plain : undefined;
    return plain ? new Blob([plain as BlobPart], { type: 'application/pdf' }) : bytesSource;
  }, [merge.bytes, merge.rev, bytesSource]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (pdfTab === 'edit') setAnnotatorShown(true);
  }, [pdfTab]);

  const pageCount = usePageCount(kind === 'pdf' ? reading : null, lockedMergePath === 'failed', getPageCount);
  const pageCountRef = useLatest(pageCount);
  const text = useText(source, kind === 'text');
  const editing = kind === 'pdf' && pdfTab === 'edit';

  const dialogRef = useRef<HTMLDivElement>(null);
  useFocusInside(dialogRef);
  useDocumentWindow({
    escapeCloses: !editing,
    onClose,
    onPastedFiles: canAdd && pdfTab === 'pages' ? (files) => !merge.merging && void merge.addFiles(files) : null,
  });

  const patch = (p: Partial<DocumentEdit>) => setEdit((e) => ({ ...e, ...p }));
  const kept = useMemo(() => ({ orientation: initialEdit?.orientation, imageDpi: initialEdit?.imageDpi }), [initialEdit]);
  const { orientation: _o, imageDpi: _d, ...ownMembers } = edit;
  const resettable = recordIsSet(ownMembers) || merge.bytes !== null || typed !== null || annotatorDirty;

  const reset = () => {
    setEdit({ ...kept });
    setTyped(null);
    setApplyError(null);
    setAnnotatorDirty(false);
    merge.reset();
  };

  const apply = async () => {
    const now = editRef.current;
    // A range is one of the document the grid made, which may have become shorter since it was set.
    const pages = typeof pageCountRef.current === 'number' ? editedPageCount(now, pageCountRef.current) : null;
    const record = cleanRecord(pages === null ? now : { ...now, splitRange: rangeWithin(now.splitRange, pages) });
    setApplyError(null);
    try {
      if (kind === 'text' && typed !== null && text !== undefined && onApplyAnnotated) {
        await onApplyAnnotated(new TextEncoder().encode(typed));
      } else if (kind === 'pdf' && onApplyAnnotated && (merge.bytes || annotatorDirty || annotator.current)) {
        setApplying(true);
        // The annotator already shows the merged document, so its copy holds both.
        const saved = annotator.current ? await annotator.current.save() : null;
        const bytes = saved ?? merge.bytes;
        if (bytes) await onApplyAnnotated(await lockedOf(bytes), unlocked?.lock.password);
      }
    } catch (err) {
      setApplying(false);
      setApplyError(`Could not apply your edits: ${messageOf(err)}`);
      return;
    }
    setApplying(false);
    onApply(record, allChecked);
  };

  const tabs = tabsOf(kind, out, canAdd);
  const current = kind === 'pdf' ? pdfTab : otherTab;
  const setCurrent = kind === 'pdf' ? (t: string) => setPdfTab(t as PdfTab) : setOtherTab;
  const adding = canAdd ? { onFiles: (files: File[]) => void merge.addFiles(files), merging: merge.merging, heavy: merge.heavy, addedPages: merge.addedPages } : undefined;

  return (
    <div className="pw-de__backdrop" data-testid="document-editor">
      <div ref={dialogRef} className={clsx('pw-de', editing && 'is-editing')} role="dialog" aria-modal="true" aria-label="Edit document" tabIndex={-1}>
        <DocumentHeader tabs={tabs} current={current} onChoose={setCurrent} fileName={fileName} />
        {kind === 'pdf' && (merge.undoLabel || merge.error) && (
          <div className={clsx('pw-de__bar', merge.error && 'is-error')} role={merge.error ? 'alert' : 'status'}>
            {merge.error ?? merge.undoLabel}
            {!merge.error && (
              <button type="button" onClick={merge.undo}>
                Undo
              </button>
            )}
          </div>
        )}
        {kind === 'pdf' && canAdd && annotatorShown && annotatorSource && (
          <div className="pw-de__body is-edit" hidden={pdfTab !== 'edit'}>
            <Suspense fallback={<p className="pw-de__note">Opening document</p>}>
              <PdfAnnotator key={merge.rev} ref={annotator} source={annotatorSource} onDirtyChange={setAnnotatorDirty} onUnlocked={(p) => void onUnlocked(p)} />
            </Suspense>
          </div>
        )}
        {!editing && (
          <div className={clsx('pw-de__body', kind === 'pdf' && 'is-pdf')}>
            {kind === 'pdf' ? (
              <PdfTabBody tab={pdfTab as Exclude<PdfTab, 'edit'>} pageCount={pageCount} edit={edit} onChange={patch} render={(page, dpi) => renderPage(doc ?? source, page, dpi)} gridKey={merge.rev} adding={adding} />
            ) : (
              <OtherTabBody kind={kind} tab={otherTab} out={out} source={source} fileName={fileName} text={text} typed={typed} onType={setTyped} edit={edit} onChange={patch} />
            )}
          </div>
        )}
        {applyError && (
          <p className="pw-de__error" role="alert">
            {applyError}
          </p>
        )}
        <DocumentFooter
          resettable={resettable}
          onReset={reset}
          applyToAllCount={applyToAllOption?.count}
          allChecked={allChecked}
          onAllChecked={setAllChecked}
          onCancel={onClose}
          applying={applying}
          applyDisabled={applying || merge.merging}
          onApply={() => void apply()}
        />
      </div>
    </div>
  );
}

function DocumentHeader({ tabs, current, onChoose, fileName }: { tabs: [string, string][]; current: string; onChoose(tab: string): void; fileName: string }) {
  return (
    <header className="pw-de__header">
      <div role="tablist" aria-label="Document editor" className="pw-de__tabs">
        {tabs.map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={current === id} onClick={() => onChoose(id)}>
            {label}
          </button>
        ))}
      </div>
      <div className="pw-de__title" title={fileName}>
        {fileName}
      </div>
    </header>
  );
}

function DocumentFooter({ resettable, onReset, applyToAllCount, allChecked, onAllChecked, onCancel, applying, applyDisabled, onApply }: {
  resettable: boolean;
  onReset(): void;
  /** How many files the edit can go to; no choice is shown when this is undefined. */
  applyToAllCount?: number;
  allChecked: boolean;
  onAllChecked(checked: boolean): void;
  onCancel(): void;
  applying: boolean;
  applyDisabled: boolean;
  onApply(): void;
}) {
  return (
    <footer className="pw-de__footer">
      <button type="button" disabled={!resettable} onClick={onReset}>
        Reset all
      </button>
      <span className="pw-de__spacer" />
      {applyToAllCount !== undefined && (
        <label className="pw-de__check">
          <input type="checkbox" checked={allChecked} onChange={(e) => onAllChecked(e.target.checked)} />
          Apply to all {applyToAllCount} files
        </label>
      )}
      <button type="button" onClick={onCancel}>
        Cancel
      </button>
      <button type="button" className="pw-de__apply" disabled={applyDisabled} onClick={onApply}>
        {applying ? 'Applying…' : 'Apply'}
      </button>
    </footer>
  );
}
