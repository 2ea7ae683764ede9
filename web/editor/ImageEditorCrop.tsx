// The image editor's crop tab: the crop box and its drags, the zoom (Ctrl+wheel, pinch and the footer), and the
// panel of aspect ratio, turns and output size.
import { Lock, Unlock } from 'lucide-react';
import { useRef, useState, type RefObject } from 'react';
import clsx from 'clsx';
import { formatNumber, formatTurn, parseNumber } from '../common/numbers';
import { clamp, type Rect, type Size } from './edit';
import { ASPECT_CHOICES, aspectRatio, ratioSide } from './editorChoices';
import { chooseAspect, clampCrop, flipSnapshot, turnSnapshot, withCrop, type Snapshot } from './editorState';
import { RenderedCanvas, Slider } from './ImageEditorControls';
import type { measurer } from './render';

const LONG_EDGES = [3840, 2560, 1920, 1280, 1080, 800];
const SCALE_PRESETS = [25, 50, 75, 150, 200];
const ZOOM_STEPS = [25, 50, 75, 100, 125, 150, 200];

type Commit = (next: Snapshot, key?: string) => void;

/**
 * A number field in the user's convention ("1,91" under de_DE) that keeps what is typed while it has the focus:
 * the picture follows each key that makes a number, but the field shows the typed text, not the figure worked
 * out from it (a width of 50 shown as the 49 its kept shape gave turned a typed 500 into 490; a number field
 * dropped the decimal mark, so a ratio of 1,91 became 21 : 1).
 */
function NumberInput({ label, value, digits = 0, onNumber }: { label: string; value: number; digits?: number; onNumber(v: number): void }) {
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <input
      type="text"
      className="pw-ie__number"
      inputMode={digits ? 'decimal' : 'numeric'}
      aria-label={label}
      value={typed ?? formatNumber(value, { max: digits, grouping: false })}
      onChange={(e) => {
        setTyped(e.target.value);
        const v = parseNumber(e.target.value);
        if (v !== null && v > 0) onNumber(v);
      }}
      onBlur={() => setTyped(null)}
    />
  );
}

/** The crop tab's zoom: fitted to the stage until chosen, kept between that fit and 200 %, about the stage's centre. */
export function useCropZoom(viewportRef: RefObject<HTMLDivElement | null>, frameSize: Size | null, viewport: Size) {
  const [zoom, setZoom] = useState<number | null>(null);
  const fit = frameSize ? clamp(Math.floor(Math.min((viewport.w - 32) / frameSize.w, (viewport.h - 32) / frameSize.h) * 100), 1, 100) : 100;
  const value = zoom === null ? fit : clamp(zoom, fit, 200);
  const setKeepingCentre = (next: number | null) => {
    const el = viewportRef.current;
    const before = value;
    const after = next === null ? fit : clamp(next, fit, 200);
    setZoom(next);
    if (el) {
      const cx = (el.scrollLeft + el.clientWidth / 2) / before;
      const cy = (el.scrollTop + el.clientHeight / 2) / before;
      requestAnimationFrame(() => {
        el.scrollLeft = cx * after - el.clientWidth / 2;
        el.scrollTop = cy * after - el.clientHeight / 2;
      });
    }
  };
  const pinch = useRef<Map<number, { x: number; y: number }>>(new Map());
  const pinchStart = useRef<{ d: number; zoom: number } | null>(null);
  /** The stage's handlers: Ctrl+wheel zooms on the crop tab, two fingers pinch. */
  const stageHandlers = (cropTab: boolean) => ({
    onWheel: (e: React.WheelEvent) => {
      if (!cropTab || !(e.ctrlKey || e.metaKey)) return;
      e.preventDefault();
      setKeepingCentre(clamp(value - Math.round(e.deltaY / 5) * 5, fit, 200));
    },
    onPointerDown: (e: React.PointerEvent) => {
      if (e.pointerType !== 'touch') return;
      pinch.current.set(e.pointerId, { x: e.clientX, y: e.clientY });
      if (pinch.current.size === 2) {
        const [a, b] = [...pinch.current.values()];
        pinchStart.current = { d: Math.hypot(a.x - b.x, a.y - b.y), zoom: value };
      }
    },
    onPointerMove: (e: React.PointerEvent) => {
      if (!pinch.current.has(e.pointerId)) return;
      pinch.current.set(e.pointerId, { x: e.clientX, y: e.clientY });
      const s = pinchStart.current;
      if (s && pinch.current.size === 2 && s.d > 0) {
        const [a, b] = [...pinch.current.values()];
        setKeepingCentre(clamp(Math.round((s.zoom * Math.hypot(a.x - b.x, a.y - b.y)) / s.d), fit, 200));
      }
    },
    onPointerUp: (e: React.PointerEvent) => {
      pinch.current.delete(e.pointerId);
      if (pinch.current.size < 2) pinchStart.current = null;
    },
  });
  return { zoom, value, fit, reset: () => setZoom(null), setKeepingCentre, stageHandlers };
}

