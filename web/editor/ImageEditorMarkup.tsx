// The image editor's Markup tab: the tools, the mark options, pictures, "Blur faces" and the annotation canvas.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { markupPrefsStorage } from '../common/settings';
import { isTypingTarget } from '../common/shortcuts';
import { Spinner } from '../common/ui';
import { detectFaces } from '../faces/model';
import { decodablePicture } from '../previews/sources';
import { randomId, type ArrowHead, type ImageEdit, type Mark } from './edit';
import { markSizeFor, sizePercentOf, type MarkupPrefs } from './editorChoices';
import { blurredText, faceBlurMarks, FACE_DETECTION_FAILED } from './faceBlur';
import { MarkupCanvas, TOOLS, type Tool } from './MarkupCanvas';
import type { Canvas } from './render';
import { useWindowKeys } from './windowKeys';

export type MarkupTool = Tool | 'watermark';

export const MARK_COLORS = [
  ['#111111', 'Black'],
  ['#E44234', 'Red'],
  ['#1D6FE0', 'Blue'],
  ['#12855B', 'Green'],
  ['#E5A200', 'Yellow'],
  ['#FFFFFF', 'White'],
] as const;
export const HIGHLIGHT_COLORS = [
  ['#FFCD45', 'Yellow'],
  ['#8BE58B', 'Green'],
  ['#7FD2FF', 'Blue'],
  ['#FF9FC4', 'Pink'],
  ['#D2A8FF', 'Purple'],
  ['#FFB27F', 'Orange'],
] as const;
const EXTRA_NAMES: Record<string, string> = { '#000000': 'Black', '#1d1d1f': 'Black', '#0a84ff': 'Blue', '#f5f5f7': 'Light grey' };

export function colorName(color: string): string {
  const hit = [...MARK_COLORS, ...HIGHLIGHT_COLORS].find(([c]) => c.toLowerCase() === color.toLowerCase());
  return hit ? hit[1] : EXTRA_NAMES[color.toLowerCase()] ?? color.toUpperCase();
}

const ARROW_STYLES: { id: ArrowHead; label: string }[] = [
  { id: 'bold', label: 'Bold arrow' },
  { id: 'line', label: 'Line arrow' },
  { id: 'double', label: 'Double arrow' },
];

const MAIN_TOOLS = TOOLS.filter((t) => t.id !== 'oval' && t.id !== 'line');
const MORE_SHAPES = TOOLS.filter((t) => t.id === 'oval' || t.id === 'line');
const TOOL_KEYS: [string, MarkupTool][] = [...TOOLS.map((t) => [t.key.toLowerCase(), t.id] as [string, MarkupTool]), ['w', 'watermark'], ['i', 'picker']];

/** A mark at a new size percent, for the kinds that have a size. */
function resized(m: Mark, percent: number): Mark | null {
  if ('size' in m) return { ...m, size: markSizeFor(m.kind, percent) };
  if ('width' in m) return { ...m, width: markSizeFor(m.kind, percent) };
  return null;
}

/** The selected mark as a change of the mark options leaves it, or null where the change is not its own. */
function withOptions(selected: Mark, patch: Partial<MarkupPrefs>): Mark | null {
  let changed: Mark | null = null;
  if (patch.color && 'color' in selected && selected.kind !== 'highlight') changed = { ...selected, color: patch.color } as Mark;
  if (patch.highlightColor && selected.kind === 'highlight') changed = { ...selected, color: patch.highlightColor };
  if (patch.size !== undefined) changed = resized(selected, patch.size);
  if (patch.strength !== undefined && 'strength' in selected) changed = { ...selected, strength: patch.strength };
  if (patch.arrowHead && selected.kind === 'arrow') {
    const { head: _old, ...rest } = selected;
    changed = patch.arrowHead === 'bold' ? rest : { ...rest, head: patch.arrowHead };
  }
  return changed;
}

function loadPicture(blob: Blob): Promise<{ url: string; image: HTMLImageElement }> {
  const url = URL.createObjectURL(blob);
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve({ url, image });
    image.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error('not a picture'));
    };
    image.src = url;
  });
}

