// The document editor's "Edit" tab: the PDF's pages in the viewer, marked up with its tools, signed,
// redacted, and (through the plugins) its text edited. It never writes a file: save() hands back
// the edited bytes.
import { forwardRef, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useReducer, useRef, useState } from 'react';
import { createPluginRegistration, type PluginRegistry } from '@embedpdf/core';
import { EmbedPDF, useDocumentState } from '@embedpdf/core/react';
import type { PdfAnnotationObject, PdfEngine, PdfWidgetAnnoObject } from '@embedpdf/models';
import { PDF_FORM_FIELD_TYPE, PdfAnnotationSubtype, PdfErrorCode } from '@embedpdf/models';
import { DocumentManagerPluginPackage } from '@embedpdf/plugin-document-manager/react';
import { ViewportPluginPackage } from '@embedpdf/plugin-viewport/react';
import { ScrollPluginPackage } from '@embedpdf/plugin-scroll/react';
import { RenderPluginPackage } from '@embedpdf/plugin-render/react';
import { InteractionManagerPluginPackage } from '@embedpdf/plugin-interaction-manager/react';
import { SelectionPluginPackage } from '@embedpdf/plugin-selection/react';
import { HistoryPluginPackage } from '@embedpdf/plugin-history/react';
import { AnnotationPluginPackage, LockModeType, type AnnotationScope } from '@embedpdf/plugin-annotation/react';
import { RedactionPluginPackage } from '@embedpdf/plugin-redaction/react';
import { FormPluginPackage } from '@embedpdf/plugin-form/react';
import { ExportPluginPackage } from '@embedpdf/plugin-export/react';
import { ZoomPluginPackage, ZoomMode } from '@embedpdf/plugin-zoom/react';
import { userDisplayName } from '../../bindings';
import { done, viewerEngine } from './engine';
import { PasswordNeeded, type AnnotatorHost, type AnnotatorPlugin } from './annotatorPlugins';
import { annotatorPlugins } from './plugins';
import { emptyHistory, extendLast, UNCOVERED, fieldChanges, fieldValueOf, inverse, markOpOf, record, recordFill, renamed, sameWidgets, shiftOf, takeRedo, takeUndo, type FieldChange, type FieldEntry, type FieldValue, type History, type MarkOp, type TextEntry } from './history';
import { initialToolState, selectionRows, toolReducer, viewerTool, type Tool } from './tools';
import { AnnotatorToolbar } from './Toolbar';
import type { OwnLayerApi } from './OwnLayer';
import { heldStrokes, type HeldStrokes } from './strokes';
import { uprightStamps, type UprightStamps } from './stamps';
import { watchWrites, type WatchedEngine } from './writes';
import type { UnderAreas } from './redactedText';
import { throughPlainCopy } from './unlocked';
import { loadPdfium } from './text/engine';
import { withFieldAppearances } from './forms/appearances';
import { renderPixels, viewerOf, widgetsOf, type Viewer } from './viewer';
import { useDrawnPages, useTwoFingers } from './pageGestures';
import { useAnnotatorKeys } from './annotatorKeys';
import { useRedactSwatches } from './redactSwatches';
import { useRedactionCovers } from './redactCovers';
import { useTypedFieldShown } from './fieldTyping';
import { AnnotatorPages, type PendingArea } from './AnnotatorPages';
import { coverUncovered, forgetRedactedText, repairDocument, takeOutUnder, written } from './viewerWrites';
import './annotator.css';

export interface PdfAnnotatorHandle {
  /** The edited PDF's bytes, or null when nothing changed. */
  save(): Promise<Uint8Array | null>;
}

export interface PdfAnnotatorProps {
  /** The PDF as an in-memory file. */
  source: Blob;
  onDirtyChange?(dirty: boolean): void;
  /** The password the document opened with, once it has opened with one. */
  onUnlocked?(password: string): void;
}

const START_LIMIT_MS = 30_000;

/** The name marks are signed with, asked once per page load; "" leaves the viewer's own. */
let authorAsked: Promise<string> | null = null;
const markAuthor = () => (authorAsked ??= userDisplayName());
// A PDF that opens without a password is the person's to mark up, as in other editors; the owner's
// restrictions (no changes, no notes, no printing) stay in the copy that is saved.
const VIEWER_CONFIG = { permissions: { enforceDocumentPermissions: false } };
const ENGINE_STUCK = 'The PDF engine did not start. Close the editor and try again; if it keeps happening, please report it from Help.';

type Stage = { kind: 'opening' } | { kind: 'password'; wrong: boolean } | { kind: 'failed'; message: string } | { kind: 'open'; documentId: string };

const messageOf = (err: unknown): string => {
  if (typeof err === 'string') return err;
  if (err && typeof err === 'object' && 'message' in err && typeof (err as { message: unknown }).message === 'string') return (err as { message: string }).message;
  return String(err);
};

const isPasswordError = (reason: unknown) => !!reason && typeof reason === 'object' && (reason as { code?: number }).code === PdfErrorCode.Password;

/**
 * Lets text be selected in a document: with no tool on, and for the text marks. The viewer enables its
 * text-mark tools only for the active document as one loads, and a reopened one loads behind the old;
 * a mode already set up for the document (redaction's, with its areas) is left as it is.
 */
function enableTextSelection(v: Viewer, documentId: string) {
  v.selection.enableForMode('pointerMode', { enableSelection: true, showSelectionRects: true }, documentId);
  for (const tool of v.annotation.getTools()) {
    const mode = tool.interaction.mode ?? tool.id;
    if (tool.interaction.textSelection && !v.selection.isEnabledForMode(mode, documentId))
      v.selection.enableForMode(mode, { enableSelection: true, showSelectionRects: tool.interaction.showSelectionRects ?? false, enableMarquee: false }, documentId);
  }
}

