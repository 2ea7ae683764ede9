// The image editor dialog: crop and turn, light and colour, markup, background and frame; it hands back an edit record.
import clsx from 'clsx';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from 'react';
import { useHoldsScreen } from '../common/screenHolders';
import { useSettings } from '../common/settings';
import { isTypingTarget } from '../common/shortcuts';
import { Spinner } from '../common/ui';
import { DEFAULT_FRAME, editedSize, resizeResult, rotatedSize, type Adjust, type ImageEdit, type ImageFrame, type Mark, type Rect, type Size } from './edit';
import { autoEnhance } from './light';
import { remapMarks } from './marks';
import { History } from './history';
import { initialTabFor, readPrefs, type EditorTab } from './editorChoices';
import { editedTabs, editFromSnapshot, resetTab, snapshotFromEdit, type Snapshot } from './editorState';
import { DialogBackdrop } from './EditorFrame';
import { CropPanel, CropStage, useCropZoom, ZoomControls, type CropPanelProps, type CropZoom } from './ImageEditorCrop';
import { useBoxSize } from './ImageEditorControls';
import { ImageEditorMarkup, type MarkupTool } from './ImageEditorMarkup';
import { AdjustPanel, BackgroundPanel, WatermarkPanel, type BackgroundPanelProps } from './ImageEditorPanels';
import { MarkupPreview, Preview } from './ImageEditorPreview';
import { context2d, measurer, renderBase, renderLayers, type EditSource } from './render';
import { useFocusInside, useWindowKeys } from './windowKeys';
import './imageEditor.css';

export interface ImageEditorModalProps {
  fileName: string;
  imageUrl: string;
  initialEdit: ImageEdit;
  /** A tool name ("crop", "frame", "blur" …) or none. */
  initialTab?: string | null;
  size?: { width: number; height: number };
  cutoutUrl?: string | null;
  cutoutBusy?: boolean;
  cutoutError?: string | null;
  onRequestCutout?: () => void;
  /** Cuts the subject out of a picture placed as a mark. */
  cutoutPicture?: (picture: Blob) => Promise<Blob>;
  applyToAll?: { count: number; defaultChecked: boolean };
  applyLabel?: string;
  shortcutLetter?: string;
  extraActions?: (edit: ImageEdit) => ReactNode;
  onApply(edit: ImageEdit, applyToAll: boolean): void;
  onClose(): void;
}

const TABS: { id: EditorTab; label: string }[] = [
  { id: 'crop', label: 'Crop' },
  { id: 'adjust', label: 'Adjust' },
  { id: 'markup', label: 'Markup' },
  { id: 'background', label: 'Background' },
];

const PREVIEW_EDGE = 1600;

function useLoadedImage(url: string | null | undefined): { image: HTMLImageElement | null; failed: boolean } {
  const [state, setState] = useState<{ url: string | null; image: HTMLImageElement | null; failed: boolean }>({ url: null, image: null, failed: false });
  useEffect(() => {
    if (!url) return;
    let live = true;
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => live && setState({ url, image: img, failed: false });
    img.onerror = () => live && setState({ url, image: null, failed: true });
    img.src = url;
    return () => {
      live = false;
    };
  }, [url]);
  return state.url === url ? state : { image: null, failed: false };
}

/** The edit's undo history, started once the picture's size is known. */
function useEditHistory(initialEdit: ImageEdit, size: Size | null, circle: boolean | undefined) {
  const history = useRef<History<Snapshot> | null>(null);
  const [, setVersion] = useState(0);
  const bump = () => setVersion((v) => v + 1);
  if (size && !history.current) history.current = new History(snapshotFromEdit(initialEdit, size, circle));
  const commit = useCallback((next: Snapshot, key?: string, join?: boolean) => {
    history.current?.commit(next, key, join);
    bump();
  }, []);
  const undo = () => history.current?.undo() && bump();
  const redo = () => history.current?.redo() && bump();
  return { history, snap: history.current?.current ?? null, commit, undo, redo };
}

/** An edit that opens with the background removed wants its cut-out at once; a failed cut-out switches the toggle off again. */
function useCutoutRequests(history: RefObject<History<Snapshot> | null>, commit: (next: Snapshot) => void, { cutoutUrl, cutoutBusy, cutoutError, onRequestCutout }: ImageEditorModalProps) {
  const askedAtOpen = useRef(false);
  useEffect(() => {
    if (askedAtOpen.current || !history.current) return;
    askedAtOpen.current = true;
    if (history.current.current.removeBg && !cutoutUrl && !cutoutBusy) onRequestCutout?.();
  });

  useEffect(() => {
    const h = history.current;
    if (cutoutError && h?.current.removeBg) commit({ ...h.current, removeBg: false });
  }, [cutoutError, commit, history]);
}