export type CropZoom = ReturnType<typeof useCropZoom>;

type Corner = 'nw' | 'ne' | 'se' | 'sw';

/** The picture at the zoom with the crop box over it: the box moves by its middle and resizes by its corners. */
export function CropStage({ snap, size, frameSize, zoom, render, commit }: { snap: Snapshot; size: Size; frameSize: Size; zoom: number; render: () => HTMLCanvasElement | null; commit: Commit }) {
  const drag = useRef<{ kind: 'move' | Corner; x: number; y: number; from: Rect } | null>(null);
  const down = (e: React.PointerEvent, kind: 'move' | Corner) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    (e.target as HTMLElement).setPointerCapture?.(e.pointerId);
    drag.current = { kind, x: e.clientX, y: e.clientY, from: snap.crop };
  };
  const move = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const scale = zoom / 100;
    const dx = ((e.clientX - d.x) / scale / frameSize.w) * 100;
    const dy = ((e.clientY - d.y) / scale / frameSize.h) * 100;
    const f = d.from;
    let next: Rect;
    if (d.kind === 'move') next = { ...f, x: clamp(f.x + dx, 0, 100 - f.w), y: clamp(f.y + dy, 0, 100 - f.h) };
    else {
      const left = d.kind === 'nw' || d.kind === 'sw';
      const top = d.kind === 'nw' || d.kind === 'ne';
      const ax = left ? f.x + f.w : f.x;
      const ay = top ? f.y + f.h : f.y;
      let w = Math.max(1, left ? f.w - dx : f.w + dx);
      let h = Math.max(1, top ? f.h - dy : f.h + dy);
      const ratio = aspectRatio(snap.aspect, snap.custom);
      if (ratio !== null) {
        // Percent units differ across the two axes: keep the ratio in pixels.
        const k = frameSize.w / frameSize.h;
        h = (w * k) / ratio;
      }
      w = Math.min(w, left ? ax : 100 - ax);
      h = Math.min(h, top ? ay : 100 - ay);
      if (ratio !== null) {
        const k = frameSize.w / frameSize.h;
        w = Math.min(w, (h * ratio) / k);
        h = (w * k) / ratio;
      }
      next = { x: left ? ax - w : ax, y: top ? ay - h : ay, w, h };
    }
    commit(withCrop(snap, clampCrop(next), size), 'crop');
  };
  return (
    <div className="pw-ie__cropframe pw-checker" style={{ width: (frameSize.w * zoom) / 100, height: (frameSize.h * zoom) / 100 }} onPointerMove={move} onPointerUp={() => (drag.current = null)}>
      <RenderedCanvas render={render} testId="crop-canvas" className="pw-ie__cropcanvas" />
      <div
        className={clsx('pw-ie__crop', snap.aspect === 'circle' && 'is-circle', snap.straighten !== 0 && 'has-grid')}
        data-testid="crop-box"
        style={{ left: `${snap.crop.x}%`, top: `${snap.crop.y}%`, width: `${snap.crop.w}%`, height: `${snap.crop.h}%` }}
        onPointerDown={(e) => down(e, 'move')}
      >
        {(['nw', 'ne', 'se', 'sw'] as const).map((c) => (
          <span key={c} className={`pw-ie__handle is-${c}`} onPointerDown={(e) => down(e, c)} />
        ))}
      </div>
    </div>
  );
}

/** The footer's zoom: a list of steps from the fit up, and a slider. */
export function ZoomControls({ zoom }: { zoom: CropZoom }) {
  const { fit, value } = zoom;
  return (
    <div className="pw-ie__zoom">
      <select aria-label="Zoom level" value={zoom.zoom === null ? 'fit' : String(value)} onChange={(e) => zoom.setKeepingCentre(e.target.value === 'fit' ? null : Number(e.target.value))}>
        <option value="fit">Fit</option>
        {[...new Set([...ZOOM_STEPS.filter((z) => z >= fit), ...(zoom.zoom !== null && !ZOOM_STEPS.includes(value) ? [value] : [])])]
          .sort((a, b) => a - b)
          .map((z) => (
            <option key={z} value={z}>
              {z} %
            </option>
          ))}
      </select>
      <input type="range" aria-label="Zoom" min={fit} max={200} step={5} value={value} onChange={(e) => zoom.setKeepingCentre(Number(e.target.value))} />
    </div>
  );
}

export interface CropPanelProps {
  snap: Snapshot;
  size: Size;
  /** The picture's size before any resize, and after it. */
  base: Size | null;
  outSize: Size | null;
  /** Width and height move together; kept by the dialog across its tabs. */
  lock: boolean;
  onLock(lock: boolean): void;
  measureText: ReturnType<typeof measurer> | undefined;
  commit: Commit;
  change(patch: Partial<Snapshot>, key?: string): void;
}