/**
 * Whether a press on the pages is held. The viewer makes a drag's mark as the press ends, on the
 * pages it began on: a document replacing the shown one waits for the release.
 */
function usePressHeld() {
  const state = useRef({ down: false, waiting: [] as (() => void)[] });
  useEffect(() => {
    const s = state.current;
    const up = (e?: Event) => {
      // The window's own blur: an element's, which the capture sees too, ends no press.
      if (!s.down || (e?.type === 'blur' && e.target !== window)) return;
      s.down = false;
      // Once the viewer's own handlers of the release have made the mark.
      window.setTimeout(() => {
        for (const w of s.waiting.splice(0)) w();
      }, 0);
    };
    const events = ['pointerup', 'pointercancel', 'blur'] as const;
    for (const e of events) window.addEventListener(e, up, true);
    return () => {
      for (const e of events) window.removeEventListener(e, up, true);
      up();
    };
  }, []);
  return useMemo(
    () => ({
      press: () => {
        state.current.down = true;
      },
      /** While a press is held, a promise of its release; null when none is. */
      released: () => (state.current.down ? new Promise<void>((r) => state.current.waiting.push(r)) : null),
    }),
    [],
  );
}

/** The viewer's history topic of the document's own fields. */
const FIELD_TOPIC = 'form-fields';

/** Makes one change to a mark again (an undo makes the inverse). */
function applyMarkOp(scope: AnnotationScope, op: MarkOp) {
  if (op.kind === 'create') scope.createAnnotation(op.page, op.object, op.ctx as never);
  else if (op.kind === 'delete') scope.deleteAnnotation(op.page, op.object.id);
  else {
    const to = shiftOf(op);
    if (to) scope.moveAnnotation(op.page, op.id, to, 'absolute');
    else scope.updateAnnotation(op.page, op.id, op.after);
  }
}

/** The viewer's plugins, each set up as the annotator uses it. */
function viewerPlugins(strokes: HeldStrokes, stamps: UprightStamps, author: string) {
  return [
    createPluginRegistration(DocumentManagerPluginPackage, {}),
    createPluginRegistration(ViewportPluginPackage, { viewportGap: 12 }),
    createPluginRegistration(ScrollPluginPackage, {}),
    createPluginRegistration(RenderPluginPackage, {}),
    createPluginRegistration(InteractionManagerPluginPackage, {}),
    createPluginRegistration(SelectionPluginPackage, {}),
    createPluginRegistration(HistoryPluginPackage, {}),
    createPluginRegistration(AnnotationPluginPackage, {
      tools: [
        { id: 'line', interaction: { exclusive: false, isResizable: true } },
        { id: 'lineArrow', interaction: { exclusive: false, isResizable: true } },
        ...strokes.tools,
        stamps.tool,
      ],
      locked: { type: LockModeType.Include, categories: ['form'] },
      // Marks carry the person's own name, as other editors sign them.
      ...(author ? { annotationAuthor: author } : {}),
    }),
    createPluginRegistration(RedactionPluginPackage, { useAnnotationMode: true, drawBlackBoxes: true }),
    createPluginRegistration(FormPluginPackage, {}),
    createPluginRegistration(ExportPluginPackage, {}),
    createPluginRegistration(ZoomPluginPackage, { defaultZoomLevel: ZoomMode.FitWidth }),
  ];
}

