// The "Combine images" dialog: two to twenty pictures joined into one PNG side by side, stacked or in a grid.
import clsx from 'clsx';
import { ArrowDown, ArrowUp, Plus, RotateCcw, X } from 'lucide-react';
import { useEffect, useRef, useState, type RefObject } from 'react';
import { useContentSize } from '../common/contentSize';
import { Button, Spinner } from '../common/ui';
import { combineLayout, DEFAULT_COMBINE, drawCombined, MAX_COMBINE, MAX_GAP, PREVIEW_EDGE, type CombineLayout, type CombineSettings } from './combine';
import { DialogBackdrop } from './EditorFrame';
import { decodablePicture } from '../previews/sources';
import { decodeImage, encodePng } from './render';
import { useWindowKeys } from './windowKeys';
import './imageEditor.css';
import './combine.css';

export interface ImageMergeModalProps {
  /** Receives the combined picture, "Combined.png"; a rejection shows in the dialog, which keeps its pictures. */
  onDone(file: File): void | Promise<void>;
  onClose(): void;
}

interface Picture {
  id: string;
  name: string;
  url: string;
  image: ImageBitmap;
}

const LAYOUTS: { id: CombineLayout; label: string; match: string }[] = [
  { id: 'row', label: 'Side by side', match: 'Same height' },
  { id: 'column', label: 'Stacked', match: 'Same width' },
  { id: 'grid', label: 'Grid', match: 'Same size' },
];

const SWATCHES: [string, string][] = [
  ['#ffffff', 'White'],
  ['#000000', 'Black'],
  ['#f5f5f7', 'Light grey'],
];

const CHOOSER_ACCEPT = 'image/*,.heic,.heif';

/** Pictures by type, or by a HEIC/HEIF name, which some systems leave untyped. */
export const isPictureFile = (f: { name: string; type: string }) => f.type.startsWith('image/') || /\.(heic|heif)$/i.test(f.name);

const messageOf = (err: unknown, fallback: string) => (typeof err === 'string' && err ? err : err instanceof Error && err.message ? err.message : fallback);

const release = (p: Picture) => {
  URL.revokeObjectURL(p.url);
  p.image.close();
};

const drawable = (pictures: Picture[]) => pictures.map((p) => ({ image: p.image, width: p.image.width, height: p.image.height }));

