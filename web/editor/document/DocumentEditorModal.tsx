// The document editor: for a PDF the Merge, Split, Compress and Metadata tabs; for a Word document
// its preview and style; for text its content and style. It hands back an edit record and, when the
// document's bytes changed here (added pages, edited text), the new bytes; it never converts.
import clsx from 'clsx';
import { lazy, Suspense, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { pdfPath, readTextFile, rememberPdfPassword, type PdfSource } from '../../bindings';
import type { DocumentEdit } from './documentEdit';
import { FilePreview } from '../../previews/Views';
import { useInputPreview } from '../../previews/FullScreen';
import { usePdfMerge } from '../merge';
import { PageGrid } from './PageGrid';
import { cleanRecord, editedPageCount, rangeWithin, recordIsSet, type DocumentKind } from './pages';
import { PdfCompressPanel, PdfMetadataPanel, PdfSplitPanel } from './panels';
import type { PdfAnnotatorHandle } from '../pdf/PdfAnnotator';
import type { PdfLock } from '../pdf/unlocked';
import './document.css';

// The annotator and its PDF engine load only when the "Edit" tab is first shown.
const PdfAnnotator = lazy(() => import('../pdf/PdfAnnotator'));

export type PdfTab = 'edit' | 'pages' | 'split' | 'compress' | 'metadata';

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

const PAGE_SIZES: [NonNullable<DocumentEdit['pageSize']>, string][] = [
  ['a4', 'A4'],
  ['letter', 'Letter'],
  ['legal', 'Legal'],
  ['auto', 'Auto'],
];

const capital = (s: string) => s[0].toUpperCase() + s.slice(1);
const messageOf = (err: unknown) => (typeof err === 'string' ? err : err instanceof Error ? err.message : String(err));

/** Keys typed into fields, lists and editable text stay theirs. */
const inField = (t: EventTarget | null) => t instanceof HTMLElement && (t.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(t.tagName));

function firstPdfTab(tab: string | null | undefined, annotator: boolean): PdfTab {
  if (tab === 'merge') return 'pages';
  if (tab === 'edit' && !annotator) return 'pages';
  if (PDF_TABS.some(([id]) => id === tab)) return tab as PdfTab;
  return annotator ? 'edit' : 'pages';
}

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

function DocxPreviewTab({ source, fileName }: { source: PdfSource; fileName: string }) {
  const preview = useInputPreview(typeof source === 'string' ? source : '', fileName, 0, typeof source === 'string');
  return (
    <div className="pw-de__preview">
      <FilePreview kind="docx" source={preview} name={fileName} size={0} full />
    </div>
  );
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
  const [count, setCount] = useState<{ of: object; value: number | 'failed' } | null>(null);
  const pageCountRef = useRef<number | 'failed' | null>(null);
  const editRef = useRef(edit);
  editRef.current = edit;
  /**
   * A PDF locked with a password, once the password was given on the "Edit" tab: its decrypted bytes
   * stay in this page (pdf-lib's merge needs them); whatever goes to disk is locked as the file was,
   * and the back end, told the password, reads it for the grid and the conversion.
   */
  const [unlocked, setUnlocked] = useState<{ plain: Uint8Array; lock: PdfLock } | null>(null);
  const unlockedRef = useRef(unlocked);
  unlockedRef.current = unlocked;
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
  const plainOf = async (bytes: Uint8Array) => {
    const lock = unlockedRef.current?.lock;
    if (!lock) return bytes;
    const { withoutLock } = await import('../pdf/unlocked');
    return withoutLock(bytes, lock.password);
  };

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
  // Pages merged into a locked PDF are decrypted here; the grid reads a copy locked as the file was.
  const [lockedMerge, setLockedMerge] = useState<{ of: Uint8Array; path: string | 'failed' } | null>(null);
  useEffect(() => {
    const bytes = merge.bytes;
    const lock = unlocked?.lock;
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
  }, [merge.bytes, unlocked]);
  const lockedMergePath = unlocked && merge.bytes ? (lockedMerge?.of === merge.bytes ? lockedMerge.path : null) : undefined;
  const doc: PdfSource | null = lockedMergePath === undefined ? (merge.bytes ?? source) : lockedMergePath === 'failed' ? null : lockedMergePath;
  // A new reading of the document for the page count: each document shown, and the file once its password is known.
  const reading = useMemo(() => ({ doc }), [doc, unlocked]); // eslint-disable-line react-hooks/exhaustive-deps
  const annotatorSource = useMemo(() => {
    if (merge.bytes) return new Blob([merge.bytes as BlobPart], { type: 'application/pdf' });
    // Rebuilt after an undo or a reset: the decrypted bytes, so the password is not asked again.
    const plain = merge.rev > 0 ? unlockedRef.current?.plain : undefined;
    return plain ? new Blob([plain as BlobPart], { type: 'application/pdf' }) : bytesSource;
  }, [merge.bytes, merge.rev, bytesSource]);
  useEffect(() => {
    if (pdfTab === 'edit') setAnnotatorShown(true);
  }, [pdfTab]);

  // The page count is asked once per document shown, whichever tab comes first.
  useEffect(() => {
    if (kind !== 'pdf') return;
    if (lockedMergePath === 'failed') {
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
  }, [reading, kind]); // eslint-disable-line react-hooks/exhaustive-deps

  const text = useText(source, kind === 'text');

  // The page behind does not scroll while the dialog is open.
  useEffect(() => {
    const before = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    return () => {
      document.body.style.overflow = before;
    };
  }, []);

  // The keys are heard from the moment the dialog is in the page: its first opening loads its code and a tool
  // opens it once the file is read, outside the press that asked for it, and effects run only after the first
  // frames then, so an Escape or a paste that came sooner was lost.
  const pdfTabRef = useRef(pdfTab);
  pdfTabRef.current = pdfTab;
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !inField(e.target) && !(kind === 'pdf' && pdfTabRef.current === 'edit')) {
        e.preventDefault();
        onClose();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose, kind]);

  // Pasted files become pages while the Merge tab shows.
  const addRef = useRef(merge.addFiles);
  addRef.current = merge.addFiles;
  const mergingRef = useRef(merge.merging);
  mergingRef.current = merge.merging;
  useLayoutEffect(() => {
    if (!canAdd || pdfTab !== 'pages') return;
    const onPaste = (e: ClipboardEvent) => {
      if (inField(e.target)) return;
      const files = Array.from(e.clipboardData?.files ?? []);
      if (files.length === 0) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (!mergingRef.current) void addRef.current(files);
    };
    document.addEventListener('paste', onPaste, true);
    return () => document.removeEventListener('paste', onPaste, true);
  }, [canAdd, pdfTab]);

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
        let bytes = saved ?? merge.bytes;
        const lock = unlocked?.lock;
        if (bytes && lock) {
          const { lockedWith } = await import('../pdf/unlocked');
          bytes = await lockedWith(bytes, lock);
        }
        if (bytes) await onApplyAnnotated(bytes, lock?.password);
      }
    } catch (err) {
      setApplying(false);
      setApplyError(`Could not apply your edits: ${messageOf(err)}`);
      return;
    }
    setApplying(false);
    onApply(record, allChecked);
  };

  let tabs: [string, string][];
  let current: string;
  let setCurrent: (t: string) => void;
  if (kind === 'pdf') {
    tabs = canAdd ? PDF_TABS : PDF_TABS.filter(([id]) => id !== 'edit');
    current = pdfTab;
    setCurrent = (t) => setPdfTab(t as PdfTab);
  } else if (kind === 'docx') {
    tabs = [['preview', 'Preview'], ['style', 'Style'], ...(out === 'pdf' ? ([['pagesize', 'Page size']] as [string, string][]) : [])];
    current = otherTab;
    setCurrent = setOtherTab;
  } else {
    tabs = [['content', 'Content'], ...(out === 'pdf' || out === 'html' ? ([['style', 'Style']] as [string, string][]) : [])];
    current = otherTab;
    setCurrent = setOtherTab;
  }

  const pageCount = count && count.of === reading ? count.value : null;
  pageCountRef.current = pageCount;
  let body: React.ReactNode = null;
  if (kind === 'pdf') {
    if (pdfTab === 'edit') body = null;
    else if (pageCount === 'failed') body = <p className="pw-de__error" role="alert">Could not load PDF pages.</p>;
    else if (pageCount === null) body = <p className="pw-de__note">Loading pages…</p>;
    else if (pdfTab === 'pages')
      body = (
        <PageGrid
          key={merge.rev}
          pageCount={pageCount}
          edit={edit}
          onChange={patch}
          render={(page, dpi) => renderPage(doc ?? source, page, dpi)}
          adding={canAdd ? { onFiles: (files) => void merge.addFiles(files), merging: merge.merging, heavy: merge.heavy, addedPages: merge.addedPages } : undefined}
        />
      );
    else if (pdfTab === 'split') {
      // The range is one of the document the grid made: the pages it shows, not the file's.
      const pages = editedPageCount(edit, pageCount);
      body = <PdfSplitPanel pageCount={pages} range={rangeWithin(edit.splitRange, pages)} onChange={(r) => patch({ splitRange: r })} />;
    }
    else if (pdfTab === 'compress') body = <PdfCompressPanel quality={edit.imageQuality} onChange={(q) => patch({ imageQuality: q })} />;
    else body = <PdfMetadataPanel metadata={edit.metadata} onChange={(m) => patch({ metadata: m })} />;
  } else if (current === 'preview') {
    body = <DocxPreviewTab source={source} fileName={fileName} />;
  } else if (current === 'content') {
    body =
      text === undefined ? (
        <p className="pw-de__note">Reading the file…</p>
      ) : (
        <textarea className="pw-de__text" aria-label={`Contents of ${fileName}`} value={typed ?? text} spellCheck={false} onChange={(e) => setTyped(e.target.value)} />
      );
  } else if (current === 'pagesize') {
    body = (
      <div className="pw-de__panel">
        <Chips label="Page size" options={PAGE_SIZES} value={edit.pageSize ?? 'a4'} onChange={(v) => patch({ pageSize: v })} />
      </div>
    );
  } else if (kind === 'docx') {
    body = (
      <div className="pw-de__panel">
        <Chips label="Style" options={[['clean', 'Clean'], ['semantic', 'Semantic']]} value={edit.docxStyle ?? 'semantic'} onChange={(v) => patch({ docxStyle: v })} />
        <p className="pw-de__note">Full fidelity preview only in the desktop app.</p>
        {out !== 'txt' && (
          <label className="pw-de__check">
            <input type="checkbox" checked={edit.keepImages ?? true} onChange={(e) => patch({ keepImages: e.target.checked })} />
            Include images in output
          </label>
        )}
      </div>
    );
  } else {
    body = (
      <div className="pw-de__panel">
        <Chips label="Theme" options={(['github', 'minimal', 'print', 'mono'] as const).map((t) => [t, capital(t)])} value={edit.theme ?? 'github'} onChange={(v) => patch({ theme: v })} />
        {out === 'pdf' && (
          <>
            <Chips label="Font family" options={(['serif', 'sans', 'mono'] as const).map((t) => [t, capital(t)])} value={edit.fontFamily ?? 'sans'} onChange={(v) => patch({ fontFamily: v })} />
            <label className="pw-de__slider">
              <span>Font size</span>
              <input type="range" min={10} max={18} step={1} aria-label="Font size" value={edit.fontSize ?? 12} onChange={(e) => patch({ fontSize: Number(e.target.value) })} />
              <output>{edit.fontSize ?? 12} pt</output>
            </label>
            <Chips label="Page size" options={PAGE_SIZES} value={edit.pageSize ?? 'a4'} onChange={(v) => patch({ pageSize: v })} />
          </>
        )}
      </div>
    );
  }

  return (
    <div className="pw-de__backdrop" data-testid="document-editor">
      <div className={clsx('pw-de', kind === 'pdf' && pdfTab === 'edit' && 'is-editing')} role="dialog" aria-modal="true" aria-label="Edit document">
        <header className="pw-de__header">
          <div role="tablist" aria-label="Document editor" className="pw-de__tabs">
            {tabs.map(([id, label]) => (
              <button key={id} type="button" role="tab" aria-selected={current === id} onClick={() => setCurrent(id)}>
                {label}
              </button>
            ))}
          </div>
          <div className="pw-de__title" title={fileName}>
            {fileName}
          </div>
        </header>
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
        {!(kind === 'pdf' && pdfTab === 'edit') && <div className={clsx('pw-de__body', kind === 'pdf' && 'is-pdf')}>{body}</div>}
        {applyError && (
          <p className="pw-de__error" role="alert">
            {applyError}
          </p>
        )}
        <footer className="pw-de__footer">
          <button type="button" disabled={!resettable} onClick={reset}>
            Reset all
          </button>
          <span className="pw-de__spacer" />
          {applyToAllOption && (
            <label className="pw-de__check">
              <input type="checkbox" checked={allChecked} onChange={(e) => setAllChecked(e.target.checked)} />
              Apply to all {applyToAllOption.count} files
            </label>
          )}
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="pw-de__apply" disabled={applying || merge.merging} onClick={() => void apply()}>
            {applying ? 'Applying…' : 'Apply'}
          </button>
        </footer>
      </div>
    </div>
  );
}
