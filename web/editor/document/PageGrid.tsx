// The Merge tab's page grid: tiles rendered as they come near the view, selection, rotate, delete,
// duplicate, drag to reorder, and adding pages from files chosen, dropped or pasted.
import { closestCenter, DndContext, MouseSensor, TouchSensor, useSensor, useSensors, type DragEndEvent } from '@dnd-kit/core';
import { rectSortingStrategy, SortableContext } from '@dnd-kit/sortable';
import clsx from 'clsx';
import { Plus } from 'lucide-react';
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import type { DocumentEdit } from './documentEdit';
import { MERGE_ACCEPT } from '../merge';
import { GridContext, Tile, usePictures } from './PageTile';
import {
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
  TILE_W,
  VIEWPORT_MAX,
  VIRTUAL_ABOVE,
  type GridState,
  type PageEntry,
  type Selection,
} from './pages';

type GridMembers = Pick<DocumentEdit, 'pageOrder' | 'rotations' | 'deletedPages' | 'duplicatedPages'>;
type Adding = { onFiles(files: File[]): void; merging: boolean; heavy: boolean; addedPages: number[] };

export interface PageGridProps {
  pageCount: number;
  edit: GridMembers;
  onChange(members: GridMembers): void;
  /** The page's picture; rejected when it cannot be drawn (the tile keeps its spinner). */
  render(page: number, dpi: number): Promise<Blob>;
  /** Adding pages; absent where the document's bytes are not in the page. */
  adding?: Adding;
}

const hasFiles = (e: React.DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes('Files');

/** The scroll box's height for a long document's rows. */
const viewportHeight = (count: number, columns: number) => Math.min(Math.ceil(count / columns) * ROW_H, VIEWPORT_MAX);

/** The width the tiles have inside the scroll box, kept as the box is resized. */
function useTilesWidth(root: HTMLElement | null) {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    if (!root) return;
    const measure = () => setWidth(root.clientWidth - 24);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(root);
    return () => ro.disconnect();
  }, [root]);
  return width;
}

/** Files dragged over the grid show where they go, and are added when dropped unless a merge is running. */
function useFileDrop(adding: Adding | undefined) {
  const [dropping, setDropping] = useState(false);
  const handlers = {
    onDragOver(e: React.DragEvent) {
      if (!adding || !hasFiles(e)) return;
      e.preventDefault();
      setDropping(true);
    },
    onDragLeave(e: React.DragEvent) {
      if (e.currentTarget === e.target) setDropping(false);
    },
    onDrop(e: React.DragEvent) {
      if (!adding || !hasFiles(e)) return;
      e.preventDefault();
      setDropping(false);
      if (!adding.merging) adding.onFiles(Array.from(e.dataTransfer.files));
    },
  };
  return { dropping, handlers };
}

/** A long document's tiles: only the rows in view and one beside it are made. */
function VirtualTiles({ count, columns, scrollTop, tile }: { count: number; columns: number; scrollTop: number; tile(index: number, style: React.CSSProperties): React.ReactNode }) {
  const rows = Math.ceil(count / columns);
  const height = viewportHeight(count, columns);
  const first = Math.max(0, Math.floor(scrollTop / ROW_H) - 1);
  const last = Math.min(rows - 1, Math.ceil((scrollTop + height) / ROW_H));
  const tiles: React.ReactNode[] = [];
  for (let r = first; r <= last; r++) {
    for (let c = 0; c < columns; c++) {
      const i = r * columns + c;
      if (i >= count) break;
      tiles.push(tile(i, { position: 'absolute', top: r * ROW_H, left: 12 + c * (TILE_W + 12) }));
    }
  }
  return (
    <div className="pw-de__virtual" style={{ height: rows * ROW_H }} data-testid="page-grid-virtual">
      {tiles}
    </div>
  );
}

function GridToolbar(p: { count: number; selected: number; adding?: Adding; onRotate(step: 90 | -90): void; onDelete(): void; onAdd(): void }) {
  const { adding } = p;
  return (
    <div className="pw-de__toolbar" role="toolbar" aria-label="Pages">
      <span data-testid="page-count">{pageCountText(p.count, p.selected)}</span>
      {adding?.merging && adding.heavy && <span className="pw-de__note">Large document, this can take a minute</span>}
      <span className="pw-de__spacer" />
      <button type="button" disabled={p.selected === 0} onClick={() => p.onRotate(-90)}>
        Rotate selected left
      </button>
      <button type="button" disabled={p.selected === 0} onClick={() => p.onRotate(90)}>
        Rotate selected right
      </button>
      <button type="button" disabled={p.selected === 0} onClick={p.onDelete}>
        Delete selected
      </button>
      {adding && (
        <button type="button" disabled={adding.merging} onClick={p.onAdd}>
          {adding.merging ? 'Adding' : 'Add files'}
        </button>
      )}
    </div>
  );
}

