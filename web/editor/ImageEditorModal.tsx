// The image editor dialog: crop and turn, light and colour, markup, background and frame; it hands back an edit record.
import clsx from 'clsx';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useHoldsScreen } from '../common/screenHolders';
import { useSettings } from '../common/settings';
import { Spinner } from '../common/ui';
import { GRADIENT_PRESETS, gradientSwatchCss, WALLPAPERS, wallpaperSwatch } from './backdrops';
import {
  DEFAULT_FRAME,
  editedSize,
  resizeResult,
  rotatedSize,
  sameFrame,
  type Adjust,
  type ImageEdit,
  type ImageFrame,
  type Mark,
  type Rect,
  type Size,
  type Watermark,
  type WatermarkPosition,
} from './edit';
import { autoEnhance } from './light';
import { remapMarks } from './marks';
import { History } from './history';
import { initialTabFor, readPrefs, type EditorTab } from './editorChoices';
import {
  editedTabs,
  editFromSnapshot,
  resetTab,
  snapshotFromEdit,
  type Snapshot,
} from './editorState';
import { CropPanel, CropStage, useCropZoom, ZoomControls } from './ImageEditorCrop';
import { RenderedCanvas, Slider } from './ImageEditorControls';
import { ImageEditorMarkup, inField, type MarkupTool } from './ImageEditorMarkup';
import { context2d, drawWatermark, measurer, renderBase, renderLayers, type EditSource } from './render';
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

const FRAME_STYLES: { id: string; label: string; frame: ImageFrame | null }[] = [
  { id: 'none', label: 'None', frame: null },
  { id: 'rounded', label: 'Rounded', frame: { padding: 0, background: 'none', radius: 0.03, shadow: 0 } },
  { id: 'card', label: 'Card', frame: DEFAULT_FRAME },
  { id: 'bold', label: 'Bold', frame: { padding: 0.14, background: 'wp:aurora', radius: 0.035, shadow: 0.9 } },
];

const FILL_SWATCHES: [string, string][] = [
  ['#ffffff', 'White'],
  ['#000000', 'Black'],
  ['#f5f5f7', 'Light grey'],
  ['#0a84ff', 'Blue'],
  ['#e44234', 'Red'],
];
const BACKDROP_COLOURS: [string, string][] = [
  ['#ffffff', 'White'],
  ['#f5f5f7', 'Light grey'],
  ['#1d1d1f', 'Black'],
];
const POSITIONS: [WatermarkPosition, string][] = [
  ['tl', 'Top left'],
  ['tc', 'Top'],
  ['tr', 'Top right'],
  ['ml', 'Left'],
  ['mc', 'Centre'],
  ['mr', 'Right'],
  ['bl', 'Bottom left'],
  ['bc', 'Bottom'],
  ['br', 'Bottom right'],
];
const PREVIEW_EDGE = 1600;

const signed = (v: number) => (v > 0 ? `+${v}` : `${v}`);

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

function Swatch({ color, label, selected, css, onPick }: { color: string; label: string; selected: boolean; css?: string; onPick(): void }) {
  return <button type="button" role="radio" aria-checked={selected} aria-label={label} title={label} className="pw-ie__swatch" style={{ background: css ?? color }} onClick={onPick} />;
}

/** The watermark alone on a see-through canvas laid over the preview: a key typed into its text redraws only this. */
function WatermarkLayer({ watermark, size, style }: { watermark: Watermark | undefined; size: Size; style: React.CSSProperties }) {
  const ref = useRef<HTMLCanvasElement>(null);
  const key = JSON.stringify(watermark ?? null);
  useLayoutEffect(() => {
    const c = ref.current;
    if (!c) return;
    if (c.width !== size.w || c.height !== size.h) {
      c.width = size.w;
      c.height = size.h;
    }
    const ctx = context2d(c);
    ctx.clearRect(0, 0, c.width, c.height);
    if (watermark) drawWatermark(ctx, watermark, c.width, c.height);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, size.w, size.h]);
  return <canvas ref={ref} data-testid="image-editor-watermark" aria-hidden className="pw-ie__watermark" style={style} />;
}

/** The preview in the markup tab's stage, below its tool rows: fitted to the stage, not to the whole viewport. */
function MarkupPreview({ render, watermark }: { render: () => HTMLCanvasElement | OffscreenCanvas | null; watermark: Watermark | undefined }) {
  const ref = useRef<HTMLDivElement>(null);
  const [box, setBox] = useState<Size | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setBox({ w: el.clientWidth, h: el.clientHeight }));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  return (
    <div ref={ref} className="pw-markup__stage">
      {box && <Preview render={render} watermark={watermark} maxScale={2} viewport={box} label="Edited picture" />}
    </div>
  );
}

