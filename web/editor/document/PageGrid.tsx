// The Merge tab's page grid: tiles rendered as they come near the view, selection, rotate, delete,
// duplicate, drag to reorder, and adding pages from files chosen, dropped or pasted.
import { closestCenter, DndContext, MouseSensor, TouchSensor, useSensor, useSensors, type DragEndEvent } from '@dnd-kit/core';
import { rectSortingStrategy, SortableContext, useSortable } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import clsx from 'clsx';
import { Copy, GripVertical, Plus, RotateCcw, RotateCw, Trash2 } from 'lucide-react';
import { createContext, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import type { DocumentEdit } from './documentEdit';
import { Spinner } from '../../common/ui';
import { MERGE_ACCEPT } from '../merge';
import {
  ADDED_DELAY_CAP,
  ADDED_DELAY_MS,
  clickSelect,
  deleteEntries,
  duplicateEntry,
  entriesOf,
  gridColumns,
  gridRecord,
  moveEntry,
  NO_SELECTION,
  pageCountText,
  rotateSelected,
  rotationOf,
  ROW_H,
  TILE_H,
  TILE_W,
  tileDpi,
  VIEWPORT_MAX,
  VIRTUAL_ABOVE,
  type GridState,
  type PageEntry,
  type Selection,
} from './pages';

type GridMembers = Pick<DocumentEdit, 'pageOrder' | 'rotations' | 'deletedPages' | 'duplicatedPages'>;

export interface PageGridProps {
  pageCount: number;
  edit: GridMembers;
  onChange(members: GridMembers): void;
  /** The page's picture; rejected when it cannot be drawn (the tile keeps its spinner). */
  render(page: number, dpi: number): Promise<Blob>;
  /** Adding pages; absent where the document's bytes are not in the page. */
  adding?: { onFiles(files: File[]): void; merging: boolean; heavy: boolean; addedPages: number[] };
}

/** The scroll box tiles measure their nearness against, and one picture per source page. */
const GridContext = createContext<{ root: HTMLElement | null; picture(page: number): Promise<ImageBitmap> } | null>(null);

function usePictures(render: PageGridProps['render']) {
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

function Tile({ entry, position, rotation, selected, added, onClick, onRotate, onDuplicate, onDelete, style }: TileProps) {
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

const hasFiles = (e: React.DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes('Files');

export function PageGrid({ pageCount, edit, onChange, render, adding }: PageGridProps) {
  const [state, setState] = useState<GridState>(() => ({ entries: entriesOf(edit.pageOrder, edit.duplicatedPages, pageCount), duplicatedPages: edit.duplicatedPages ?? [] }));
  const [selection, setSelection] = useState<Selection>(NO_SELECTION);
  const [root, setRoot] = useState<HTMLDivElement | null>(null);
  const [width, setWidth] = useState(0);
  const [scrollTop, setScrollTop] = useState(0);
  const [dropping, setDropping] = useState(false);
  const chooser = useRef<HTMLInputElement>(null);
  const picture = usePictures(render);
  const context = useMemo(() => ({ root, picture }), [root]); // eslint-disable-line react-hooks/exhaustive-deps
  const rotations = edit.rotations ?? {};

  const sensors = useSensors(
    useSensor(MouseSensor, { activationConstraint: { distance: 6 } }),
    useSensor(TouchSensor, { activationConstraint: { delay: 180, tolerance: 5 } }),
  );

  useLayoutEffect(() => {
    if (!root) return;
    const measure = () => setWidth(root.clientWidth - 24);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(root);
    return () => ro.disconnect();
  }, [root]);

  const commit = (next: GridState, nextRotations = rotations, keepSelection = true) => {
    setState(next);
    if (!keepSelection) setSelection(NO_SELECTION);
    onChange(gridRecord(next, nextRotations, edit.deletedPages));
  };

  const targets = (id: string) => (selection.ids.has(id) ? selection.ids : new Set([id]));
  const rotate = (ids: ReadonlySet<string>, step: 90 | -90) => commit(state, rotateSelected(rotations, state.entries, ids, step));
  const remove = (ids: ReadonlySet<string>) => commit(deleteEntries(state, ids), rotations, false);

  // An empty list is the whole document again.
  const shown = state.entries.length > 0 ? state.entries : entriesOf([], [], pageCount);
  const addedSet = new Set(adding?.addedPages ?? []);
  const addedOrder = (page: number) => (addedSet.has(page) ? adding!.addedPages.indexOf(page) : null);
  const virtual = shown.length > VIRTUAL_ABOVE;
  const columns = gridColumns(width);

  useEffect(() => {
    if (!adding || adding.addedPages.length === 0 || !root) return;
    root.querySelector('[data-page-added]')?.scrollIntoView({ block: 'nearest' });
  }, [adding?.addedPages, root]); // eslint-disable-line react-hooks/exhaustive-deps

  const tileFor = (entry: PageEntry, index: number, style?: React.CSSProperties) => (
    <Tile
      key={entry.id}
      entry={entry}
      position={index + 1}
      rotation={rotationOf(rotations, entry.sourcePage)}
      selected={selection.ids.has(entry.id)}
      added={addedOrder(entry.sourcePage)}
      style={style}
      onClick={(e) => setSelection(clickSelect(selection, shown, entry.id, { shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey }))}
      onRotate={(step) => rotate(targets(entry.id), step)}
      onDuplicate={() => commit(duplicateEntry({ entries: shown, duplicatedPages: state.duplicatedPages }, entry.id))}
      onDelete={() => remove(targets(entry.id))}
    />
  );

  let body: React.ReactNode;
  if (virtual) {
    const rows = Math.ceil(shown.length / columns);
    const height = Math.min(rows * ROW_H, VIEWPORT_MAX);
    const first = Math.max(0, Math.floor(scrollTop / ROW_H) - 1);
    const last = Math.min(rows - 1, Math.ceil((scrollTop + height) / ROW_H));
    const tiles: React.ReactNode[] = [];
    for (let r = first; r <= last; r++) {
      for (let c = 0; c < columns; c++) {
        const i = r * columns + c;
        if (i >= shown.length) break;
        tiles.push(tileFor(shown[i], i, { position: 'absolute', top: r * ROW_H, left: 12 + c * (TILE_W + 12) }));
      }
    }
    body = (
      <div className="pw-de__virtual" style={{ height: rows * ROW_H }} data-testid="page-grid-virtual">
        {tiles}
      </div>
    );
  } else {
    body = (
      <div className="pw-de__tiles" style={{ gridTemplateColumns: `repeat(${columns}, ${TILE_W}px)` }}>
        {shown.map((e, i) => tileFor(e, i))}
        {adding && (
          <button type="button" className="pw-de__add-tile" disabled={adding.merging} onClick={() => chooser.current?.click()} data-testid="add-tile">
            <Plus size={20} aria-hidden />
            {adding.merging ? (adding.heavy ? 'Adding, this takes a minute' : 'Adding pages') : 'Add PDF or image'}
          </button>
        )}
      </div>
    );
  }

  const selected = selection.ids.size;
  return (
    <GridContext.Provider value={context}>
      <div className="pw-de__grid">
        <div className="pw-de__toolbar" role="toolbar" aria-label="Pages">
          <span data-testid="page-count">{pageCountText(shown.length, selected)}</span>
          {adding?.merging && adding.heavy && <span className="pw-de__note">Large document, this can take a minute</span>}
          <span className="pw-de__spacer" />
          <button type="button" disabled={selected === 0} onClick={() => rotate(selection.ids, -90)}>
            Rotate selected left
          </button>
          <button type="button" disabled={selected === 0} onClick={() => rotate(selection.ids, 90)}>
            Rotate selected right
          </button>
          <button type="button" disabled={selected === 0} onClick={() => remove(selection.ids)}>
            Delete selected
          </button>
          {adding && (
            <button type="button" disabled={adding.merging} onClick={() => chooser.current?.click()}>
              {adding.merging ? 'Adding' : 'Add files'}
            </button>
          )}
        </div>
        <div
          ref={setRoot}
          className={clsx('pw-de__scroll', virtual && 'is-virtual')}
          style={virtual ? { height: Math.min(Math.ceil(shown.length / columns) * ROW_H, VIEWPORT_MAX) } : undefined}
          onScroll={(e) => virtual && setScrollTop(e.currentTarget.scrollTop)}
          role="listbox"
          aria-multiselectable
          aria-label="Pages"
          data-testid="page-grid"
          onDragOver={(e) => {
            if (!adding || !hasFiles(e)) return;
            e.preventDefault();
            setDropping(true);
          }}
          onDragLeave={(e) => e.currentTarget === e.target && setDropping(false)}
          onDrop={(e) => {
            if (!adding || !hasFiles(e)) return;
            e.preventDefault();
            setDropping(false);
            if (!adding.merging) adding.onFiles(Array.from(e.dataTransfer.files));
          }}
        >
          <DndContext
            sensors={sensors}
            collisionDetection={closestCenter}
            onDragEnd={({ active, over }: DragEndEvent) => {
              const next = moveEntry(shown, String(active.id), over ? String(over.id) : null);
              if (next !== shown) commit({ entries: next, duplicatedPages: state.duplicatedPages });
            }}
          >
            <SortableContext items={shown.map((e) => e.id)} strategy={rectSortingStrategy}>
              {body}
            </SortableContext>
          </DndContext>
          {dropping && <div className="pw-de__drop">Drop to add pages</div>}
        </div>
        {adding && (
          <input
            ref={chooser}
            type="file"
            multiple
            accept={MERGE_ACCEPT}
            hidden
            data-testid="add-files-input"
            onChange={(e) => {
              const files = Array.from(e.target.files ?? []);
              e.target.value = '';
              if (files.length > 0 && !adding.merging) adding.onFiles(files);
            }}
          />
        )}
      </div>
    </GridContext.Provider>
  );
}