export interface ImageEditorMarkupProps {
  /** The picture with its geometry and light applied. */
  base: Canvas;
  edit: ImageEdit;
  marks: Mark[];
  tool: MarkupTool;
  onTool(t: MarkupTool): void;
  prefs: MarkupPrefs;
  selectedId: string | null;
  onSelect(id: string | null): void;
  onCommit(marks: Mark[], key?: string, join?: boolean): void;
  /** Loaded pictures of picture marks, by URL. */
  images: Map<string, CanvasImageSource>;
  onPicture(url: string, image: CanvasImageSource): void;
  /** Cuts the subject out of a placed picture; absent where no cut-out can be made. */
  cutoutPicture?: (picture: Blob) => Promise<Blob>;
  /** The canvas, or another view while the watermark tool is on. */
  children?: React.ReactNode;
}

/** A short note at the foot of the tab, gone after a while; `alive` says whether the tab is still shown. */
function useToast() {
  const [toast, setToast] = useState<string | null>(null);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (toastTimer.current) clearTimeout(toastTimer.current);
    };
  }, []);
  const showToast = (text: string) => {
    if (!alive.current) return;
    setToast(text);
    if (toastTimer.current) clearTimeout(toastTimer.current);
    toastTimer.current = setTimeout(() => setToast(null), 2400);
  };
  return { toast, showToast, alive };
}

type Current = RefObject<{ marks: Mark[]; base: Canvas }>;

/**
 * The work that takes a while: placing a picture, cutting out its subject, finding faces to blur. Each joins the
 * marks as they are when it ends, so marks drawn meanwhile stay.
 */
function useMarkWork(props: ImageEditorMarkupProps, current: Current, selected: Mark | null, { showToast, alive }: ReturnType<typeof useToast>) {
  const { base, prefs, onSelect, onCommit, onPicture, cutoutPicture } = props;
  const [findingFaces, setFindingFaces] = useState(false);
  const [cuttingOut, setCuttingOut] = useState(false);

  async function addPicture(picture: File) {
    try {
      const { url, image } = await loadPicture(await decodablePicture(picture, picture.name));
      if (!alive.current) return URL.revokeObjectURL(url);
      onPicture(url, image);
      const W = base.width;
      const H = base.height;
      const aspect = image.naturalWidth / Math.max(1, image.naturalHeight);
      const w = Math.min(image.naturalWidth, 0.4 * W, 0.6 * H * aspect);
      const h = w / aspect;
      const mark: Mark = { id: randomId(), kind: 'image', src: url, x: (W - w) / 2 / W, y: (H - h) / 2 / H, w: w / W, h: h / H };
      onCommit([...current.current.marks, mark]);
      onSelect(mark.id);
    } catch {
      showToast('That picture could not be opened.');
    }
  }

  async function cutOutSelected() {
    if (!selected || selected.kind !== 'image' || !cutoutPicture || cuttingOut) return;
    const id = selected.id;
    setCuttingOut(true);
    try {
      const cut = await cutoutPicture(await (await fetch(selected.src)).blob());
      const { url, image } = await loadPicture(cut);
      if (!alive.current) return;
      onPicture(url, image);
      onCommit(current.current.marks.map((m) => (m.id === id && m.kind === 'image' ? { ...m, src: url } : m)));
    } catch (err) {
      showToast(typeof err === 'string' && err ? err : err instanceof Error && err.message ? err.message : 'The background could not be removed.');
    } finally {
      if (alive.current) setCuttingOut(false);
    }
  }

  async function blurFaces() {
    const picture = base;
    if (findingFaces) return;
    setFindingFaces(true);
    try {
      const faces = await detectFaces(picture);
      // Boxes found on a picture since cropped or turned would land in the wrong place.
      if (!alive.current || current.current.base !== picture) return;
      const added = faceBlurMarks(
        faces.map((f) => f.points),
        prefs.strength,
      );
      // Marks drawn while the model ran stay: the boxes join the current marks.
      if (added.length) onCommit([...current.current.marks, ...added]);
      showToast(blurredText(added.length));
    } catch {
      showToast(FACE_DETECTION_FAILED);
    } finally {
      if (alive.current) setFindingFaces(false);
    }
  }

  // A pasted picture becomes a mark; the converter's own paste (staging files) must not see it.
  useEffect(() => {
    const onPaste = (e: ClipboardEvent) => {
      if (isTypingTarget(e.target)) return;
      const file = Array.from(e.clipboardData?.files ?? []).find((f) => f.type.startsWith('image/'));
      if (!file) return;
      e.preventDefault();
      e.stopPropagation();
      void addPicture(file);
    };
    window.addEventListener('paste', onPaste, true);
    return () => window.removeEventListener('paste', onPaste, true);
  });

  return { addPicture, cutOutSelected, cuttingOut, blurFaces, findingFaces };
}