/** The edited picture fitted to the viewport, at most `maxScale` times its size; the watermark lies over it. */
function Preview({ render, watermark, maxScale, viewport, label }: { render: () => HTMLCanvasElement | OffscreenCanvas | null; watermark: Watermark | undefined; maxScale: number; viewport: Size; label: string }) {
  const [dims, setDims] = useState<Size | null>(null);
  const k = dims ? Math.min((viewport.w - 32) / dims.w, (viewport.h - 32) / dims.h, maxScale) : 1;
  const shown: React.CSSProperties = dims ? { width: dims.w * k, height: dims.h * k } : { visibility: 'hidden' };
  return (
    <div className="pw-ie__preview-wrap" style={shown}>
      <RenderedCanvas render={render} testId="image-editor-preview" label={label} className="pw-ie__preview pw-checker" onSize={setDims} style={shown} />
      {/* At the size it shows: drawn with its shadow at the preview's full size, each key took longer than a key's gap. */}
      {dims && <WatermarkLayer watermark={watermark} size={{ w: Math.round(dims.w * k * devicePixelRatio), h: Math.round(dims.h * k * devicePixelRatio) }} style={shown} />}
    </div>
  );
}

const blocksEnter = (t: EventTarget | null) =>
  t instanceof HTMLElement && (inField(t) || t.tagName === 'BUTTON' || t.getAttribute('role') === 'listbox' || !!t.closest('[role=listbox]'));

