// The image editor of the editor window: crop and turn, then mark up; undo covers both.
import { useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { markupPrefsStorage, useSettings } from '../common/settings';
import {
  flip,
  History,
  readPrefs,
  rotateBy,
  rotatedSize,
  shownCrop,
  withMarks,
  withShownCrop,
  type ArrowHead,
  type ImageEdit,
  type Mark,
  type MarkupPrefs,
  type Rect,
} from './edit';
import { blurredText, faceBlurMarks, FACE_DETECTION_FAILED } from './faceBlur';
import { MarkupCanvas, TOOLS, type Tool } from './MarkupCanvas';
import { renderBase, type Canvas, type EditSource } from './render';
import { detectFaces } from '../faces/model';
import { Spinner } from '../common/ui';
import { SAVE_FORMATS, saveFormatOf, type SaveFormat } from './store';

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

interface Props {
  source: EditSource;
  tab: string | null;
  screenshot: boolean;
  onApply(edit: ImageEdit): void;
  onSave(edit: ImageEdit, format: SaveFormat): void;
  onMoreFormats(edit: ImageEdit): void;
  onClose(): void;
}

const inField = (t: EventTarget | null) => t instanceof HTMLElement && (t.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(t.tagName));

export function ImageEditor({ source, tab, screenshot, onApply, onSave, onMoreFormats, onClose }: Props) {
  const history = useRef(new History<ImageEdit>({}));
  const [, setVersion] = useState(0);
  const bump = () => setVersion((v) => v + 1);
  const edit = history.current.current;
  const marks = edit.layers?.marks ?? [];
  const [view, setView] = useState<'crop' | 'markup'>(tab === 'crop' ? 'crop' : 'markup');
  const [tool, setToolState] = useState<Tool>('arrow');
  const lastDrawTool = useRef<Tool>('arrow');
  const setTool = (t: Tool) => {
    if (t !== 'picker') lastDrawTool.current = t;
    setToolState(t);
  };
  const [toast, setToast] = useState<string | null>(null);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const showToast = (text: string) => {
    setToast(text);
    if (toastTimer.current) clearTimeout(toastTimer.current);
    toastTimer.current = setTimeout(() => setToast(null), 2400);
  };
  useEffect(() => () => void (toastTimer.current && clearTimeout(toastTimer.current)), []);

  async function picked(hex: string) {
    const forHighlight = lastDrawTool.current === 'highlight' || selected?.kind === 'highlight';
    setPrefs(forHighlight ? { highlightColor: hex } : { color: hex });
    setTool(lastDrawTool.current);
    try {
      await navigator.clipboard.writeText(hex);
      showToast('Copied ' + hex);
    } catch {
      showToast(hex);
    }
  }
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const storedPrefs = useSettings((s) => s.markupPrefs);
  const prefs = useMemo(() => readPrefs(storedPrefs), [storedPrefs]);
  const saveFormat = saveFormatOf(useSettings((s) => s.screenshotSaveFormat));

  const commit = useCallback((next: ImageEdit, key?: string, join?: boolean) => {
    history.current.commit(next, key, join);
    bump();
  }, []);
  const commitMarks = useCallback((m: Mark[], key?: string, join?: boolean) => commit(withMarks(history.current.current, m), key, join), [commit]);

  const selected = marks.find((m) => m.id === selectedId) ?? null;

  const geometryKey = JSON.stringify([edit.cropX, edit.cropY, edit.cropW, edit.cropH, edit.rotate, edit.flipH, edit.flipV, edit.layers?.straighten, edit.layers?.adjust]);
  const base: Canvas | null = useMemo(
    () => (view === 'markup' ? renderBase(source, edit, 1600) : null),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [source, geometryKey, view],
  );
  const currentBase = useRef(base);
  currentBase.current = base;
  const [findingFaces, setFindingFaces] = useState(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => void (alive.current = false);
  }, []);

  async function blurFaces() {
    const picture = base;
    if (!picture || findingFaces) return;
    setFindingFaces(true);
    try {
      const faces = await detectFaces(picture);
      // Boxes found on a picture since cropped or turned would land in the wrong place.
      if (!alive.current || currentBase.current !== picture) return;
      const added = faceBlurMarks(
        faces.map((f) => f.points),
        prefs.strength,
      );
      // Marks drawn while the model ran stay: the boxes join the history's current marks.
      if (added.length) commitMarks([...(history.current.current.layers?.marks ?? []), ...added]);
      showToast(blurredText(added.length));
    } catch {
      if (alive.current) showToast(FACE_DETECTION_FAILED);
    } finally {
      if (alive.current) setFindingFaces(false);
    }
  }

  function setPrefs(patch: Partial<MarkupPrefs>) {
    const next = { ...prefs, ...patch };
    markupPrefsStorage.save({ ...next });
    if (!selected) return;
    let changed: Mark | null = null;
    if (patch.color && 'color' in selected) changed = { ...selected, color: patch.color } as Mark;
    if (patch.highlightColor && selected.kind === 'highlight') changed = { ...selected, color: patch.highlightColor };
    if (patch.size !== undefined) {
      const base = selected.kind === 'highlight' ? 0.03 : selected.kind === 'text' ? 0.04 : selected.kind === 'step' ? 0.026 : 0.008;
      if ('size' in selected) changed = { ...selected, size: (base * patch.size) / 100 };
      else if ('width' in selected) changed = { ...selected, width: (base * patch.size) / 100 };
    }
    if (patch.strength !== undefined && 'strength' in selected) changed = { ...selected, strength: patch.strength };
    if (patch.arrowHead && selected.kind === 'arrow') {
      changed = { ...selected, head: patch.arrowHead };
      if (patch.arrowHead === 'bold') delete changed.head;
    }
    if (changed) {
      const key = patch.size !== undefined || patch.strength !== undefined ? 'opt:' + selected.id : undefined;
      commitMarks(marks.map((m) => (m.id === selected.id ? (changed as Mark) : m)), key);
    }
  }

  const undo = () => history.current.undo() && bump();
  const redo = () => history.current.redo() && bump();

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // Keys typed into a field are its own; a text being typed has the focus, and ends as it loses it.
      if (inField(e.target)) return;
      const mod = e.ctrlKey || e.metaKey;
      const k = e.key.toLowerCase();
      if (mod && k === 'z') {
        e.preventDefault();
        if (e.shiftKey) redo();
        else undo();
        return;
      }
      if (mod && k === 's' && !e.shiftKey && screenshot) {
        e.preventDefault();
        onSave(edit, saveFormat);
        return;
      }
      if (mod && k === 'c' && screenshot) {
        e.preventDefault();
        onApply(edit);
        return;
      }
      if (mod) return;
      if (e.key === 'Escape') {
        if (menuOpen) setMenuOpen(false);
        else setSelectedId(null);
        if (tool === 'picker') setTool(lastDrawTool.current);
        return;
      }
      if (view !== 'markup') return;
      if ((e.key === 'Delete' || e.key === 'Backspace') && selectedId) {
        e.preventDefault();
        commitMarks(marks.filter((m) => m.id !== selectedId));
        setSelectedId(null);
        return;
      }
      if (k === 'i') return setTool('picker');
      const t = TOOLS.find((x) => x.key.toLowerCase() === k);
      if (t) setTool(t.id);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const showOptions = view === 'markup' && (tool !== 'select' || selected !== null);
  const optionKind = selected?.kind ?? (tool === 'picker' ? lastDrawTool.current : tool);
  const obscure = optionKind === 'blur' || optionKind === 'pixelate';
  const highlight = optionKind === 'highlight';
  const palette = highlight ? HIGHLIGHT_COLORS : MARK_COLORS;
  const currentColor = highlight ? prefs.highlightColor : prefs.color;

  return (
    <div className="pw-editor" role="dialog" aria-label="Edit image">
      <header className="pw-editor__header">
        <div role="tablist" aria-label="Editor">
          <button role="tab" aria-selected={view === 'crop'} onClick={() => setView('crop')}>
            Crop
          </button>
          <button role="tab" aria-selected={view === 'markup'} onClick={() => setView('markup')}>
            Markup
          </button>
        </div>
        <div className="pw-editor__history">
          <button onClick={undo} disabled={!history.current.canUndo} aria-label="Undo">
            Undo
          </button>
          <button onClick={redo} disabled={!history.current.canRedo} aria-label="Redo">
            Redo
          </button>
        </div>
      </header>

      {view === 'crop' ? (
        <CropView source={source} edit={edit} onCommit={commit} />
      ) : (
        <>
          <div className="pw-markup__toolbar" role="toolbar" aria-label="Markup tools">
            {TOOLS.map((t) => (
              <button key={t.id} aria-pressed={tool === t.id} title={`${t.label} (${t.key})`} onClick={() => setTool(t.id)}>
                {t.label}
              </button>
            ))}
            <button onClick={() => void blurFaces()} disabled={!base || findingFaces} aria-busy={findingFaces}>
              {findingFaces && <Spinner label="Finding faces" />}
              Blur faces
            </button>
            {showOptions && (
              <div role="group" aria-label="Mark options" className="pw-markup__options">
                {!obscure && (
                  <span role="radiogroup" aria-label={`Colour: ${colorName(currentColor)}`}>
                    {palette.map(([c, name]) => (
                      <button
                        key={c}
                        role="radio"
                        aria-checked={c.toLowerCase() === currentColor.toLowerCase()}
                        aria-label={name}
                        className="pw-markup__swatch"
                        style={{ background: c }}
                        onClick={() => setPrefs(highlight ? { highlightColor: c } : { color: c })}
                      />
                    ))}
                    <button
                      aria-label="Pick a colour from the image"
                      title="Pick a colour from the image (I)"
                      aria-pressed={tool === 'picker'}
                      onClick={() => setTool(tool === 'picker' ? lastDrawTool.current : 'picker')}
                    >
                      Pick
                    </button>
                  </span>
                )}
                {obscure ? (
                  <label>
                    Strength
                    <input type="range" aria-label="Blur strength" disabled={tool === 'picker'} min={1} max={100} value={prefs.strength} onChange={(e) => setPrefs({ strength: Number(e.target.value) })} />
                  </label>
                ) : (
                  <label>
                    Size
                    <input type="range" aria-label="Mark size" disabled={tool === 'picker'} min={25} max={400} step={5} value={prefs.size} onChange={(e) => setPrefs({ size: Number(e.target.value) })} />
                  </label>
                )}
                {optionKind === 'arrow' && (
                  <select aria-label="Arrow style" value={prefs.arrowHead} onChange={(e) => setPrefs({ arrowHead: e.target.value as ArrowHead })}>
                    {ARROW_STYLES.map((s) => (
                      <option key={s.id} value={s.id}>
                        {s.label}
                      </option>
                    ))}
                  </select>
                )}
                {selected && (
                  <button
                    aria-label="Delete selected"
                    onClick={() => {
                      commitMarks(marks.filter((m) => m.id !== selected.id));
                      setSelectedId(null);
                    }}
                  >
                    Delete
                  </button>
                )}
              </div>
            )}
          </div>
          {base && (
            <MarkupCanvas
              base={base}
              edit={edit}
              marks={marks}
              tool={tool}
              prefs={prefs}
              selectedId={selectedId}
              onSelect={setSelectedId}
              onCommit={commitMarks}
              onPick={(hex) => void picked(hex)}
            />
          )}
          {toast && (
            <div className="pw-markup__toast" role="status">
              {toast}
            </div>
          )}
        </>
      )}

      <footer className="pw-editor__footer">
        <button onClick={onClose}>Cancel</button>
        {screenshot && (
          <div className="pw-editor__save">
            <button onClick={() => onSave(edit, saveFormat)}>Save as {SAVE_FORMATS.find((f) => f.id === saveFormat)!.label}</button>
            <button aria-label="Choose a format" aria-haspopup="menu" aria-expanded={menuOpen} onClick={() => setMenuOpen((o) => !o)}>
              ▾
            </button>
            {menuOpen && (
              <>
                <div className="pw-editor__scrim" onPointerDown={() => setMenuOpen(false)} />
                <div role="menu" aria-label="Save as" className="pw-editor__menu">
                  <div className="pw-editor__menu-heading">Save as</div>
                  {SAVE_FORMATS.map((f) => (
                    <button
                      key={f.id}
                      role="menuitemradio"
                      aria-checked={f.id === saveFormat}
                      onClick={() => {
                        setMenuOpen(false);
                        onSave(edit, f.id);
                      }}
                    >
                      {f.label}
                    </button>
                  ))}
                  <hr />
                  <button
                    role="menuitem"
                    onClick={() => {
                      setMenuOpen(false);
                      onMoreFormats(edit);
                    }}
                  >
                    More formats…
                  </button>
                </div>
              </>
            )}
          </div>
        )}
        <button className="pw-editor__apply" onClick={() => onApply(edit)} title={screenshot ? 'Copy (Ctrl+C)' : undefined}>
          {screenshot ? 'Copy' : 'Apply'}
        </button>
      </footer>
    </div>
  );
}

