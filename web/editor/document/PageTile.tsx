// A tile of the Merge tab's page grid: its picture, drawn once it comes near the view, its badge and
// its actions.
import { useSortable } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import clsx from 'clsx';
import { Copy, GripVertical, RotateCcw, RotateCw, Trash2 } from 'lucide-react';
import { createContext, useContext, useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from 'react';
import { Spinner } from '../../common/ui';
import { ADDED_DELAY_CAP, ADDED_DELAY_MS, TILE_H, TILE_W, tileDpi, type PageEntry } from './pages';

/** The scroll box tiles measure their nearness against, and one picture per source page. */
export const GridContext = createContext<{ root: HTMLElement | null; picture(page: number): Promise<ImageBitmap> } | null>(null);

export function usePictures(render: (page: number, dpi: number) => Promise<Blob>) {
  const cache = useRef(new Map<number, Promise<ImageBitmap>>());
  useEffect(() => {
    const held = cache.current;
    return () => {
      for (const p of held.values()) p.then((b) => b.close(), () => {});
      held.clear();
    };
  }, []);
  return (page: number) => {
    let p = cache.current.get(page);
    if (!p) {
      p = render(page, tileDpi(window.devicePixelRatio || 1)).then((blob) => createImageBitmap(blob));
      p.catch(() => cache.current.delete(page));
      cache.current.set(page, p);
    }
    return p;
  };
}

function TilePicture({ page, rotation }: { page: number; rotation: number }) {
  const ctx = useContext(GridContext)!;
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [near, setNear] = useState(false);
  const [bitmap, setBitmap] = useState<ImageBitmap | null>(null);

  useEffect(() => {
    const el = box.current;
    if (!el || near) return;
    if (typeof IntersectionObserver === 'undefined') return setNear(true);
    const io = new IntersectionObserver((seen) => seen.some((s) => s.isIntersecting) && setNear(true), { root: ctx.root, rootMargin: '200px' });
    io.observe(el);
    return () => io.disconnect();
  }, [ctx.root, near]);

  useEffect(() => {
    if (!near) return;
    let live = true;
    ctx.picture(page).then(
      (b) => live && setBitmap(b),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [near, page, ctx]);

  useLayoutEffect(() => {
    const c = canvas.current;
    if (!c || !bitmap) return;
    const dpr = window.devicePixelRatio || 1;
    const turned = rotation === 90 || rotation === 270;
    const w = turned ? bitmap.height : bitmap.width;
    const h = turned ? bitmap.width : bitmap.height;
    const k = Math.max(0.1, Math.min((TILE_W - 12) / w, (TILE_H - 28) / h));
    c.width = Math.max(1, Math.round(w * k * dpr));
    c.height = Math.max(1, Math.round(h * k * dpr));
    c.style.width = `${Math.round(w * k)}px`;
    c.style.height = `${Math.round(h * k)}px`;
    const g = c.getContext('2d');
    if (!g) return;
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.clearRect(0, 0, c.width, c.height);
    g.translate(c.width / 2, c.height / 2);
    g.rotate((rotation * Math.PI) / 180);
    const bw = bitmap.width * k * dpr;
    const bh = bitmap.height * k * dpr;
    g.drawImage(bitmap, -bw / 2, -bh / 2, bw, bh);
    c.dataset.drawn = String(rotation);
  }, [bitmap, rotation]);

  return (
    <div ref={box} className="pw-de__picture">
      {bitmap ? <canvas ref={canvas} data-testid="page-canvas" data-rotation={rotation} /> : <Spinner label="Rendering page" />}
    </div>
  );
}

interface TileProps {
  entry: PageEntry;
  position: number;
  rotation: number;
  selected: boolean;
  added: number | null;
  onClick(e: MouseEvent): void;
  onRotate(step: 90 | -90): void;
  onDuplicate(): void;
  onDelete(): void;
  style?: React.CSSProperties;
}

export function Tile({ entry, position, rotation, selected, added, onClick, onRotate, onDuplicate, onDelete, style }: TileProps) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({ id: entry.id });
  const added_ = added !== null;
  return (
    <div
      ref={setNodeRef}
      className={clsx('pw-de__tile', selected && 'is-selected', isDragging && 'is-dragging', added_ && 'animate-pdf-page-added')}
      style={{ ...style, transform: CSS.Translate.toString(transform), transition, animationDelay: added_ ? `${ADDED_DELAY_MS * Math.min(added!, ADDED_DELAY_CAP)}ms` : undefined }}
      data-testid="page-tile"
      data-id={entry.id}
      data-page={entry.sourcePage}
      data-page-added={added_ ? '' : undefined}
      aria-selected={selected}
      role="option"
      aria-label={`Page ${position}`}
      onClick={onClick}
    >
      <TilePicture page={entry.sourcePage} rotation={rotation} />
      <span className="pw-de__badge">{position}</span>
      <div className="pw-de__tile-actions" onClick={(e) => e.stopPropagation()}>
        <button type="button" ref={setActivatorNodeRef} className="pw-de__handle" aria-label="Drag to reorder" title="Drag to reorder" {...attributes} {...listeners}>
          <GripVertical size={14} aria-hidden />
        </button>
        <button type="button" aria-label="Rotate left" title="Rotate left" onClick={() => onRotate(-90)}>
          <RotateCcw size={14} aria-hidden />
        </button>
        <button type="button" aria-label="Rotate right" title="Rotate right" onClick={() => onRotate(90)}>
          <RotateCw size={14} aria-hidden />
        </button>
        <button type="button" aria-label="Duplicate" title="Duplicate" onClick={onDuplicate}>
          <Copy size={14} aria-hidden />
        </button>
        <button type="button" aria-label="Delete" title="Delete" onClick={onDelete}>
          <Trash2 size={14} aria-hidden />
        </button>
      </div>
    </div>
  );
}