/** The chosen pictures, decoded, in their order; their object URLs and bitmaps go with the dialog. */
function useChosenPictures() {
  const [pictures, setPictures] = useState<Picture[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const owned = useRef<Picture[]>([]);
  owned.current = pictures;

  useEffect(() => () => owned.current.forEach(release), []);

  const add = async (list: FileList | null) => {
    const chosen = Array.from(list ?? []).filter(isPictureFile);
    if (chosen.length === 0) return;
    const room = Math.max(0, MAX_COMBINE - owned.current.length);
    const taken = chosen.slice(0, room);
    setNote(chosen.length > room ? `Up to ${MAX_COMBINE} pictures at a time.` : null);
    setError(null);
    const decoded: Picture[] = [];
    const failed: string[] = [];
    for (const file of taken) {
      try {
        const shown = await decodablePicture(file, file.name);
        const image = await decodeImage(new Uint8Array(await shown.arrayBuffer()), shown.type || file.type);
        decoded.push({ id: `${file.name}-${file.lastModified}-${Math.random()}`, name: file.name, url: URL.createObjectURL(shown), image });
      } catch {
        failed.push(`${file.name} could not be read.`);
      }
    }
    if (failed.length) setError(failed.join(' '));
    // Another choice may have landed meanwhile: keep to the limit on what is there now.
    setPictures((ps) => {
      const fit = decoded.slice(0, Math.max(0, MAX_COMBINE - ps.length));
      decoded.slice(fit.length).forEach(release);
      return [...ps, ...fit];
    });
  };

  const move = (i: number, by: -1 | 1) =>
    setPictures((ps) => {
      const next = [...ps];
      [next[i], next[i + by]] = [next[i + by], next[i]];
      return next;
    });
  const remove = (id: string) =>
    setPictures((ps) => {
      const gone = ps.find((p) => p.id === id);
      if (gone) release(gone);
      return ps.filter((p) => p.id !== id);
    });

  return { pictures, error, setError, note, add, move, remove };
}


/** The preview is redrawn on the next frame after any change. */
function useCombinedPreview(canvas: RefObject<HTMLCanvasElement | null>, pictures: Picture[], settings: CombineSettings, onError: (message: string) => void) {
  useEffect(() => {
    if (pictures.length === 0) return;
    const frame = requestAnimationFrame(() => {
      const target = canvas.current;
      if (!target) return;
      try {
        const drawn = drawCombined(drawable(pictures), settings, PREVIEW_EDGE);
        target.width = drawn.width;
        target.height = drawn.height;
        const ctx = target.getContext('2d');
        if (!ctx) throw 'Canvas rendering is not available in this browser.';
        ctx.clearRect(0, 0, target.width, target.height);
        ctx.drawImage(drawn, 0, 0);
        drawn.width = 0;
        drawn.height = 0;
        target.dataset.drawn = `${Date.now()}`;
      } catch (err) {
        onError(messageOf(err, 'The pictures could not be combined.'));
      }
    });
    return () => cancelAnimationFrame(frame);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pictures, settings]);
}

export function ImageMergeModal({ onDone, onClose }: ImageMergeModalProps) {
  const { pictures, error, setError, note, add, move, remove } = useChosenPictures();
  const [settings, setSettings] = useState<CombineSettings>(DEFAULT_COMBINE);
  const [busy, setBusy] = useState(false);
  const chooser = useRef<HTMLInputElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const stage = useRef<HTMLDivElement>(null);
  const stageSize = useContentSize(stage);

  const openChooser = () => chooser.current?.click();

  useEffect(() => {
    const t = window.setTimeout(openChooser, 50);
    return () => window.clearTimeout(t);
  }, []);

  const layout = combineLayout(
    pictures.map((p) => ({ width: p.image.width, height: p.image.height })),
    settings.layout,
    settings.gap,
    settings.match,
  );
  useCombinedPreview(canvas, pictures, settings, setError);

  const combine = async () => {
    if (pictures.length < 2 || busy) return;
    setBusy(true);
    setError(null);
    try {
      const drawn = drawCombined(drawable(pictures), settings);
      const bytes = await encodePng(drawn);
      drawn.width = 0;
      drawn.height = 0;
      await onDone(new File([bytes as BlobPart], 'Combined.png', { type: 'image/png' }));
    } catch (err) {
      setError(messageOf(err, 'The pictures could not be combined.'));
    } finally {
      setBusy(false);
    }
  };

  useWindowKeys((e) => {
    if (e.key === 'Escape' && !e.defaultPrevented) {
      e.preventDefault();
      onClose();
    }
  });

  // Fitted to the stage, never more than twice the preview's own size.
  const previewW = Math.max(1, Math.round(layout.width * Math.min(1, PREVIEW_EDGE / Math.max(layout.width, layout.height))));
  const previewH = Math.max(1, Math.round(layout.height * Math.min(1, PREVIEW_EDGE / Math.max(layout.width, layout.height))));
  const fit = stageSize && stageSize.w > 0 && stageSize.h > 0 ? Math.min(stageSize.w / previewW, stageSize.h / previewH, 2) : 1;

  return (
    <DialogBackdrop className="pw-ie__backdrop" testId="image-combine" onClose={onClose}>
      <div className="pw-ie pw-cm" role="dialog" aria-modal="true" aria-label="Combine images">
        <header className="pw-ie__header">
          <span className="pw-ie__title">Combine images</span>
          <Button variant="ghost" size="icon-sm" aria-label="Close" onClick={onClose}>
            <X size={16} aria-hidden />
          </Button>
        </header>
        <input
          ref={chooser}
          type="file"
          accept={CHOOSER_ACCEPT}
          multiple
          hidden
          data-testid="combine-chooser"
          onChange={(e) => {
            const list = e.currentTarget.files;
            void add(list).finally(() => {
              if (chooser.current) chooser.current.value = '';
            });
          }}
        />
        <div className="pw-ie__main">
          <div className="pw-ie__stage pw-cm__stage" ref={stage}>
            {pictures.length === 0 ? (
              <Button variant="outline" onClick={openChooser}>
                Choose two or more pictures
              </Button>
            ) : (
              <canvas ref={canvas} className="pw-cm__preview" data-testid="combine-preview" style={{ width: previewW * fit, height: previewH * fit }} />
            )}
          </div>
          <aside className="pw-ie__panel" aria-label="Combine settings">
            <PictureList pictures={pictures} onAdd={openChooser} onMove={move} onRemove={remove} />
            <LayoutSection settings={settings} onChange={(patch) => setSettings((s) => ({ ...s, ...patch }))} />
          </aside>
        </div>
        <CombineFooter size={pictures.length > 0 ? layout : null} note={note} error={error} count={pictures.length} busy={busy} onCombine={() => void combine()} />
      </div>
    </DialogBackdrop>
  );
}

/** The chosen pictures in their order, each with its thumbnail, to move or remove. */
function PictureList({ pictures, onAdd, onMove, onRemove }: { pictures: Picture[]; onAdd(): void; onMove(i: number, by: -1 | 1): void; onRemove(id: string): void }) {
  return (
    <section className="pw-cm__section" aria-label="Pictures">
      <div className="pw-cm__head">
        <b>Pictures ({pictures.length})</b>
        <Button variant="ghost" size="sm" disabled={pictures.length >= MAX_COMBINE} onClick={onAdd}>
          <Plus size={14} aria-hidden /> Add
        </Button>
      </div>
      <ul className="pw-cm__list">
        {pictures.map((p, i) => (
          <li key={p.id} className="pw-cm__row">
            <img src={p.url} alt="" className="pw-cm__thumb" />
            <span className="pw-cm__name" title={p.name}>
              {p.name}
            </span>
            <Button variant="ghost" size="icon-xs" aria-label="Move earlier" disabled={i === 0} onClick={() => onMove(i, -1)}>
              <ArrowUp size={12} aria-hidden />
            </Button>
            <Button variant="ghost" size="icon-xs" aria-label="Move later" disabled={i === pictures.length - 1} onClick={() => onMove(i, 1)}>
              <ArrowDown size={12} aria-hidden />
            </Button>
            <Button variant="ghost" size="icon-xs" aria-label="Remove" onClick={() => onRemove(p.id)}>
              <X size={12} aria-hidden />
            </Button>
          </li>
        ))}
      </ul>
    </section>
  );
}

/** How the pictures are laid out, how far apart, and what shows between and around them. */
function LayoutSection({ settings, onChange: set }: { settings: CombineSettings; onChange(patch: Partial<CombineSettings>): void }) {
  return (
    <>
      <section className="pw-cm__section" aria-label="Layout">
        <b>Layout</b>
        <div role="radiogroup" aria-label="Layout" className="pw-cm__layouts">
          {LAYOUTS.map((l) => (
            <button key={l.id} type="button" role="radio" aria-checked={settings.layout === l.id} className={clsx('pw-cm__layout', settings.layout === l.id && 'is-active')} onClick={() => set({ layout: l.id })}>
              {l.label}
            </button>
          ))}
        </div>
        <label className="pw-ie__check">
          <input type="checkbox" role="switch" checked={settings.match} onChange={(e) => set({ match: e.currentTarget.checked })} />
          {LAYOUTS.find((l) => l.id === settings.layout)!.match}
        </label>
        <span className="pw-ie__hint">Scales the bigger pictures down to match.</span>
        <label className="pw-ie__slider">
          <span className="pw-ie__slider-head">
            <span>Spacing</span>
            <output>{settings.gap} px</output>
            <Button variant="ghost" size="icon-xs" aria-label="Reset Spacing" disabled={settings.gap === 0} onClick={() => set({ gap: 0 })}>
              <RotateCcw size={12} aria-hidden />
            </Button>
          </span>
          <input type="range" aria-label="Spacing" min={0} max={MAX_GAP} step={1} value={settings.gap} onChange={(e) => set({ gap: Number(e.currentTarget.value) })} />
        </label>
      </section>
      <section className="pw-cm__section" aria-label="Background">
        <b>Background</b>
        <div className="pw-cm__swatches">
          {SWATCHES.map(([colour, label]) => (
            <button key={colour} type="button" className={clsx('pw-ie__swatch', settings.background === colour && 'is-active')} style={{ background: colour }} aria-label={label} aria-pressed={settings.background === colour} onClick={() => set({ background: colour })} />
          ))}
          <button type="button" className={clsx('pw-ie__swatch pw-cm__none', settings.background === null && 'is-active')} aria-label="None" aria-pressed={settings.background === null} onClick={() => set({ background: null })} />
          <input type="color" aria-label="Any colour" value={settings.background ?? '#ffffff'} onChange={(e) => set({ background: e.currentTarget.value })} />
        </div>
      </section>
    </>
  );
}

/** The combined size, what the last choice or combining said, and the button that combines. */
function CombineFooter({ size, note, error, count, busy, onCombine }: { size: { width: number; height: number } | null; note: string | null; error: string | null; count: number; busy: boolean; onCombine(): void }) {
  return (
    <footer className="pw-ie__footer">
      <span data-testid="combine-size">
        {size ? `${size.width} × ${size.height} px` : ''}
      </span>
      {note && <p className="pw-ie__hint" role="status">{note}</p>}
      {error && (
        <p className="pw-ie__error" role="alert">
          {error}
        </p>
      )}
      <span className="pw-ie__spacer" />
      <Button variant="brand" className="pw-ie__apply" disabled={count < 2 || busy} onClick={onCombine}>
        {busy ? (
          <>
            <Spinner label="Combining" /> Combining
          </>
        ) : count < 2 ? (
          'Add at least two'
        ) : (
          'Combine'
        )}
      </Button>
    </footer>
  );
}