/** Backdrops and picture marks loaded as images, by URL, and the user's own backdrop picture. */
function useLoadedBackdrops() {
  const [backdropError, setBackdropError] = useState<string | null>(null);
  const [images, setImages] = useState<Map<string, CanvasImageSource>>(() => new Map());
  const addImage = (url: string, img: CanvasImageSource) => setImages((m) => new Map(m).set(url, img));
  function chooseOwn(file: File | undefined, onLoaded: (url: string) => void) {
    if (!file) return;
    const url = URL.createObjectURL(file);
    const img = new Image();
    img.onload = () => {
      setBackdropError(null);
      addImage(url, img);
      onLoaded(url);
    };
    img.onerror = () => {
      URL.revokeObjectURL(url);
      setBackdropError('That picture could not be opened as a backdrop.');
    };
    img.src = url;
  }
  return { images, addImage, backdropError, chooseOwn };
}

/** The renders the tabs show: the whole turned frame for cropping, and the edited picture under its watermark. */
function useEditRenders(tab: EditorTab, source: EditSource | null, snap: Snapshot | null, size: Size | null, edit: ImageEdit, images: Map<string, CanvasImageSource>) {
  const cropBase = useCallback(() => {
    if (!source || !snap || !size) return null;
    const whole = editFromSnapshot({ ...snap, crop: { x: 0, y: 0, w: 100, h: 100 }, adjust: snap.adjust, marks: [] }, size);
    const frame = rotatedSize(size.w, size.h, snap.rotate);
    const cropPx: Rect = { x: (snap.crop.x * frame.w) / 100, y: (snap.crop.y * frame.h) / 100, w: (snap.crop.w * frame.w) / 100, h: (snap.crop.h * frame.h) / 100 };
    const base = renderBase(source, whole, 1800);
    const marks = remapMarks(snap.marks, cropPx, { x: 0, y: 0, w: frame.w, h: frame.h });
    const out = renderLayers(base, { layers: { marks, fill: snap.fill } }, { skipFrame: true });
    base.width = 0;
    return out as HTMLCanvasElement;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [source?.image, JSON.stringify([snap?.rotate, snap?.flipH, snap?.flipV, snap?.straighten, snap?.adjust, snap?.marks, snap?.fill, snap?.crop])]);

  // The picture turned, cropped and lit, drawn again only when those change: drawing it from a large photo takes
  // long enough that keys typed into a watermark, one draw each, piled up behind it (and a click overtook them).
  const previewBase = useMemo(() => {
    if (tab === 'crop' || !source || !size) return null;
    return renderBase(source, edit, PREVIEW_EDGE);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tab === 'crop', source?.image, JSON.stringify([edit.cropX, edit.cropY, edit.cropW, edit.cropH, edit.rotate, edit.flipH, edit.flipV, edit.layers?.straighten, edit.layers?.adjust, edit.layers?.frame?.padding])]);

  // Everything but the watermark, which renderLayers draws last over the whole result: the preview lays it over.
  const watermark = edit.layers?.watermark;
  const underWatermarkKey = JSON.stringify({ ...edit, layers: { ...edit.layers, watermark: undefined } });
  const fullRender = useCallback(() => {
    if (!previewBase) return null;
    return renderLayers(previewBase, JSON.parse(underWatermarkKey) as ImageEdit, { images }) as HTMLCanvasElement;
  }, [previewBase, underWatermarkKey, images]);

  return { cropBase, fullRender, watermark, markupBase: tab === 'markup' ? previewBase : null };
}

/** Light and colour worked out from a small render of the picture as it is turned and cropped, before any light. */
function autoEnhancedAdjust(source: EditSource, snap: Snapshot, size: Size): Adjust {
  const plain = editFromSnapshot({ ...snap, adjust: {}, marks: [] }, size);
  const small = renderBase(source, plain, 400);
  const ctx = context2d(small);
  const data = ctx.getImageData(0, 0, small.width, small.height);
  const adjust = autoEnhance(data.data, small.width, small.height, snap.adjust);
  small.width = 0;
  return adjust;
}

const blocksEnter = (t: EventTarget | null) =>
  t instanceof HTMLElement && (isTypingTarget(t) || t.tagName === 'BUTTON' || t.getAttribute('role') === 'listbox' || !!t.closest('[role=listbox]'));

/**
 * The dialog's keys: its shortcut letter and Enter apply, Ctrl+Z and Ctrl+Y undo and redo, Escape closes. A field
 * behind the dialog is not typed in: a tool that opens it as the file is staged leaves the focus in the format
 * search, and Escape there closed nothing.
 */
function useImageEditorKeys(dialog: RefObject<HTMLElement | null>, { shortcutLetter, apply, undo, redo, onClose }: { shortcutLetter?: string; apply(): void; undo(): void; redo(): void; onClose(): void }) {
  useFocusInside(dialog);
  useWindowKeys((e) => {
    if (e.defaultPrevented) return;
    const target = e.target instanceof Node && dialog.current?.contains(e.target) ? e.target : null;
    const mod = e.ctrlKey || e.metaKey;
    const k = e.key.toLowerCase();
    if (mod && shortcutLetter && k === shortcutLetter.toLowerCase() && !e.shiftKey && !isTypingTarget(target)) {
      e.preventDefault();
      apply();
    } else if (mod && (k === 'z' || k === 'y') && !isTypingTarget(target)) {
      e.preventDefault();
      if (k === 'y' || e.shiftKey) redo();
      else undo();
    } else if (e.key === 'Escape' && !isTypingTarget(target)) {
      e.preventDefault();
      onClose();
    } else if (e.key === 'Enter' && !mod && !blocksEnter(target)) {
      e.preventDefault();
      apply();
    }
  });
}

export function ImageEditorModal(props: ImageEditorModalProps) {
  const { fileName, imageUrl, initialEdit, cutoutUrl, cutoutBusy, cutoutError, onRequestCutout, cutoutPicture, applyToAll, applyLabel = 'Apply', shortcutLetter, extraActions, onApply, onClose } = props;
  useHoldsScreen();
  const start = useMemo(() => initialTabFor(props.initialTab), [props.initialTab]);
  const [tab, setTab] = useState<EditorTab>(start.tab);
  const { image: picture, failed } = useLoadedImage(imageUrl);
  const { image: cutout } = useLoadedImage(cutoutUrl);
  const size: Size | null = picture ? { w: props.size?.width ?? picture.naturalWidth, h: props.size?.height ?? picture.naturalHeight } : null;
  const { history, snap, commit, undo, redo } = useEditHistory(initialEdit, size, start.circle);
  const [allChecked, setAllChecked] = useState(applyToAll?.defaultChecked ?? false);
  const [tool, setTool] = useState<MarkupTool>(start.markupTool ?? 'arrow');
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const { images, addImage, backdropError, chooseOwn } = useLoadedBackdrops();
  const storedPrefs = useSettings((s) => s.markupPrefs);
  const prefs = useMemo(() => readPrefs(storedPrefs), [storedPrefs]);
  const dialogRef = useRef<HTMLDivElement>(null);
  const viewportRef = useRef<HTMLDivElement>(null);
  const viewport = useBoxSize(viewportRef, [tab, picture]);
  const measureText = useMemo(() => {
    const ctx = document.createElement('canvas').getContext('2d');
    return ctx ? measurer(ctx) : undefined;
  }, []);

  const change = (patch: Partial<Snapshot>, key?: string) => snap && commit({ ...snap, ...patch }, key);

  useCutoutRequests(history, commit, props);

  const source: EditSource | null = picture && size ? { image: snap?.removeBg && cutout ? cutout : picture, width: size.w, height: size.h } : null;
  const edit: ImageEdit = snap && size ? editFromSnapshot(snap, size) : {};
  const outSize = size ? resizeResult(editedSize(edit, size.w, size.h), edit.resize) ?? editedSize(edit, size.w, size.h) : null;

  const apply = () => {
    if (!snap || !size) return;
    onApply(editFromSnapshot(snap, size), applyToAll ? allChecked : false);
  };
  useImageEditorKeys(dialogRef, { shortcutLetter, apply, undo, redo, onClose });

  const { cropBase, fullRender, watermark, markupBase } = useEditRenders(tab, source, snap, size, edit, images);
  const setFrame = (patch: Partial<ImageFrame>, key?: string) => change({ frame: { ...(snap?.frame ?? DEFAULT_FRAME), ...patch } }, key);
  const frameSize = size && snap ? rotatedSize(size.w, size.h, snap.rotate) : null;
  const zoom = useCropZoom(viewportRef, frameSize, viewport);
  const base = size ? editedSize(edit, size.w, size.h) : null;
  // Kept across the tabs, as the size it sets is.
  const [lock, setLock] = useState(true);

  if (failed) {
    return (
      <Shell fileName={fileName} onClose={onClose}>
        <div className="pw-ie__failed" role="alert">
          This image could not be opened for editing.
        </div>
      </Shell>
    );
  }

  return (
    <DialogBackdrop className="pw-ie__backdrop" testId="image-editor" onClose={onClose}>
      <div ref={dialogRef} className="pw-ie" role="dialog" aria-modal="true" aria-label="Edit image" tabIndex={-1}>
        <EditorHeader tab={tab} onTab={setTab} edited={snap && size ? editedTabs(snap, size) : null} fileName={fileName} canUndo={!!history.current?.canUndo} canRedo={!!history.current?.canRedo} onUndo={undo} onRedo={redo} onClose={onClose} />

        <div className="pw-ie__body">
          <div className="pw-ie__main">
            <div ref={viewportRef} className={clsx('pw-ie__stage pw-editor-stage', tab === 'crop' && 'is-crop')} {...zoom.stageHandlers(tab === 'crop')}>
              {!source || !snap || !size ? (
                <Spinner label="Loading the picture" />
              ) : tab === 'crop' && frameSize ? (
                <CropStage snap={snap} size={size} frameSize={frameSize} zoom={zoom.value} render={cropBase} commit={commit} />
              ) : tab === 'markup' && markupBase ? (
                <div className="pw-ie__markup">
                  <ImageEditorMarkup
                    base={markupBase}
                    edit={edit}
                    marks={snap.marks}
                    tool={tool}
                    onTool={setTool}
                    prefs={prefs}
                    selectedId={selectedId}
                    onSelect={setSelectedId}
                    onCommit={(marks: Mark[], key?: string, join?: boolean) => commit({ ...history.current!.current, marks }, key, join)}
                    images={images}
                    onPicture={addImage}
                    cutoutPicture={cutoutPicture}
                  >
                    {tool === 'watermark' ? <MarkupPreview render={fullRender} watermark={watermark} /> : undefined}
                  </ImageEditorMarkup>
                </div>
              ) : (
                <Preview render={fullRender} watermark={watermark} maxScale={2} viewport={viewport} label="Edited picture" />
              )}
            </div>

            {snap && size && (
              <TabSettings
                tab={tab}
                tool={tool}
                snap={snap}
                change={change}
                crop={{ size, base, outSize, lock, onLock: setLock, measureText, commit }}
                onAutoEnhance={() => source && change({ adjust: autoEnhancedAdjust(source, snap, size) })}
                background={{
                  busy: !!cutoutBusy,
                  error: cutoutError ?? null,
                  live: !!onRequestCutout,
                  backdropError,
                  onRemoveBg: (on) => {
                    change({ removeBg: on });
                    if (on && !cutoutUrl && !cutoutBusy) onRequestCutout?.();
                  },
                  onFill: (fill) => change({ fill }),
                  onFrame: (frame) => change({ frame: frame ?? undefined }),
                  onFramePatch: setFrame,
                  onOwnPicture: (file) => chooseOwn(file, (url) => setFrame({ background: `img:${url}` })),
                }}
              />
            )}
          </div>
        </div>

        <ImageEditorFooter
          tab={tab}
          zoom={zoom}
          outSize={outSize}
          onReset={() => {
            if (!snap || !size) return;
            commit(resetTab(snap, tab, size));
            if (tab === 'crop') zoom.reset();
          }}
          applyToAll={applyToAll && { count: applyToAll.count, checked: allChecked, onChecked: setAllChecked }}
          extra={extraActions?.(edit)}
          applyLabel={applyLabel}
          canApply={!!size}
          onApply={apply}
        />
      </div>
    </DialogBackdrop>
  );
}

function Shell({ fileName, onClose, children }: { fileName: string; onClose(): void; children: ReactNode }) {
  return (
    <div className="pw-ie__backdrop" data-testid="image-editor">
      <div className="pw-ie" role="dialog" aria-modal="true" aria-label="Edit image">
        <header className="pw-ie__header">
          <div className="pw-ie__title" title={fileName}>
            Edit image
          </div>
          <button type="button" onClick={onClose}>
            Close
          </button>
        </header>
        <div className="pw-ie__body">{children}</div>
      </div>
    </div>
  );
}

/** The tabs, each marked where it has changed the picture, the title, and undo, redo and close. */
function EditorHeader(props: { tab: EditorTab; onTab(t: EditorTab): void; edited: Record<EditorTab, boolean> | null; fileName: string; canUndo: boolean; canRedo: boolean; onUndo(): void; onRedo(): void; onClose(): void }) {
  const { tab, onTab, edited, fileName, canUndo, canRedo, onUndo, onRedo, onClose } = props;
  const tabLabel = (t: { id: EditorTab; label: string }) => (edited?.[t.id] ? `${t.label}, edited` : t.label);
  return (
    <header className="pw-ie__header">
      <div role="tablist" aria-label="Image editor" className="pw-ie__tabs">
        {TABS.map((t) => (
          <button key={t.id} type="button" role="tab" aria-selected={tab === t.id} aria-label={tabLabel(t)} onClick={() => onTab(t.id)}>
            {t.label}
            {edited?.[t.id] && <span className="pw-ie__dot" aria-hidden />}
          </button>
        ))}
      </div>
      <div className="pw-ie__title" title={fileName}>
        Edit image
      </div>
      <div className="pw-ie__history">
        <button type="button" onClick={onUndo} disabled={!canUndo} title="Undo (Ctrl+Z)">
          Undo
        </button>
        <button type="button" onClick={onRedo} disabled={!canRedo} title="Redo (Shift+Ctrl+Z)">
          Redo
        </button>
        <button type="button" onClick={onClose}>
          Close
        </button>
      </div>
    </header>
  );
}

interface TabSettingsProps {
  tab: EditorTab;
  tool: MarkupTool;
  snap: Snapshot;
  change(patch: Partial<Snapshot>, key?: string): void;
  crop: Omit<CropPanelProps, 'snap' | 'change'>;
  onAutoEnhance(): void;
  background: Omit<BackgroundPanelProps, 'snap'>;
}

/** The open tab's settings beside the picture; on the markup tab, the watermark's while that tool is on. */
function TabSettings({ tab, tool, snap, change, crop, onAutoEnhance, background }: TabSettingsProps) {
  if (tab === 'markup') {
    if (tool !== 'watermark') return null;
    return (
      <aside className="pw-ie__panel" aria-label="Watermark settings">
        <WatermarkPanel watermark={snap.watermark} onChange={(w, key) => change({ watermark: w }, key)} />
      </aside>
    );
  }
  return (
    <aside className="pw-ie__panel" aria-label={`${TABS.find((t) => t.id === tab)!.label} settings`}>
      {tab === 'crop' && <CropPanel snap={snap} change={change} {...crop} />}
      {tab === 'adjust' && <AdjustPanel adjust={snap.adjust} onAutoEnhance={onAutoEnhance} onChange={(a, key) => change({ adjust: a }, key)} />}
      {tab === 'background' && <BackgroundPanel snap={snap} {...background} />}
    </aside>
  );
}

interface FooterProps {
  tab: EditorTab;
  zoom: CropZoom;
  outSize: Size | null;
  onReset(): void;
  applyToAll?: { count: number; checked: boolean; onChecked(checked: boolean): void };
  extra: ReactNode;
  applyLabel: string;
  canApply: boolean;
  onApply(): void;
}

/** The crop tab's zoom or the output size, Reset of the tab, "Apply to all" where several files share the edit, and Apply. */
function ImageEditorFooter({ tab, zoom, outSize, onReset, applyToAll, extra, applyLabel, canApply, onApply }: FooterProps) {
  return (
    <footer className="pw-ie__footer">
      {tab === 'crop' ? (
        <ZoomControls zoom={zoom} />
      ) : (
        <span className="pw-ie__size" data-testid="output-size">
          {outSize ? `${outSize.w} × ${outSize.h} px` : ''}
        </span>
      )}
      <button type="button" onClick={onReset}>
        Reset
      </button>
      <span className="pw-ie__spacer" />
      {applyToAll && (
        <label className="pw-ie__check">
          <input type="checkbox" checked={applyToAll.checked} onChange={(e) => applyToAll.onChecked(e.target.checked)} aria-label="Apply to all" />
          Apply to all {applyToAll.count} files
        </label>
      )}
      {extra}
      <button type="button" className="pw-ie__apply" disabled={!canApply} onClick={onApply}>
        {applyLabel}
      </button>
    </footer>
  );
}