export const PdfAnnotator = forwardRef<PdfAnnotatorHandle, PdfAnnotatorProps>(function PdfAnnotator({ source, onDirtyChange, onUnlocked }, ref) {
  const [engine, setEngine] = useState<PdfEngine<Blob> | null>(null);
  const watchRef = useRef<Omit<WatchedEngine, 'engine'>>({ written: new Map(), marksRead: async () => {} });
  const [stage, setStage] = useState<Stage>({ kind: 'opening' });
  const [password, setPassword] = useState<string | undefined>(undefined);
  const bytesRef = useRef<Uint8Array | null>(null);
  /** The bytes as given: each opening (a password tried) starts from them. */
  const givenRef = useRef<Uint8Array | null>(null);
  const viewerRef = useRef<Viewer | null>(null);
  const [viewerReady, setViewerReady] = useState(false);
  const [plugins, setPlugins] = useState<AnnotatorPlugin[] | null>(null);
  const [author, setAuthor] = useState('');
  // One host for the plugins' whole life: it reaches whatever the open view offers at the time.
  const hostRef = useRef<HostImpl>({ documentId: '', password: undefined });
  const host = useMemo(() => stableHost(hostRef, bytesRef, () => viewerRef.current), []);
  const strokes = useMemo(heldStrokes, []);
  const stamps = useMemo(uprightStamps, []);
  const onUnlockedRef = useRef(onUnlocked);
  onUnlockedRef.current = onUnlocked;

  // The engine and the bytes; the start limit covers everything up to both documents being open.
  useEffect(() => {
    let live = true;
    const timer = window.setTimeout(() => live && setStage((s) => (s.kind === 'opening' ? { kind: 'failed', message: ENGINE_STUCK } : s)), START_LIMIT_MS);
    // The page's own PDFium starts beside the viewer's, in its worker: the text engine opens on it, and
    // a form's fields are drawn with it before the viewer opens the form. A failure shows as the text
    // engine opens.
    loadPdfium().catch(() => {});
    Promise.all([viewerEngine(), source.arrayBuffer(), Promise.all(annotatorPlugins.map((make) => make())), markAuthor()]).then(
      ([e, buffer, made, name]) => {
        if (!live) return;
        setAuthor(name);
        givenRef.current = new Uint8Array(buffer);
        bytesRef.current = givenRef.current;
        setPlugins(made);
        const watched = watchWrites(e);
        watchRef.current = watched;
        setEngine(watched.engine);
      },
      (err) => live && setStage({ kind: 'failed', message: messageOf(err) }),
    );
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [source]);

  const registrations = useMemo(() => viewerPlugins(strokes, stamps, author), [strokes, stamps, author]);

  const onInitialized = useCallback(async (registry: PluginRegistry) => {
    viewerRef.current = viewerOf(registry);
    // A new area is told from a covered one by its fill until its cover is sampled.
    viewerRef.current.annotation.setToolDefaults('redact', { color: UNCOVERED } as never);
    setViewerReady(true);
  }, []);

  const openDoc = useCallback(
    async (pass: string | undefined) => {
      const v = viewerRef.current;
      const given = givenRef.current;
      if (!v || !given || !engine || !plugins) return;
      setStage({ kind: 'opening' });
      let documentId: string | null = null;
      try {
        // Both documents open from the same bytes: the form's fields drawn, where it leaves that to its reader.
        const bytes = (await loadPdfium().then((m) => withFieldAppearances(m, given, pass), () => null)) ?? given;
        bytesRef.current = bytes;
        const opened = await done(v.docs.openDocumentBuffer({ buffer: bytes.slice().buffer, name: 'document.pdf', password: pass, autoActivate: true }));
        documentId = opened.documentId;
        await done(opened.task);
        enableTextSelection(v, documentId);
        hostRef.current = { ...hostRef.current, documentId, password: pass, engine };
        for (const p of plugins) await p.open?.(host);
        setPassword(pass);
        setStage({ kind: 'open', documentId });
        if (pass !== undefined) onUnlockedRef.current?.(pass);
      } catch (err) {
        if (documentId) void done(v.docs.closeDocument(documentId)).catch(() => {});
        if (err instanceof PasswordNeeded || isPasswordError(err)) setStage({ kind: 'password', wrong: pass !== undefined });
        else setStage({ kind: 'failed', message: messageOf(err) });
      }
    },
    [engine, plugins, host],
  );

  // Opening starts once the viewer's plugins are up.
  useEffect(() => {
    if (viewerReady && engine && plugins) void openDoc(undefined);
  }, [viewerReady, engine, plugins, openDoc]);

  // Both documents close with the editor; the engine stays for later editors.
  useEffect(
    () => () => {
      for (const p of plugins ?? []) p.close?.();
    },
    [plugins],
  );


  return (
    <div className="pw-annot" data-testid="pdf-annotator">
      {stage.kind === 'failed' ? (
        <div className="pw-annot__failed" role="alert">
          <h3>This PDF could not be opened</h3>
          <p>{stage.message}</p>
        </div>
      ) : stage.kind === 'password' ? (
        <PasswordForm wrong={stage.wrong} onOpen={(p) => void openDoc(p)} />
      ) : null}
      {engine && (
        <EmbedPDF engine={engine} config={VIEWER_CONFIG} plugins={registrations} onInitialized={onInitialized}>
          {() =>
            stage.kind === 'open' && viewerRef.current && plugins ? (
              <AnnotatorView
                ref={ref}
                viewer={viewerRef.current}
                engine={engine}
                documentId={stage.documentId}
                password={password}
                bytesRef={bytesRef}
                plugins={plugins}
                host={host}
                hostRef={hostRef}
                strokes={strokes}
                stamps={stamps}
                watch={watchRef.current}
                onDirtyChange={onDirtyChange}
                onFail={(message) => setStage({ kind: 'failed', message })}
              />
            ) : null
          }
        </EmbedPDF>
      )}
      {stage.kind === 'opening' && (
        <p className="pw-annot__note" role="status">
          Opening document
        </p>
      )}
    </div>
  );
});

export default PdfAnnotator;

function PasswordForm({ wrong, onOpen }: { wrong: boolean; onOpen(password: string): void }) {
  const [value, setValue] = useState('');
  const [shown, setShown] = useState(false);
  return (
    <form
      className="pw-annot__password"
      onSubmit={(e) => {
        e.preventDefault();
        if (value) onOpen(value);
      }}
    >
      <h3>This PDF is password protected</h3>
      <p>Enter the password to open it. It never leaves this device.</p>
      <div className="pw-annot__password-row">
        <input type={shown ? 'text' : 'password'} aria-label="PDF password" value={value} autoFocus onChange={(e) => setValue(e.target.value)} />
        <button type="button" onClick={() => setShown((s) => !s)}>
          {shown ? 'Hide password' : 'Show password'}
        </button>
      </div>
      {wrong && (
        <p className="pw-annot__error" role="alert">
          That password did not work. Try again.
        </p>
      )}
      <button type="submit" disabled={!value}>
        Open
      </button>
    </form>
  );
}

/** What the open view fills in; until then the host's actions do nothing. */
interface HostImpl extends Partial<Omit<AnnotatorHost, 'bytes' | 'documentId' | 'password'>> {
  documentId: string;
  password: string | undefined;
}

function stableHost(impl: React.MutableRefObject<HostImpl>, bytes: React.MutableRefObject<Uint8Array | null>, viewer: () => Viewer | null): AnnotatorHost {
  return {
    get bytes() {
      return bytes.current ?? new Uint8Array();
    },
    get password() {
      return impl.current.password;
    },
    get engine() {
      return impl.current.engine!;
    },
    get documentId() {
      return impl.current.documentId;
    },
    tool: () => impl.current.tool?.() ?? 'edittext',
    setTool: (t) => impl.current.setTool?.(t),
    pushHistory: (e) => impl.current.pushHistory?.(e),
    changed: () => impl.current.changed?.(),
    reopenViewer: async (b) => impl.current.reopenViewer?.(b),
    fail: (m) => impl.current.fail?.(m),
    scrollToPage: (i) => impl.current.scrollToPage?.(i),
    renderPage: (i, s) => renderPixels(viewer()!, impl.current.documentId, i, s),
    pickFromPage: (onPick) => impl.current.pickFromPage?.(onPick),
    updateAnnotation: (i, id, patch) => viewer()?.annotation.forDocument(impl.current.documentId).updateAnnotation(i, id, patch),
    selectMarkAt: (at, client) => {
      const scope = viewer()?.annotation.forDocument(impl.current.documentId);
      const state = scope?.getState();
      if (!scope || !state) return false;
      // The last drawn is the one on top.
      const objects = (state.pages[at.pageIndex] ?? []).map((uid) => state.byUid[uid]?.object).filter((o): o is PdfAnnotationObject => !!o).reverse();
      const holds = (o: PdfAnnotationObject, pad: number) =>
        at.x >= o.rect.origin.x - pad && at.x <= o.rect.origin.x + o.rect.size.width + pad && at.y >= o.rect.origin.y - pad && at.y <= o.rect.origin.y + o.rect.size.height + pad;
      // Only where the viewer draws the mark: the empty inside of an outline is the line's.
      const onMark = document.elementsFromPoint(client.x, client.y).some((el) => el.closest('.pw-annot__marks') && el.closest<HTMLElement>('.pw-annot__page')?.dataset.page === String(at.pageIndex + 1));
      const mark = onMark ? objects.find((o) => o.type !== PdfAnnotationSubtype.LINK && o.type !== PdfAnnotationSubtype.WIDGET && holds(o, 2)) : undefined;
      const chosen = mark ?? objects.find((o) => o.type === PdfAnnotationSubtype.LINK && holds(o, 0));
      if (!chosen) return false;
      scope.selectAnnotation(at.pageIndex, chosen.id);
      return true;
    },
  };
}

interface ViewProps {
  viewer: Viewer;
  engine: PdfEngine<Blob>;
  documentId: string;
  password: string | undefined;
  bytesRef: React.MutableRefObject<Uint8Array | null>;
  plugins: AnnotatorPlugin[];
  host: AnnotatorHost;
  hostRef: React.MutableRefObject<HostImpl>;
  strokes: HeldStrokes;
  stamps: UprightStamps;
  watch: Omit<WatchedEngine, 'engine'>;
  onDirtyChange?(dirty: boolean): void;
  onFail(message: string): void;
}

const AnnotatorView = forwardRef<PdfAnnotatorHandle, ViewProps>(function AnnotatorView(props, ref) {
  const { viewer: v, engine, password, bytesRef, plugins, host, hostRef, strokes, stamps, watch, onDirtyChange, onFail } = props;
  const [documentId, setDocumentId] = useState(props.documentId);
  /**
   * The document whose pages stay shown while the one that replaces it is laid out behind them (a
   * reopening): without it the view showed no page for a moment.
   */
  const [leaving, setLeaving] = useState<string | null>(null);
  const leavingNow = useRef<string | null>(null);
  /** Documents to close once their pages have left the page: the viewer's layers read them while shown. */
  const toClose = useRef<string[]>([]);
  const [tools, dispatch] = useReducer(toolReducer, initialToolState);
  const toolsRef = useRef(tools);
  toolsRef.current = tools;
  const [history, setHistory] = useState<History>(emptyHistory);
  // Undo and redo read the lists here: a change recorded just before them has not re-rendered yet.
  const historyRef = useRef(history);
  const changeHistory = (next: (h: History) => History) => {
    historyRef.current = next(historyRef.current);
    setHistory(historyRef.current);
  };
  /** The marks' changes the viewer has reported since it last recorded one in its history. */
  const reported = useRef<MarkOp[]>([]);
  const [annotationsChanged, setAnnotationsChanged] = useState(false);
  // save() reads this, not the state: a change that lands just before a save has not re-rendered yet.
  const changedNow = useRef(false);
  const [pendingItems, setPendingItems] = useState<Record<number, PendingArea[]>>({});
  const pending = Object.values(pendingItems).flat().length;
  const [eyedropper, setEyedropper] = useState<((hex: string) => void) | null>(null);
  const [selection, setSelection] = useState<PdfAnnotationObject[]>([]);
  const selected = selection.length;
  const [, bump] = useReducer((n: number) => n + 1, 0);
  const ownLayer = useRef<OwnLayerApi>({ covers: new Map() });
  /** Set while the annotator itself moves the viewer's history, so those changes are not recorded again. */
  const replaying = useRef(false);
  /**
   * Set while the annotator changes a mark in answer to one of the person's changes (a cover
   * colour): it joins the entry that made that mark (its id), or the last entry.
   */
  const following = useRef<{ made?: string } | null>(null);
  /** The value of each of the document's own fields, by its widget's id: what a change to it started from. */
  const fieldsNow = useRef(new Map<string, FieldValue>());
  /** The fields' changes the viewer has reported since it last recorded one in its history. */
  const fieldsChanged = useRef<FieldChange[]>([]);
  /** Fields the annotator fills in itself (undo and redo), whose records in the viewer's history are not the person's. */
  const fieldReplays = useRef(0);
  /** The text fields among the document's own ("page/name"): what is typed into one is one step. */
  const textFields = useRef(new Set<string>());
  /** The entry of the text field being typed into, which its next fills join, until it is left. */
  const typing = useRef<FieldEntry | null>(null);
  const docState = useDocumentState(documentId);
  const held = usePressHeld();

  const annotation = useMemo(() => v.annotation.forDocument(documentId), [v, documentId]);
  /** The viewer's document now, ahead of the render that follows its replacement. */
  const shownDoc = useRef(documentId);
  shownDoc.current = documentId;
  const redaction = useMemo(() => v.redaction.forDocument(documentId), [v, documentId]);

  hostRef.current = {
    documentId,
    password,
    engine,
    tool: () => toolsRef.current.tool,
    setTool: (tool) => dispatch({ type: 'tool', tool }),
    pushHistory: (entry: TextEntry) => changeHistory((h) => record(h, entry)),
    changed: () => bump(),
    reopenViewer: async (bytes) => {
      // The document shown now: a reopening just before this one may not have re-rendered yet.
      const old = shownDoc.current;
      // Made the active document only once it is shown: the tools mark the active one, and a mark made
      // in the new one while it loads would be taken for one of its own and dropped.
      const opened = await done(v.docs.openDocumentBuffer({ buffer: bytes.slice().buffer, name: 'document.pdf', password, autoActivate: false }));
      await done(opened.task);
      // The old document stays in use while the new one opens: its marks are taken as late as can be,
      // and marks made while they are carried over follow them, so none made meanwhile is lost.
      let exported = await done(v.annotation.forDocument(old).exportAnnotations());
      const ids = await carryMarks(opened.documentId, exported, widgetsOf(v.annotation.forDocument(old)));
      for (;;) {
        // A drag begun on the old document's pages ends there, and its mark is carried over with the rest.
        // A text mark is made once the engine has read the selected text: a request of the old
        // document's, queued after that one, ends once it is made.
        // Nothing is awaited when no press is held: the new document's first layout is still to come.
        const release = held.released();
        if (release) {
          await release;
          const doc = v.docs.getDocument(old);
          if (doc) await done(engine.getMetadata(doc)).catch(() => {});
        }
        const carried = new Set(exported.map((e) => e.annotation.id));
        const now = await done(v.annotation.forDocument(old).exportAnnotations());
        const made = now.filter((e) => !carried.has(e.annotation.id) && e.annotation.type !== PdfAnnotationSubtype.WIDGET);
        if (!made.length) break;
        const marks = v.annotation.forDocument(opened.documentId);
        replaying.current = true;
        try {
          for (const e of made) marks.createAnnotation(e.annotation.pageIndex, e.annotation, e.ctx as never);
        } finally {
          replaying.current = false;
        }
        exported = now;
      }
      changeHistory((h) => renamed(h, ids));
      // The new document shows at the zoom and scroll position the old one was left at.
      const zoom = v.zoom.forDocument(old).getState().zoomLevel;
      const { scrollLeft, scrollTop } = v.viewport.forDocument(old).getMetrics();
      bytesRef.current = bytes;
      // Its first zoom comes once its viewport is measured, and its pages are scrolled to the top once
      // they are laid out: the old zoom follows the one, the old position both.
      const id = opened.documentId;
      let zoomed = false;
      let laidOut = false;
      const restore = () => {
        if (zoomed && laidOut) v.viewport.forDocument(id).scrollTo({ x: scrollLeft, y: scrollTop, behavior: 'instant' });
      };
      const offZoom = v.zoom.forDocument(id).onZoomChange(() => {
        offZoom();
        zoomed = true;
        v.zoom.forDocument(id).requestZoom(zoom);
        restore();
      });
      const offLayout = v.scroll.onLayoutReady((e) => {
        if (e.documentId !== id) return;
        offLayout();
        laidOut = true;
        // Its pages take the old ones' place in the commit that lays them out, unless a later
        // reopening took its place before it showed.
        if (shownDoc.current === id) {
          if (leavingNow.current) toClose.current.push(leavingNow.current);
          leavingNow.current = null;
          setLeaving(null);
        }
        restore();
      });
      shownDoc.current = id;
      v.docs.setActiveDocument(id);
      // Once its first layout is listened for: enabling a mode updates the document's state.
      enableTextSelection(v, id);
      // The pages on the screen stay until the new ones stand where they stood; a document opened
      // by a reopening just before this one was never shown and goes now.
      if (leavingNow.current && leavingNow.current !== old) toClose.current.push(old);
      else leavingNow.current = old;
      setLeaving(leavingNow.current);
      setDocumentId(id);
    },
    fail: onFail,
    scrollToPage: (pageIndex) => v.scroll.forDocument(shownDoc.current).scrollToPage({ pageNumber: pageIndex + 1 }),
    pickFromPage: (onPick) =>
      setEyedropper(() => (hex: string) => {
        setEyedropper(null);
        onPick(hex);
      }),
  };

  /**
   * Puts the old document's marks into the new one, once the new one's own have loaded: the next
   * reopening (an undo of a text edit) reads them from there. The file's own marks load again with
   * the new document; they give way to the old document's versions (kept, changed or deleted there),
   * so none is doubled. The document's fields stay its own; they take the values filled in there and
   * the places they were moved to, and the history knows them by their new ids.
   */
  const carryMarks = async (id: string, exported: { annotation: PdfAnnotationObject; ctx?: unknown }[], filled: PdfWidgetAnnoObject[]) => {
    await watch.marksRead(id);
    const marks = v.annotation.forDocument(id);
    const isField = (o: PdfAnnotationObject) => o.type === PdfAnnotationSubtype.WIDGET;
    replaying.current = true;
    try {
      const own = Object.values(marks.getState().byUid).filter((t) => !isField(t.object) && t.commitState !== 'deleted');
      for (const t of own) marks.deleteAnnotation(t.object.pageIndex, t.object.id);
    } finally {
      replaying.current = false;
    }
    // A mark made again while its deletion is being written would go with that write.
    await written(marks);
    replaying.current = true;
    try {
      // Made as new marks, so that the redaction tool lists the areas among them.
      for (const e of exported) if (!isField(e.annotation)) marks.createAnnotation(e.annotation.pageIndex, e.annotation, e.ctx as never);
    } finally {
      replaying.current = false;
    }
    // The new document's events are not listened to yet: none of this is recorded.
    const now = widgetsOf(marks);
    const ids = sameWidgets(filled, now);
    for (const w of filled) {
      const twin = now.find((t) => t.id === ids.get(w.id));
      if (!twin) continue;
      if (JSON.stringify(twin.rect) !== JSON.stringify(w.rect)) marks.updateAnnotation(w.pageIndex, twin.id, { rect: w.rect } as never);
      await fillWidget(id, twin, fieldValueOf(w.field));
    }
    return ids;
  };

  /** Fills one of the document's fields with `value`, unless it holds that already. */
  const fillWidget = async (id: string, widget: PdfWidgetAnnoObject, value: FieldValue, replay = false) => {
    if (JSON.stringify(fieldValueOf(widget.field)) === JSON.stringify(value)) return;
    if (replay) fieldReplays.current++;
    try {
      await done(v.form.forDocument(id).setFormFieldValues(widget.pageIndex, widget, { ...widget.field, ...value } as never));
    } catch {
      if (replay) fieldReplays.current--;
    }
  };

  // Annotation events: each change the viewer records in its history is one undo entry, with the
  // changes to marks it reported as it made it.
  useEffect(() => {
    reported.current = [];
    fieldsChanged.current = [];
    const seedFields = () => {
      fieldsNow.current = new Map(widgetsOf(v.annotation.forDocument(documentId)).map((w) => [w.id, fieldValueOf(w.field)]));
    };
    seedFields();
    const offs = [
      v.history.onHistoryChange((e) => {
        if (e.documentId !== documentId) return;
        if (e.topic === FIELD_TOPIC) {
          // A value written again as it was (a field brought up to date) is no change of the person's.
          const changes = fieldChanges(fieldsChanged.current).filter((c) => JSON.stringify(c.before) !== JSON.stringify(c.after));
          fieldsChanged.current = [];
          if (fieldReplays.current > 0) fieldReplays.current--;
          else if (changes.length) {
            const { history: next, entry } = recordFill(historyRef.current, changes, typing.current);
            changeHistory(() => next);
            typing.current = changes.length === 1 && textFields.current.has(`${changes[0].page}/${changes[0].name}`) ? entry : null;
          }
          return;
        }
        if (replaying.current) return;
        const ops = reported.current;
        reported.current = [];
        if (!ops.length) return;
        const join = following.current;
        changeHistory((h) => (join ? extendLast(h, ops, join.made) : record(h, { kind: 'annotation', ops })));
      }),
      v.annotation.onAnnotationEvent((e) => {
        if (e.documentId !== documentId) return;
        if (e.type === 'loaded') return seedFields();
        const op = markOpOf(e);
        if (op && !replaying.current) reported.current.push(op);
        changedNow.current = true;
        setAnnotationsChanged(true);
      }),
      // A filled-in field is a change to save like any mark.
      v.form.onFieldValueChange((e) => {
        if (e.documentId !== documentId) return;
        const after = fieldValueOf(e.widget.field);
        // The viewer tells this once it holds the new value: what it was comes from here.
        const before = fieldsNow.current.get(e.annotationId) ?? after;
        fieldsNow.current.set(e.annotationId, after);
        fieldsChanged.current.push({ page: e.pageIndex, name: e.widget.field.name, before, after });
        if (e.widget.field.type === PDF_FORM_FIELD_TYPE.TEXTFIELD) textFields.current.add(`${e.pageIndex}/${e.widget.field.name}`);
        changedNow.current = true;
        setAnnotationsChanged(true);
      }),
      v.annotation.onStateChange((e) => {
        if (e.documentId !== documentId) return;
        const objects = e.state.selectedUids.map((uid) => e.state.byUid[uid]?.object).filter((o): o is PdfAnnotationObject => !!o);
        setSelection((old) => (old.length === objects.length && old.every((o, i) => o === objects[i]) ? old : objects));
      }),
      v.redaction.onPendingChange((e) => {
        if (e.documentId !== documentId) return;
        setPendingItems(e.pending);
        const items = Object.values(e.pending).flat();
        // The colour picked when the areas came is theirs; a later pick is a change of its own.
        const picked = toolsRef.current.coverPicked;
        // One at a time, and a save waits for them.
        covering.current = covering.current.then(() => coverNewAreas(items, picked)).catch(() => {});
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [v, documentId]); // eslint-disable-line react-hooks/exhaustive-deps

  const { covering, coverNewAreas, coverAll } = useRedactionCovers({ v, documentId, annotation, ownLayer, pendingItems, changeHistory, replaying, following, bump });

  const swatches = useRedactSwatches(v, documentId, tools.tool, docState?.document);

  // A replaced document closes once its pages have gone, the viewer's documents with the editor (the
  // engine stays loaded for later editors).
  useEffect(() => {
    for (const id of toClose.current.splice(0)) if (id !== documentId && id !== leaving) void done(v.docs.closeDocument(id)).catch(() => {});
  }, [v, documentId, leaving]);
  useEffect(
    () => () => {
      for (const id of new Set([...toClose.current.splice(0), leavingNow.current, shownDoc.current])) if (id) void done(v.docs.closeDocument(id)).catch(() => {});
    },
    [v],
  );

  // The viewer follows the tool: its own tool and defaults, redaction, and the form widgets' lock.
  // In the commit, not after it: the viewer's own re-render (the last mark deselected) then lands
  // before the next input, which would otherwise hit the old selection's frame (a press on a mark
  // right after choosing Select was lost).
  const lastTool = useRef<Tool>(tools.tool);
  useLayoutEffect(() => {
    const from = lastTool.current;
    lastTool.current = tools.tool;
    if (from !== tools.tool) {
      for (const p of plugins) if (p.tools.includes(from) && !p.tools.includes(tools.tool)) void p.leaveTool?.(from, tools.tool);
      // The mark the last tool made stays selected as made: a colour or width picked for the next
      // tool would otherwise change it.
      annotation.deselectAnnotation();
    }
    const vt = viewerTool(tools);
    if (vt) {
      v.annotation.setToolDefaults(vt.id, vt.defaults as never);
      if (annotation.getActiveTool()?.id !== vt.id) annotation.setActiveTool(vt.id);
    } else if (tools.tool !== 'redact' && annotation.getActiveTool()) annotation.setActiveTool(null);
    if (tools.tool === 'redact') {
      if (!redaction.isRedactActive()) redaction.enableRedact();
    } else if (redaction.isRedactActive()) redaction.endRedact();
    // While redacting, only the areas can be picked: a press on a highlight or any other mark starts an area there.
    annotation.setLocked(
      tools.tool === 'formfield'
        ? { type: LockModeType.None }
        : tools.tool === 'redact'
          ? { type: LockModeType.Exclude, categories: ['redaction'] }
          : { type: LockModeType.Include, categories: ['form'] },
    );
  }, [tools, annotation, redaction, v, plugins]);

  const busy = plugins.some((p) => p.busy?.());
  const dirty = annotationsChanged || pending > 0 || plugins.some((p) => p.isDirty?.());
  useEffect(() => onDirtyChange?.(dirty), [dirty, onDirtyChange]);

  /** Undo and redo run one at a time, in the order asked; a save waits for them. */
  const stepping = useRef<Promise<void>>(Promise.resolve());
  const step = (take: typeof takeUndo, which: 'undo' | 'redo') => {
    const run = async () => {
      // A key takes the step the person sees last: what was asked before it is recorded first (a
      // stroke held back, a picture being placed, an edit being applied), and text work (leaving the
      // text tool, a text undo) may replace the viewer's document.
      await strokes.settled();
      await stamps.settled();
      await Promise.all(plugins.map((p) => p.idle?.()));
      const taken = take(historyRef.current);
      if (!taken) return;
      typing.current = null;
      const id = shownDoc.current;
      const scope = v.annotation.forDocument(id);
      changeHistory(() => taken.next);
      const entry = taken.entry;
      if (entry.kind === 'annotation') {
        for (const op of which === 'undo' ? inverse(entry.ops) : entry.ops) {
          // A change to a mark whose last change is still being written would be undone by that write;
          // a mark the viewer left in the document (deleted while written) would be made a second time.
          await written(scope);
          await repairDocument(v, engine, watch, id);
          replaying.current = true;
          try {
            applyMarkOp(scope, op);
          } catch {
            /* a mark that has gone stays gone */
          } finally {
            replaying.current = false;
          }
        }
      } else if (entry.kind === 'field') {
        for (const c of which === 'undo' ? [...entry.changes].reverse() : entry.changes) {
          const widget = widgetsOf(scope).find((w) => w.pageIndex === c.page && w.field.name === c.name);
          if (widget) await fillWidget(id, widget, which === 'undo' ? c.before : c.after, true);
        }
      } else await plugins.find((p) => p.id === entry.owner)?.[which]?.(entry);
    };
    // A failed step leaves the ones after it, and the save, to run.
    stepping.current = stepping.current.then(run, run).catch(() => {});
    return stepping.current;
  };
  const undo = () => step(takeUndo, 'undo');
  const redo = () => step(takeRedo, 'redo');

  const deleteSelected = () => {
    const sel = redaction.getSelectedPending();
    if (sel) {
      redaction.removePending(sel.page, sel.id);
      return;
    }
    const chosen = annotation.getSelectedAnnotations();
    if (chosen.length) annotation.deleteAnnotations(chosen.map((t) => ({ pageIndex: t.object.pageIndex, id: t.object.id })));
  };

  const rootRef = useRef<HTMLDivElement>(null);
  const eyedropperRef = useRef(eyedropper);
  eyedropperRef.current = eyedropper;

  const drawn = useDrawnPages(rootRef);

  useTypedFieldShown({ rootRef, v, plugins, shownDoc, typing });

  useAnnotatorKeys({ rootRef, v, documentId, annotation, plugins, toolsRef, eyedropperRef, setEyedropper, dispatch, actions: { undo, redo, deleteSelected } });

  useImperativeHandle(
    ref,
    () => ({
      async save() {
        // Everything asked before the save: strokes held back, covers being sampled, undo and redo,
        // the open text edit and text work (leaving the text tool bakes into a new document).
        for (;;) {
          const asked = [covering.current, stepping.current];
          await strokes.settled();
          await stamps.settled();
          await Promise.all(asked);
          for (const p of plugins) await p.commitOpen?.();
          if (asked[0] === covering.current && asked[1] === stepping.current) break;
        }
        const id = shownDoc.current;
        const marks = v.annotation.forDocument(id);
        const areas = v.redaction.forDocument(id);
        const changed = changedNow.current || areas.getState().pendingCount > 0 || plugins.some((p) => p.isDirty?.());
        if (!changed) return null;
        replaying.current = true;
        let bytes: Uint8Array;
        try {
          await done(marks.commit());
          await written(marks);
          await repairDocument(v, engine, watch, id);
          // Every area left in the document is applied, whether or not the redaction tool lists it.
          let under: UnderAreas | null = null;
          if (Object.values(marks.getState().byUid).some((t) => t.object.type === PdfAnnotationSubtype.REDACT)) {
            coverUncovered(marks, ownLayer.current.covers);
            forgetRedactedText(marks);
            await written(marks);
            under = await takeOutUnder(v, engine, id);
            await done(areas.commitAllPending());
          }
          bytes = new Uint8Array(await done(v.exporter.forDocument(id).saveAsCopy()));
          if (under && (under.fields.length || under.remove.length || under.burn.length)) {
            const { dropRedactedLeftovers } = await import('./redactedFields');
            const fields = under.fields;
            bytes = await throughPlainCopy(bytes, password, (plain) => dropRedactedLeftovers(plain, fields));
          }
        } finally {
          replaying.current = false;
        }
        for (const stage of ['text', 'extras'] as const)
          for (const p of plugins) if (p.saveStep?.stage === stage) bytes = await p.saveStep.apply(bytes, password);
        return bytes;
      },
    }),
    [plugins, v, password, strokes, stamps],
  );

  const pluginTool = plugins.find((p) => p.tools.includes(tools.tool));
  const FieldMenu = plugins.find((p) => p.FieldMenu)?.FieldMenu;

  const onTouch = useTwoFingers(v, documentId, rootRef);

  // A browser selection of the text around the page (from the hint to the buttons below, say) spans
  // the page too: a press there would drag that text instead of drawing. The page's own fields keep theirs.
  const dropStraySelection = (e: React.PointerEvent) => {
    const t = e.target as HTMLElement;
    if (t.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(t.tagName)) return;
    const chosen = window.getSelection();
    if (chosen && !chosen.isCollapsed) chosen.removeAllRanges();
  };

  return (
    <>
      <AnnotatorToolbar
        state={tools}
        dispatch={dispatch}
        canUndo={history.undo.length > 0 && !busy}
        canRedo={history.redo.length > 0 && !busy}
        busy={busy}
        onUndo={() => void undo()}
        onRedo={() => void redo()}
        canDelete={selected > 0 || redaction.getSelectedPending() !== null}
        onDelete={deleteSelected}
        onZoomIn={() => v.zoom.forDocument(documentId).zoomIn()}
        onZoomOut={() => v.zoom.forDocument(documentId).zoomOut()}
        pending={pending}
        redactSwatches={swatches}
        onSignature={(image) => {
          v.annotation.setToolDefaults('stamp', { imageSrc: image?.src, imageSize: image?.size } as never);
          annotation.setActiveTool(null);
          dispatch({ type: 'tool', tool: 'stamp' });
          annotation.setActiveTool('stamp');
        }}
        hasSignature={!!(annotation.getActiveTool()?.defaults as { imageSrc?: string } | undefined)?.imageSrc}
        selectedCount={selected}
        selectionRows={selectionRows(selection)}
        onCoverColour={coverAll}
        onSelectedColour={(colour) => {
          for (const t of annotation.getSelectedAnnotations()) {
            const o = t.object as { color?: string; pageIndex: number; id: string };
            const patch: Record<string, unknown> = { strokeColor: colour };
            if (o.color && o.color !== 'transparent') patch.color = colour;
            annotation.updateAnnotation(o.pageIndex, o.id, patch as never);
          }
        }}
        onSelectedWidth={(width) => {
          for (const t of annotation.getSelectedAnnotations()) {
            const o = t.object as { strokeWidth?: number; pageIndex: number; id: string };
            if (o.strokeWidth !== undefined) annotation.updateAnnotation(o.pageIndex, o.id, { strokeWidth: width } as never);
          }
        }}
        pickFromPage={(onPick) => setEyedropper(onPick ? () => (hex: string) => onPick(hex) : null)}
        eyedropping={eyedropper !== null}
        extraControls={
          <>
            {pluginTool?.Controls && <pluginTool.Controls host={host} tool={tools.tool} />}
            {selection.length > 0 && plugins.map((p) => p.SelectionControls && <p.SelectionControls key={p.id} host={host} selected={selection} />)}
          </>
        }
        fieldMenu={FieldMenu ? <FieldMenu active={tools.tool === 'formfield'} onChoose={() => dispatch({ type: 'tool', tool: 'formfield' })} /> : undefined}
        hint={pluginTool?.hint?.() ?? null}
      />
      <div
        className="pw-annot__pages"
        ref={rootRef}
onPointerDownCapture={(e) => {
          held.press();
          dropStraySelection(e);
        }}
        onTouchStartCapture={onTouch}
        onTouchMoveCapture={onTouch}
        onTouchEndCapture={onTouch}
        onTouchCancelCapture={onTouch}
      >
        <AnnotatorPages v={v} documentId={documentId} leaving={leaving} annotation={annotation} tools={tools} plugins={plugins} host={host} ownLayer={ownLayer} pendingItems={pendingItems} eyedropper={eyedropper} drawn={drawn} />
      </div>
    </>
  );
});