/** The crop tab's panel: aspect ratio, turns and flips with the straighten slider, and the output size. */
export function CropPanel({ snap, size, base, outSize, lock, onLock, measureText, commit, change }: CropPanelProps) {
  const resize = snap.resize;
  const setPixels = (w: number, h: number, keepShape = lock) => change({ resize: { width: Math.max(1, Math.round(w)), height: Math.max(1, Math.round(h)), keepShape } }, 'resize');
  return (
    <>
      <fieldset>
        <legend>Aspect ratio</legend>
        <div role="radiogroup" aria-label="Aspect ratio" className="pw-ie__choices">
          {ASPECT_CHOICES.map((a) => (
            <button key={a.id} type="button" role="radio" aria-checked={snap.aspect === a.id} onClick={() => commit(chooseAspect(snap, a.id, size))}>
              {a.label}
            </button>
          ))}
        </div>
        {snap.aspect === 'custom' && (
          <div className="pw-ie__row">
            {(['Ratio width', 'Ratio height'] as const).map((label, i) => (
              <NumberInput
                key={label}
                label={label}
                value={snap.custom[i]}
                digits={2}
                onNumber={(v) => commit(chooseAspect(snap, 'custom', size, i === 0 ? [ratioSide(v), snap.custom[1]] : [snap.custom[0], ratioSide(v)]), 'ratio')}
              />
            ))}
          </div>
        )}
      </fieldset>
      <fieldset>
        <legend>Rotate and flip</legend>
        <div className="pw-ie__row">
          <button type="button" onClick={() => commit(turnSnapshot(snap, -1, size, measureText))}>
            Rotate left
          </button>
          <button type="button" onClick={() => commit(turnSnapshot(snap, 1, size, measureText))}>
            Rotate right
          </button>
          <button type="button" onClick={() => commit(flipSnapshot(snap, 'h'))}>
            Flip horizontal
          </button>
          <button type="button" onClick={() => commit(flipSnapshot(snap, 'v'))}>
            Flip vertical
          </button>
        </div>
        <Slider label="Straighten" min={-45} max={45} step={0.5} reset={0} value={snap.straighten} format={formatTurn} onChange={(v) => change({ straighten: v }, 'straighten')} />
      </fieldset>
      <fieldset>
        <legend>Size</legend>
        <div role="radiogroup" aria-label="Resize by" className="pw-ie__choices">
          <button type="button" role="radio" aria-checked={!resize || !('percent' in resize)} onClick={() => outSize && setPixels(outSize.w, outSize.h, true)}>
            Pixels
          </button>
          <button type="button" role="radio" aria-checked={!!resize && 'percent' in resize} onClick={() => change({ resize: { percent: 50 } })}>
            Percent
          </button>
        </div>
        {resize && 'percent' in resize ? (
          <>
            <Slider label="Scale" min={5} max={400} step={5} reset={100} value={resize.percent} format={(v) => `${v} %`} onChange={(v) => change({ resize: { percent: v } }, 'resize')} />
            <div role="group" aria-label="Scale presets" className="pw-ie__row">
              {SCALE_PRESETS.map((p) => (
                <button key={p} type="button" onClick={() => change({ resize: { percent: p } })}>
                  {p} %
                </button>
              ))}
            </div>
          </>
        ) : (
          base &&
          outSize && (
            <>
              <div className="pw-ie__row">
                <NumberInput label="Output width" value={outSize.w} onNumber={(w) => {
                  const v = Math.max(1, Math.round(w));
                  setPixels(v, lock ? Math.max(1, Math.round((v * base.h) / base.w)) : outSize.h);
                }} />
                <button type="button" aria-label={lock ? 'Unlock the shape' : 'Keep the shape'} title={lock ? 'Width and height move together' : 'Width and height move separately'} aria-pressed={lock} onClick={() => onLock(!lock)}>
                  {lock ? <Lock size={14} aria-hidden /> : <Unlock size={14} aria-hidden />}
                </button>
                <NumberInput label="Output height" value={outSize.h} onNumber={(h) => {
                  const v = Math.max(1, Math.round(h));
                  setPixels(lock ? Math.max(1, Math.round((v * base.w) / base.h)) : outSize.w, v);
                }} />
              </div>
              <div role="group" aria-label="Long edge" className="pw-ie__row">
                {LONG_EDGES.map((p) => (
                  <button key={p} type="button" onClick={() => {
                    const k = p / Math.max(base.w, base.h);
                    setPixels(base.w * k, base.h * k, true);
                  }}>
                    {p}
                  </button>
                ))}
              </div>
            </>
          )
        )}
        <button type="button" onClick={() => change({ resize: undefined })} disabled={!resize}>
          Original size
        </button>
      </fieldset>
    </>
  );
}