/** The grid's entries and selection, and the edits that change them, each handed on as a record. */
function useGridEdits(pageCount: number, edit: GridMembers, onChange: PageGridProps['onChange']) {
  const [state, setState] = useState<GridState>(() => ({ entries: entriesOf(edit.pageOrder, edit.duplicatedPages, pageCount), duplicatedPages: edit.duplicatedPages ?? [] }));
  const [selection, setSelection] = useState<Selection>(NO_SELECTION);
  const rotations = edit.rotations ?? {};

  const commit = (next: GridState, nextRotations = rotations, keepSelection = true) => {
    setState(next);
    if (!keepSelection) setSelection(NO_SELECTION);
    onChange(gridRecord(next, nextRotations, edit.deletedPages));
  };
  // An empty list is the whole document again.
  const shown = state.entries.length > 0 ? state.entries : entriesOf([], [], pageCount);
  const rotate = (ids: ReadonlySet<string>, step: 90 | -90) => commit(state, rotateSelected(rotations, state.entries, ids, step));
  const remove = (ids: ReadonlySet<string>) => commit(deleteEntries(state, ids), rotations, false);
  return {
    shown,
    selection,
    rotations,
    /** The tile's own action works on the selection when the tile is in it. */
    targets: (id: string) => (selection.ids.has(id) ? selection.ids : new Set([id])),
    click: (id: string, e: MouseEvent) => setSelection(clickSelect(selection, shown, id, { shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey })),
    rotate,
    remove,
    duplicate: (id: string) => commit(duplicateEntry({ entries: shown, duplicatedPages: state.duplicatedPages }, id)),
    move(fromId: string, toId: string | null) {
      const next = moveEntry(shown, fromId, toId);
      if (next !== shown) commit({ entries: next, duplicatedPages: state.duplicatedPages });
    },
  };
}

export function PageGrid({ pageCount, edit, onChange, render, adding }: PageGridProps) {
  const grid = useGridEdits(pageCount, edit, onChange);
  const [root, setRoot] = useState<HTMLDivElement | null>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const chooser = useRef<HTMLInputElement>(null);
  const picture = usePictures(render);
  const context = useMemo(() => ({ root, picture }), [root]); // eslint-disable-line react-hooks/exhaustive-deps
  const width = useTilesWidth(root);
  const drop = useFileDrop(adding);
  const sensors = useSensors(
    useSensor(MouseSensor, { activationConstraint: { distance: 6 } }),
    useSensor(TouchSensor, { activationConstraint: { delay: 180, tolerance: 5 } }),
  );
  const { shown, selection } = grid;
  const chooseFiles = () => chooser.current?.click();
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
      rotation={rotationOf(grid.rotations, entry.sourcePage)}
      selected={selection.ids.has(entry.id)}
      added={addedOrder(entry.sourcePage)}
      style={style}
      onClick={(e) => grid.click(entry.id, e)}
      onRotate={(step) => grid.rotate(grid.targets(entry.id), step)}
      onDuplicate={() => grid.duplicate(entry.id)}
      onDelete={() => grid.remove(grid.targets(entry.id))}
    />
  );

  return (
    <GridContext.Provider value={context}>
      <div className="pw-de__grid">
        <GridToolbar count={shown.length} selected={selection.ids.size} adding={adding} onRotate={(step) => grid.rotate(selection.ids, step)} onDelete={() => grid.remove(selection.ids)} onAdd={chooseFiles} />
        <div
          ref={setRoot}
          className={clsx('pw-de__scroll', virtual && 'is-virtual')}
          style={virtual ? { height: viewportHeight(shown.length, columns) } : undefined}
          onScroll={(e) => virtual && setScrollTop(e.currentTarget.scrollTop)}
          role="listbox"
          aria-multiselectable
          aria-label="Pages"
          data-testid="page-grid"
          {...drop.handlers}
        >
          <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={({ active, over }: DragEndEvent) => grid.move(String(active.id), over ? String(over.id) : null)}>
            <SortableContext items={shown.map((e) => e.id)} strategy={rectSortingStrategy}>
              {virtual ? (
                <VirtualTiles count={shown.length} columns={columns} scrollTop={scrollTop} tile={(i, style) => tileFor(shown[i], i, style)} />
              ) : (
                <div className="pw-de__tiles" style={{ gridTemplateColumns: `repeat(${columns}, ${TILE_W}px)` }}>
                  {shown.map((e, i) => tileFor(e, i))}
                  {adding && (
                    <button type="button" className="pw-de__add-tile" disabled={adding.merging} onClick={chooseFiles} data-testid="add-tile">
                      <Plus size={20} aria-hidden />
                      {adding.merging ? (adding.heavy ? 'Adding, this takes a minute' : 'Adding pages') : 'Add PDF or image'}
                    </button>
                  )}
                </div>
              )}
            </SortableContext>
          </DndContext>
          {drop.dropping && <div className="pw-de__drop">Drop to add pages</div>}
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