/**
 * Delete removes the selected mark, Escape steps back (see `onEscape`, true where it did something) and a tool's
 * letter picks it. Runs before the dialog's own keys, which leave alone what this handled.
 */
function useMarkupKeys(keys: { selected: boolean; onDelete(): void; onEscape(): boolean; onTool(t: MarkupTool): void }) {
  useWindowKeys(
    (e) => {
      if (e.defaultPrevented || isTypingTarget(e.target) || e.ctrlKey || e.metaKey || e.altKey) return;
      if (e.key === 'Delete' || e.key === 'Backspace') {
        if (!keys.selected) return;
        e.preventDefault();
        keys.onDelete();
        return;
      }
      if (e.key === 'Escape') {
        if (keys.onEscape()) e.preventDefault();
        return;
      }
      if (e.key.length !== 1) return;
      const hit = TOOL_KEYS.find(([k]) => k === e.key.toLowerCase());
      if (hit) {
        e.preventDefault();
        keys.onTool(hit[1]);
      }
    },
    { capture: true },
  );
}

export function ImageEditorMarkup(props: ImageEditorMarkupProps) {
  const { base, edit, marks, tool, onTool, prefs, selectedId, onSelect, onCommit, images, cutoutPicture } = props;
  const [colorsOpen, setColorsOpen] = useState(false);
  const [shapesOpen, setShapesOpen] = useState(false);
  const lastDrawTool = useRef<MarkupTool>(tool === 'picker' ? 'arrow' : tool);
  const current = useRef({ marks, base });
  current.current = { marks, base };
  const toasts = useToast();
  const selected = marks.find((m) => m.id === selectedId) ?? null;
  const work = useMarkWork(props, current, selected, toasts);

  const chooseTool = (t: MarkupTool) => {
    if (t !== 'picker') lastDrawTool.current = t;
    setShapesOpen(false);
    onTool(t);
  };

  function setPrefs(patch: Partial<MarkupPrefs>) {
    markupPrefsStorage.save({ ...prefs, ...patch });
    const changed = selected && withOptions(selected, patch);
    if (!selected || !changed) return;
    const key = patch.size !== undefined || patch.strength !== undefined ? 'opt:' + selected.id : undefined;
    onCommit(marks.map((m) => (m.id === selected.id ? changed : m)), key);
  }

  const forHighlight = () => (selected ? selected.kind === 'highlight' : lastDrawTool.current === 'highlight');
  async function picked(hex: string) {
    setPrefs(forHighlight() ? { highlightColor: hex } : { color: hex });
    chooseTool(lastDrawTool.current);
    try {
      await navigator.clipboard.writeText(hex);
      toasts.showToast('Copied ' + hex);
    } catch {
      toasts.showToast(hex);
    }
  }

  function deleteSelected() {
    if (!selected) return;
    onCommit(marks.filter((m) => m.id !== selected.id));
    onSelect(null);
  }

  useMarkupKeys({
    selected: !!selected,
    onDelete: deleteSelected,
    onEscape: () => {
      if (colorsOpen) {
        setColorsOpen(false);
        return true;
      }
      if (selectedId) onSelect(null);
      if (shapesOpen) setShapesOpen(false);
      if (tool === 'picker') chooseTool(lastDrawTool.current);
      return !!selectedId || shapesOpen || tool === 'picker';
    },
    onTool: chooseTool,
  });

  const drawing = tool !== 'select' && tool !== 'watermark';
  const pictureSelected = selected?.kind === 'image';
  const optionKind = selected?.kind ?? (tool === 'picker' ? lastDrawTool.current : tool);

  return (
    <>
      <div className="pw-markup__toolbar" role="toolbar" aria-label="Markup tools">
        <ToolButtons tool={tool} shapesOpen={shapesOpen} onShapesOpen={setShapesOpen} onTool={chooseTool} />
        <PictureAndFaceButtons work={work} />
        {!pictureSelected && (selected !== null || drawing) && (
          <MarkOptions
            kind={optionKind}
            selected={selected}
            prefs={prefs}
            picking={tool === 'picker'}
            colorsOpen={colorsOpen}
            onColorsOpen={setColorsOpen}
            onPrefs={setPrefs}
            onPick={() => {
              setColorsOpen(false);
              chooseTool('picker');
            }}
          />
        )}
        {pictureSelected && cutoutPicture && (
          <div role="group" aria-label="Picture options" className="pw-markup__options">
            <button type="button" onClick={() => void work.cutOutSelected()} disabled={work.cuttingOut} aria-busy={work.cuttingOut}>
              {work.cuttingOut && <Spinner label="Removing the background" />}
              Remove background
            </button>
          </div>
        )}
        {selected && (
          <button type="button" aria-label="Delete selected" title="Delete (⌫)" onClick={deleteSelected}>
            Delete
          </button>
        )}
      </div>
      {props.children ?? (
        <MarkupCanvas
          base={base}
          edit={edit}
          marks={marks}
          tool={tool === 'watermark' ? 'select' : tool}
          prefs={prefs}
          selectedId={selectedId}
          onSelect={onSelect}
          onCommit={onCommit}
          onPick={(hex) => void picked(hex)}
          images={images}
        />
      )}
      {toasts.toast && (
        <div className="pw-markup__toast" role="status">
          {toasts.toast}
        </div>
      )}
    </>
  );
}