/** The whole turned picture with the crop drawn over it; a drag draws a new crop. */
function CropView({ source, edit, onCommit }: { source: EditSource; edit: ImageEdit; onCommit(e: ImageEdit): void }) {
  const uncropped = useMemo(() => withShownCrop(edit, null, source.width, source.height), [edit, source]);
  const key = JSON.stringify([edit.rotate, edit.flipH, edit.flipV, edit.layers?.straighten]);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const base = useMemo(() => renderBase(source, uncropped, 1800), [source, key]);
  const shown = rotatedSize(source.width, source.height, edit.rotate);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const [box, setBox] = useState<Rect | null>(null);
  const start = useRef<{ x: number; y: number } | null>(null);
  const displayW = Math.min(900, base.width);
  const k = displayW / shown.w;

  useEffect(() => {
    const c = canvasRef.current;
    if (!c) return;
    c.width = base.width;
    c.height = base.height;
    c.getContext('2d')?.drawImage(base as CanvasImageSource, 0, 0);
  }, [base]);

  const crop = box ?? shownCrop(edit, source.width, source.height);
  const toShown = (e: ReactPointerEvent) => {
    const r = canvasRef.current!.getBoundingClientRect();
    return {
      x: Math.min(shown.w, Math.max(0, (e.clientX - r.left) / k)),
      y: Math.min(shown.h, Math.max(0, (e.clientY - r.top) / k)),
    };
  };

  // The box from the drag's start to the pointer.
  const spanTo = (e: ReactPointerEvent): Rect => {
    const p = toShown(e);
    const s = start.current!;
    return { x: Math.min(s.x, p.x), y: Math.min(s.y, p.y), w: Math.abs(p.x - s.x), h: Math.abs(p.y - s.y) };
  };

  return (
    <div className="pw-crop">
      <div className="pw-crop__tools" role="toolbar" aria-label="Crop tools">
        <button onClick={() => onCommit(rotateBy(edit, -1))}>Rotate left</button>
        <button onClick={() => onCommit(rotateBy(edit, 1))}>Rotate right</button>
        <button onClick={() => onCommit(flip(edit, 'h'))}>Flip horizontally</button>
        <button onClick={() => onCommit(flip(edit, 'v'))}>Flip vertically</button>
        <button onClick={() => onCommit(uncropped)} disabled={edit.cropW === undefined}>
          Reset crop
        </button>
        <span data-testid="crop-size">
          {Math.round(crop.w)} × {Math.round(crop.h)}
        </span>
      </div>
      <div className="pw-crop__frame" style={{ width: shown.w * k, height: shown.h * k }}>
        <canvas
          ref={canvasRef}
          data-testid="crop-canvas"
          aria-label="Drag to choose the crop"
          style={{ width: shown.w * k, height: shown.h * k, touchAction: 'none' }}
          onPointerDown={(e) => {
            if (e.button !== 0) return;
            e.currentTarget.setPointerCapture?.(e.pointerId);
            start.current = toShown(e);
          }}
          onPointerMove={(e) => {
            if (start.current) setBox(spanTo(e));
          }}
          onPointerUp={(e) => {
            // The box from this event, not the last render's: the moves just before may not be drawn yet.
            const last = start.current ? spanTo(e) : null;
            start.current = null;
            if (last && last.w * k >= 4 && last.h * k >= 4) onCommit(withShownCrop(edit, last, source.width, source.height));
            setBox(null);
          }}
        />
        <div className="pw-crop__box" style={{ left: crop.x * k, top: crop.y * k, width: crop.w * k, height: crop.h * k }} />
      </div>
    </div>
  );
}