export function ImageEditorModal(props: ImageEditorModalProps) {
  const { fileName, imageUrl, initialEdit, cutoutUrl, cutoutBusy, cutoutError, onRequestCutout, cutoutPicture, applyToAll, applyLabel = 'Apply', shortcutLetter, extraActions, onApply, onClose } = props;
  useHoldsScreen();
  const start = useMemo(() => initialTabFor(props.initialTab), [props.initialTab]);
  const [tab, setTab] = useState<EditorTab>(start.tab);
  const { image: picture, failed } = useLoadedImage(imageUrl);
  const { image: cutout } = useLoadedImage(cutoutUrl);
  const size: Size | null = picture ? { w: props.size?.width ?? picture.naturalWidth, h: props.size?.height ?? picture.naturalHeight } : null;
  const history = useRef<History<Snapshot> | null>(null);
  const [, setVersion] = useState(0);
  const bump = () => setVersion((v) => v + 1);
  if (size && !history.current) history.current = new History(snapshotFromEdit(initialEdit, size, start.circle));
  const snap = history.current?.current ?? null;
  const [allChecked, setAllChecked] = useState(applyToAll?.defaultChecked ?? false);
  const [tool, setTool] = useState<MarkupTool>(start.markupTool ?? 'arrow');
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [backdropError, setBackdropError] = useState<string | null>(null);
  const [backdrops, setBackdrops] = useState<Map<string, CanvasImageSource>>(() => new Map());
  const storedPrefs = useSettings((s) => s.markupPrefs);
  const prefs = useMemo(() => readPrefs(storedPrefs), [storedPrefs]);
  const viewportRef = useRef<HTMLDivElement>(null);
  const [viewport, setViewport] = useState<Size>({ w: 800, h: 600 });
  const pressedOnBackdrop = useRef(false);
  const measureText = useMemo(() => {
    const ctx = document.createElement('canvas').getContext('2d');
    return ctx ? measurer(ctx) : undefined;
  }, []);

  useLayoutEffect(() => {
    const el = viewportRef.current;
    if (!el) return;
    const update = () => setViewport({ w: el.clientWidth || 800, h: el.clientHeight || 600 });
    update();
    const ro = new ResizeObserver(update);
    ro.observe(el);
    return () => ro.disconnect();
  }, [tab, picture]);

  const commit = useCallback((next: Snapshot, key?: string, join?: boolean) => {
    history.current?.commit(next, key, join);
    bump();
  }, []);
  const change = (patch: Partial<Snapshot>, key?: string) => snap && commit({ ...snap, ...patch }, key);

  // An edit that opens with the background removed wants its cut-out at once.
  const askedAtOpen = useRef(false);
  useEffect(() => {
    if (askedAtOpen.current || !history.current) return;
    askedAtOpen.current = true;
    if (history.current.current.removeBg && !cutoutUrl && !cutoutBusy) onRequestCutout?.();
  });

  // A failed cut-out switches the toggle off again.
  useEffect(() => {
    const h = history.current;
    if (cutoutError && h?.current.removeBg) commit({ ...h.current, removeBg: false });
  }, [cutoutError, commit]);

  const source: EditSource | null = picture && size ? { image: snap?.removeBg && cutout ? cutout : picture, width: size.w, height: size.h } : null;
  const edit: ImageEdit = snap && size ? editFromSnapshot(snap, size) : {};
  const edited = snap && size ? editedTabs(snap, size) : null;
  const outSize = size ? resizeResult(editedSize(edit, size.w, size.h), edit.resize) ?? editedSize(edit, size.w, size.h) : null;
  const images = backdrops;

  const apply = () => {
    if (!snap || !size) return;
    onApply(editFromSnapshot(snap, size), applyToAll ? allChecked : false);
  };
  const undo = () => history.current?.undo() && bump();
  const redo = () => history.current?.redo() && bump();

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      const mod = e.ctrlKey || e.metaKey;
      const k = e.key.toLowerCase();
      if (mod && shortcutLetter && k === shortcutLetter.toLowerCase() && !e.shiftKey && !inField(e.target)) {
        e.preventDefault();
        apply();
      } else if (mod && (k === 'z' || k === 'y') && !inField(e.target)) {
        e.preventDefault();
        if (k === 'y' || e.shiftKey) redo();
        else undo();
      } else if (e.key === 'Escape' && !inField(e.target)) {
        e.preventDefault();
        onClose();
      } else if (e.key === 'Enter' && !mod && !blocksEnter(e.target)) {
        e.preventDefault();
        apply();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  // ---- renders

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

  const markupBase = tab === 'markup' ? previewBase : null;

  function runAutoEnhance() {
    if (!source || !snap || !size) return;
    const plain = editFromSnapshot({ ...snap, adjust: {}, marks: [] }, size);
    const small = renderBase(source, plain, 400);
    const ctx = context2d(small);
    const data = ctx.getImageData(0, 0, small.width, small.height);
    const adjust = autoEnhance(data.data, small.width, small.height, snap.adjust);
    small.width = 0;
    change({ adjust });
  }

  // ---- frame and backdrop

  const frameNow = (): ImageFrame => snap?.frame ?? DEFAULT_FRAME;
  const setFrame = (patch: Partial<ImageFrame>, key?: string) => change({ frame: { ...frameNow(), ...patch } }, key);

  function chooseOwnBackdrop(file: File | undefined) {
    if (!file) return;
    const url = URL.createObjectURL(file);
    const img = new Image();
    img.onload = () => {
      setBackdropError(null);
      setBackdrops((m) => new Map(m).set(url, img));
      setFrame({ background: `img:${url}` });
    };
    img.onerror = () => {
      URL.revokeObjectURL(url);
      setBackdropError('That picture could not be opened as a backdrop.');
    };
    img.src = url;
  }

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

  const tabLabel = (t: { id: EditorTab; label: string }) => (edited?.[t.id] ? `${t.label}, edited` : t.label);

  return (
    <div
      className="pw-ie__backdrop"
      data-testid="image-editor"
      onPointerDown={(e) => (pressedOnBackdrop.current = e.target === e.currentTarget)}
      onPointerUp={(e) => {
        if (pressedOnBackdrop.current && e.target === e.currentTarget) onClose();
        pressedOnBackdrop.current = false;
      }}
    >
      <div className="pw-ie" role="dialog" aria-modal="true" aria-label="Edit image">
        <header className="pw-ie__header">
          <div role="tablist" aria-label="Image editor" className="pw-ie__tabs">
            {TABS.map((t) => (
              <button key={t.id} type="button" role="tab" aria-selected={tab === t.id} aria-label={tabLabel(t)} onClick={() => setTab(t.id)}>
                {t.label}
                {edited?.[t.id] && <span className="pw-ie__dot" aria-hidden />}
              </button>
            ))}
          </div>
          <div className="pw-ie__title" title={fileName}>
            Edit image
          </div>
          <div className="pw-ie__history">
            <button type="button" onClick={undo} disabled={!history.current?.canUndo} title="Undo (Ctrl+Z)">
              Undo
            </button>
            <button type="button" onClick={redo} disabled={!history.current?.canRedo} title="Redo (Shift+Ctrl+Z)">
              Redo
            </button>
            <button type="button" onClick={onClose}>
              Close
            </button>
          </div>
        </header>

        <div className="pw-ie__body">
          <div className="pw-ie__main">
            <div
              ref={viewportRef}
              className={clsx('pw-ie__stage pw-editor-stage', tab === 'crop' && 'is-crop')}
              {...zoom.stageHandlers(tab === 'crop')}
            >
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
                    onPicture={(url, img) => setBackdrops((m) => new Map(m).set(url, img))}
                    cutoutPicture={cutoutPicture}
                  >
                    {tool === 'watermark' ? <MarkupPreview render={fullRender} watermark={watermark} /> : undefined}
                  </ImageEditorMarkup>
                </div>
              ) : (
                <Preview render={fullRender} watermark={watermark} maxScale={2} viewport={viewport} label="Edited picture" />
              )}
            </div>

            {snap && size && tab !== 'markup' && (
              <aside className="pw-ie__panel" aria-label={`${TABS.find((t) => t.id === tab)!.label} settings`}>
                {tab === 'crop' && (
                  <CropPanel snap={snap} size={size} base={base} outSize={outSize} lock={lock} onLock={setLock} measureText={measureText} commit={commit} change={change} />
                )}
                {tab === 'adjust' && <AdjustPanel adjust={snap.adjust} onAutoEnhance={runAutoEnhance} onChange={(a, key) => change({ adjust: a }, key)} />}
                {tab === 'background' && (
                  <BackgroundPanel
                    snap={snap}
                    busy={!!cutoutBusy}
                    error={cutoutError ?? null}
                    live={!!onRequestCutout}
                    backdropError={backdropError}
                    onRemoveBg={(on) => {
                      change({ removeBg: on });
                      if (on && !cutoutUrl && !cutoutBusy) onRequestCutout?.();
                    }}
                    onFill={(fill) => change({ fill })}
                    onFrame={(frame) => change({ frame: frame ?? undefined })}
                    onFramePatch={setFrame}
                    onOwnPicture={chooseOwnBackdrop}
                  />
                )}
              </aside>
            )}
            {snap && size && tab === 'markup' && tool === 'watermark' && (
              <aside className="pw-ie__panel" aria-label="Watermark settings">
                <WatermarkPanel watermark={snap.watermark} onChange={(w, key) => change({ watermark: w }, key)} />
              </aside>
            )}
          </div>
        </div>

        <footer className="pw-ie__footer">
          {tab === 'crop' ? (
            <ZoomControls zoom={zoom} />
          ) : (
            <span className="pw-ie__size" data-testid="output-size">
              {outSize ? `${outSize.w} × ${outSize.h} px` : ''}
            </span>
          )}
          <button
            type="button"
            onClick={() => {
              if (!snap || !size) return;
              commit(resetTab(snap, tab, size));
              if (tab === 'crop') zoom.reset();
            }}
          >
            Reset
          </button>
          <span className="pw-ie__spacer" />
          {applyToAll && (
            <label className="pw-ie__check">
              <input type="checkbox" checked={allChecked} onChange={(e) => setAllChecked(e.target.checked)} aria-label="Apply to all" />
              Apply to all {applyToAll.count} files
            </label>
          )}
          {extraActions?.(edit)}
          <button type="button" className="pw-ie__apply" disabled={!size} onClick={apply}>
            {applyLabel}
          </button>
        </footer>
      </div>
    </div>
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

function AdjustSlider({ label, k, adjust, disabled, onChange }: { label: string; k: 'brightness' | 'contrast' | 'saturation' | 'warmth'; adjust: Adjust; disabled?: boolean; onChange(a: Adjust, key: string): void }) {
  return <Slider label={label} min={-100} max={100} reset={0} disabled={disabled} value={adjust[k] ?? 0} format={signed} onChange={(v) => onChange({ ...adjust, [k]: v }, k)} />;
}

/** The adjust tab's panel: light, colour and their reset. */
function AdjustPanel({ adjust, onAutoEnhance, onChange }: { adjust: Adjust; onAutoEnhance(): void; onChange(a: Adjust, key?: string): void }) {
  return (
    <>
      <fieldset>
        <legend>Light</legend>
        <button type="button" onClick={onAutoEnhance}>
          Auto enhance
        </button>
        <AdjustSlider label="Brightness" k="brightness" adjust={adjust} onChange={onChange} />
        <AdjustSlider label="Contrast" k="contrast" adjust={adjust} onChange={onChange} />
      </fieldset>
      <fieldset>
        <legend>Colour</legend>
        <AdjustSlider label="Saturation" k="saturation" disabled={adjust.mono} adjust={adjust} onChange={onChange} />
        <AdjustSlider label="Warmth" k="warmth" adjust={adjust} onChange={onChange} />
        <label className="pw-ie__check">
          <input type="checkbox" checked={!!adjust.mono} onChange={(e) => onChange({ ...adjust, mono: e.target.checked || undefined })} />
          Black and white
        </label>
      </fieldset>
      <button type="button" onClick={() => onChange({})}>
        Reset light and colour
      </button>
    </>
  );
}

function WatermarkPanel({ watermark, onChange }: { watermark: Watermark; onChange(w: Watermark, key?: string): void }) {
  const set = (patch: Partial<Watermark>, key?: string) => onChange({ ...watermark, ...patch }, key);
  return (
    <>
      <fieldset>
        <legend>Text</legend>
        <input type="text" aria-label="Watermark text" placeholder="© Your name" maxLength={120} value={watermark.text} onChange={(e) => set({ text: e.target.value }, 'wm-text')} />
        <button type="button" onClick={() => set({ text: '' })} disabled={!watermark.text}>
          Remove watermark
        </button>
      </fieldset>
      <fieldset>
        <legend>Position</legend>
        <div role="radiogroup" aria-label="Watermark position" className="pw-ie__grid">
          {POSITIONS.map(([id, label]) => (
            <button key={id} type="button" role="radio" aria-checked={watermark.position === id} aria-label={label} title={label} className={`is-${id}`} onClick={() => set({ position: id })}>
              <span aria-hidden />
            </button>
          ))}
        </div>
        <label className="pw-ie__check">
          <input type="checkbox" role="switch" aria-label="Tile" checked={watermark.position === 'tile'} onChange={(e) => set({ position: e.target.checked ? 'tile' : 'br' })} />
          Tile <span className="pw-ie__hint">Repeat it across the picture.</span>
        </label>
      </fieldset>
      <fieldset>
        <legend>Look</legend>
        <Slider label="Size" min={10} max={120} reset={35} value={Math.round(watermark.size * 1000)} onChange={(v) => set({ size: v / 1000 }, 'wm-size')} />
        <Slider label="Opacity" min={5} max={100} reset={60} value={Math.round(watermark.opacity * 100)} format={(v) => `${v} %`} onChange={(v) => set({ opacity: v / 100 }, 'wm-opacity')} />
        <div role="radiogroup" aria-label="Watermark colour" className="pw-ie__row">
          <Swatch color="#ffffff" label="White" selected={watermark.color === '#ffffff'} onPick={() => set({ color: '#ffffff' })} />
          <Swatch color="#000000" label="Black" selected={watermark.color === '#000000'} onPick={() => set({ color: '#000000' })} />
          <input type="color" aria-label="Any colour" value={/^#[0-9a-f]{6}$/i.test(watermark.color) ? watermark.color : '#ffffff'} onChange={(e) => set({ color: e.target.value }, 'wm-color')} />
        </div>
      </fieldset>
    </>
  );
}

interface BackgroundPanelProps {
  snap: Snapshot;
  busy: boolean;
  error: string | null;
  live: boolean;
  backdropError: string | null;
  onRemoveBg(on: boolean): void;
  onFill(fill: string | undefined): void;
  onFrame(frame: ImageFrame | null): void;
  onFramePatch(patch: Partial<ImageFrame>, key?: string): void;
  onOwnPicture(file: File | undefined): void;
}

function BackgroundPanel({ snap, busy, error, live, backdropError, onRemoveBg, onFill, onFrame, onFramePatch, onOwnPicture }: BackgroundPanelProps) {
  const frame = snap.frame;
  const bg = frame?.background;
  const showFill = snap.removeBg || snap.aspect === 'circle' || !!snap.fill;
  return (
    <>
      <fieldset>
        <legend>Subject</legend>
        <label className="pw-ie__check">
          <input type="checkbox" role="switch" checked={snap.removeBg} onChange={(e) => onRemoveBg(e.target.checked)} aria-busy={busy} />
          Remove background
          {busy && <Spinner label="Removing the background" />}
        </label>
        {error && <p className="pw-ie__error" role="alert">{error}</p>}
        {snap.removeBg && !live && <p className="pw-ie__hint">The background comes out when you convert.</p>}
      </fieldset>
      {showFill && (
        <fieldset>
          <legend>Fill the see-through parts</legend>
          <div role="radiogroup" aria-label="Fill the see-through parts" className="pw-ie__row">
            {FILL_SWATCHES.map(([c, label]) => (
              <Swatch key={c} color={c} label={label} selected={snap.fill === c} onPick={() => onFill(c)} />
            ))}
            <Swatch color="transparent" label="None, see-through" selected={!snap.fill} css="repeating-conic-gradient(#ccc 0 25%, #fff 0 50%) 0 0 / 8px 8px" onPick={() => onFill(undefined)} />
            <input type="color" aria-label="Any fill colour" value={snap.fill && /^#[0-9a-f]{6}$/i.test(snap.fill) ? snap.fill : '#ffffff'} onChange={(e) => onFill(e.target.value)} />
          </div>
        </fieldset>
      )}
      <fieldset>
        <legend>Frame</legend>
        <div role="radiogroup" aria-label="Frame style" className="pw-ie__choices">
          {FRAME_STYLES.map((s) => (
            <button key={s.id} type="button" role="radio" aria-checked={s.frame === null ? !frame : !!frame && sameFrame(frame, s.frame)} onClick={() => onFrame(s.frame)}>
              {s.label}
            </button>
          ))}
        </div>
      </fieldset>
      <fieldset>
        <legend>Backdrop</legend>
        <div role="radiogroup" aria-label="Wallpapers" className="pw-ie__wallpapers">
          {WALLPAPERS.map((w) => (
            <button key={w.id} type="button" role="radio" aria-checked={bg === `wp:${w.id}`} aria-label={w.label} title={w.label} className="pw-ie__wallpaper" onClick={() => onFramePatch({ background: `wp:${w.id}` })}>
              <img src={wallpaperSwatch(w.id)} alt="" width={80} height={55} />
            </button>
          ))}
        </div>
        <label className="pw-ie__own">
          <span>Your own picture, such as a desktop wallpaper</span>
          <input type="file" accept="image/*,.heic,.heif" aria-label="Use your own picture as the backdrop" onChange={(e) => onOwnPicture(e.target.files?.[0])} />
          <span className="pw-ie__own-button" aria-hidden>
            Choose a picture…
          </span>
        </label>
        {backdropError && <p className="pw-ie__error" role="alert">{backdropError}</p>}
        <div role="radiogroup" aria-label="Backdrop colour" className="pw-ie__row">
          {BACKDROP_COLOURS.map(([c, label]) => (
            <Swatch key={c} color={c} label={label} selected={bg === c} onPick={() => onFramePatch({ background: c })} />
          ))}
          {GRADIENT_PRESETS.map((g) => (
            <Swatch key={g.id} color={g.id} label={g.label} css={gradientSwatchCss(g.id)} selected={bg === g.id} onPick={() => onFramePatch({ background: g.id })} />
          ))}
          <Swatch color="none" label="None" css="repeating-conic-gradient(#ccc 0 25%, #fff 0 50%) 0 0 / 8px 8px" selected={bg === 'none'} onPick={() => onFramePatch({ background: 'none' })} />
          <input type="color" aria-label="Any backdrop colour" value={bg && /^#[0-9a-f]{6}$/i.test(bg) ? bg : '#ffffff'} onChange={(e) => onFramePatch({ background: e.target.value }, 'backdrop-colour')} />
        </div>
      </fieldset>
      <fieldset>
        <legend>Shape</legend>
        <Slider label="Padding" min={0} max={25} reset={8} value={Math.round((frame?.padding ?? DEFAULT_FRAME.padding) * 100)} format={(v) => `${v} %`} onChange={(v) => onFramePatch({ padding: v / 100 }, 'padding')} />
        <Slider label="Corners" min={0} max={100} reset={25} value={Math.round((frame?.radius ?? DEFAULT_FRAME.radius) * 1000)} onChange={(v) => onFramePatch({ radius: v / 1000 }, 'corners')} />
        <Slider label="Shadow" min={0} max={100} reset={50} disabled={(frame?.padding ?? DEFAULT_FRAME.padding) === 0} value={Math.round((frame?.shadow ?? DEFAULT_FRAME.shadow) * 100)} format={(v) => `${v} %`} onChange={(v) => onFramePatch({ shadow: v / 100 }, 'shadow')} />
      </fieldset>
    </>
  );
}