/** Adding a picture as a mark, and blurring the faces found in the picture. */
function PictureAndFaceButtons({ work }: { work: ReturnType<typeof useMarkWork> }) {
  const fileRef = useRef<HTMLInputElement>(null);
  return (
    <>
      <button type="button" onClick={() => fileRef.current?.click()} title="Add a picture, or paste one with Ctrl+V">
        Add a picture
      </button>
      <input
        ref={fileRef}
        type="file"
        hidden
        accept="image/*,.heic,.heif"
        aria-label="Add a picture, or paste one with Ctrl+V"
        onChange={(e) => {
          const f = e.target.files?.[0];
          e.target.value = '';
          if (f) void work.addPicture(f);
        }}
      />
      <button type="button" onClick={() => void work.blurFaces()} disabled={work.findingFaces} aria-busy={work.findingFaces}>
        {work.findingFaces && <Spinner label="Finding faces" />}
        Blur faces
      </button>
    </>
  );
}

/** The tools, the watermark and the menu of more shapes. */
function ToolButtons({ tool, shapesOpen, onShapesOpen, onTool }: { tool: MarkupTool; shapesOpen: boolean; onShapesOpen(open: boolean | ((open: boolean) => boolean)): void; onTool(t: MarkupTool): void }) {
  return (
    <>
      {MAIN_TOOLS.map((t) => (
        <button key={t.id} type="button" aria-pressed={tool === t.id} title={`${t.label} (${t.key})`} onClick={() => onTool(t.id)}>
          {t.label}
        </button>
      ))}
      <button type="button" aria-pressed={tool === 'watermark'} title="Watermark (W)" onClick={() => onTool('watermark')}>
        Watermark
      </button>
      <span className="pw-markup__menuwrap">
        <button type="button" aria-haspopup="menu" aria-expanded={shapesOpen} aria-pressed={tool === 'oval' || tool === 'line'} onClick={() => onShapesOpen((o) => !o)}>
          More shapes
        </button>
        {shapesOpen && (
          <div role="menu" aria-label="More shapes" className="pw-markup__menu">
            {MORE_SHAPES.map((t) => (
              <button key={t.id} type="button" role="menuitemradio" aria-checked={tool === t.id} onClick={() => onTool(t.id)}>
                {t.label} <kbd>{t.key}</kbd>
              </button>
            ))}
          </div>
        )}
      </span>
    </>
  );
}

interface MarkOptionsProps {
  /** The kind of the selected mark, or of the mark the tool draws. */
  kind: Mark['kind'] | MarkupTool;
  selected: Mark | null;
  prefs: MarkupPrefs;
  picking: boolean;
  colorsOpen: boolean;
  onColorsOpen(open: boolean | ((open: boolean) => boolean)): void;
  onPrefs(patch: Partial<MarkupPrefs>): void;
  onPick(): void;
}

/** The colour, size or strength, and arrow style of the selected mark or of the next one drawn. */
function MarkOptions({ kind, selected, prefs, picking, colorsOpen, onColorsOpen, onPrefs, onPick }: MarkOptionsProps) {
  const obscure = kind === 'blur' || kind === 'pixelate';
  const highlight = kind === 'highlight';
  const palette = highlight ? HIGHLIGHT_COLORS : MARK_COLORS;
  const currentColor = highlight ? prefs.highlightColor : prefs.color;
  const shownSize = selected ? Math.round(sizePercentOf(selected) ?? prefs.size) : prefs.size;
  const shownStrength = selected && 'strength' in selected ? selected.strength : prefs.strength;
  const shownHead: ArrowHead = selected?.kind === 'arrow' ? selected.head ?? 'bold' : prefs.arrowHead;
  return (
    <div role="group" aria-label="Mark options" className="pw-markup__options">
      {!obscure && (
        <span className="pw-markup__menuwrap">
          <button type="button" className="pw-markup__colour" aria-label={`Colour: ${colorName(currentColor)}`} aria-haspopup="dialog" aria-expanded={colorsOpen} onClick={() => onColorsOpen((o) => !o)}>
            <span className="pw-markup__swatch" style={{ background: currentColor }} aria-hidden />
          </button>
          {colorsOpen && (
            <div role="dialog" aria-label="Colours" className="pw-markup__menu">
              <div role="radiogroup" aria-label="Colour" className="pw-markup__palette">
                {palette.map(([c, name]) => (
                  <button
                    key={c}
                    type="button"
                    role="radio"
                    aria-checked={c.toLowerCase() === currentColor.toLowerCase()}
                    aria-label={name}
                    className="pw-markup__swatch"
                    style={{ background: c }}
                    onClick={() => {
                      onPrefs(highlight ? { highlightColor: c } : { color: c });
                      onColorsOpen(false);
                    }}
                  />
                ))}
              </div>
              <button type="button" title="Pick a colour from the image (I)" onClick={onPick}>
                Pick a colour from the image
              </button>
            </div>
          )}
        </span>
      )}
      {obscure ? (
        <label>
          Strength
          <input type="range" aria-label="Blur strength" disabled={picking} min={1} max={100} value={shownStrength} onChange={(e) => onPrefs({ strength: Number(e.target.value) })} />
        </label>
      ) : (
        <label>
          Size
          <input type="range" aria-label="Mark size" disabled={picking} min={25} max={400} step={5} value={shownSize} onChange={(e) => onPrefs({ size: Number(e.target.value) })} />
        </label>
      )}
      {kind === 'arrow' && (
        <div role="radiogroup" aria-label="Arrow style" className="pw-markup__choices">
          {ARROW_STYLES.map((s) => (
            <button key={s.id} type="button" role="radio" aria-checked={shownHead === s.id} onClick={() => onPrefs({ arrowHead: s.id })}>
              {s.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
