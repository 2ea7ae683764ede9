// Select mode's layer over a page: editable lines can be dragged (several when selected), Shift-click
// selects, a drag on empty space selects the lines its box touches, one selected line can be resized
// or removed.
import { useEffect, useRef, useState } from 'react';
import { clamp } from '../../edit';
import { localPoint, turnOf } from '../turn';
import { drag } from './drag';
import { bandBetween, boxesTouched, clampFontSize, snapBox, type Band, type ScreenBox, type Snap } from './edit';
import type { TextLine } from './lines';
import { lineKey, type TextSession } from './session';

const MOVE_THRESHOLD = 3;
const contains = (b: ScreenBox, x: number, y: number) => x >= b.left && x <= b.left + b.width && y >= b.top && y <= b.top + b.height;

type Selecting = Band & { keys: Set<string> };

/** The band a drag on empty space draws, with the keys of the lines it selects so far. */
function useBandSelection(session: TextSession, page: number, layer: React.RefObject<HTMLDivElement | null>, lines: TextLine[], editable: TextLine[], boxOf: (l: TextLine) => ScreenBox) {
  const [band, setBand] = useState<Selecting | null>(null);
  const current = useRef({ lines, editable, boxOf });
  current.current = { lines, editable, boxOf };

  // Presses on empty space reach the page under this layer, which lets them through to the viewer's
  // marks and text. The box starts where the viewer itself sees empty space (its own surface, not a
  // mark) and away from the lines of text it would select.
  useEffect(() => {
    const own = layer.current;
    const surface = own?.closest('.pw-annot__overlay')?.parentElement;
    if (!own || !surface) return;
    const onDown = (e: PointerEvent) => {
      if (e.button !== 0 || e.target !== surface || session.busy) return;
      const turn = turnOf(own);
      const at = (ev: PointerEvent) => {
        const p = localPoint(own, turn, ev.clientX, ev.clientY);
        return { x: clamp(p.x, 0, own.offsetWidth), y: clamp(p.y, 0, own.offsetHeight) };
      };
      const start = at(e);
      const { lines, editable, boxOf } = current.current;
      if (lines.some((l) => contains(boxOf(l), start.x, start.y))) return;
      e.preventDefault();
      const base = e.shiftKey ? new Set(session.selected) : new Set<string>();
      let keys: Set<string> | null = null;
      const move = (ev: PointerEvent) => {
        // The viewer sees the press and the release only, as a click on empty space.
        ev.stopPropagation();
        const p = at(ev);
        const box = bandBetween(start.x, start.y, p.x, p.y, keys !== null);
        if (!box) return;
        keys = new Set(base);
        for (const i of boxesTouched(box, editable.map(boxOf))) keys.add(lineKey(page, editable[i]));
        setBand({ ...box, keys });
      };
      const end = () => {
        window.removeEventListener('pointermove', move, true);
        window.removeEventListener('pointerup', end, true);
        window.removeEventListener('pointercancel', end, true);
        setBand(null);
        if (keys) session.selected = keys;
        else if (!e.shiftKey) session.selected.clear();
        session.emit();
      };
      window.addEventListener('pointermove', move, true);
      window.addEventListener('pointerup', end, true);
      window.addEventListener('pointercancel', end, true);
    };
    surface.addEventListener('pointerdown', onDown);
    return () => surface.removeEventListener('pointerdown', onDown);
  }, [session, page, layer]);
  return band;
}

/** Drags that move lines (the selection together) and resize one, with what they show meanwhile. */
function useLineDrags(session: TextSession, page: number, editable: TextLine[], selected: TextLine[], boxOf: (l: TextLine) => ScreenBox, scale: number, onSnap: (s: Snap | null) => void) {
  const [offset, setOffset] = useState<{ keys: Set<string>; dx: number; dy: number } | null>(null);
  const [sizing, setSizing] = useState<{ key: string; size: number } | null>(null);

  const startDrag = (line: TextLine) => (e: React.PointerEvent) => {
    if (e.button !== 0 || session.busy) return;
    const key = lineKey(page, line);
    if (e.shiftKey) {
      e.preventDefault();
      e.stopPropagation();
      if (session.selected.has(key)) session.selected.delete(key);
      else session.selected.add(key);
      session.emit();
      return;
    }
    const group = session.selected.has(key) ? selected : [line];
    const keys = new Set(group.map((l) => lineKey(page, l)));
    const others = editable.filter((l) => !keys.has(lineKey(page, l))).map(boxOf);
    const b = boxOf(line);
    const layer = (e.currentTarget as HTMLElement).closest('.pw-text')!;
    const local = localPoint(layer, turnOf(layer), e.clientX, e.clientY);
    const at = { pageIndex: page, x: local.x / scale, y: local.y / scale };
    // The last shown offset is the one moved to: taken here, not in a state updater, so the move is
    // queued at the release itself, before a save that follows it can start.
    let shown: { dx: number; dy: number } | null = null;
    drag(e, MOVE_THRESHOLD, {
      move(dx, dy) {
        const s = snapBox({ ...b, left: b.left + dx, top: b.top + dy }, others);
        onSnap(s);
        shown = { dx: dx + s.dx, dy: dy + s.dy };
        setOffset({ keys, ...shown });
      },
      end(_dx, _dy, moved) {
        onSnap(null);
        setOffset(null);
        if (moved && shown) void session.move(page, group, shown.dx / scale, -shown.dy / scale);
        // A click on a line under a mark or a link selects that (a drag still moves the line).
        if (!moved && session.host.selectMarkAt(at, { x: e.clientX, y: e.clientY })) return;
        if (!moved) {
          session.selected.clear();
          session.selected.add(key);
          session.emit();
        }
      },
    });
  };

  const startResize = (line: TextLine) => (e: React.PointerEvent) => {
    const b = boxOf(line);
    const start = line.style.fontSize;
    const key = lineKey(page, line);
    let size: number | null = null;
    drag(e, 0, {
      move(dx) {
        size = clampFontSize((start * Math.max(1, b.width + dx)) / Math.max(1, b.width));
        setSizing({ key, size });
      },
      end() {
        setSizing(null);
        if (size !== null && Math.abs(size - start) >= 0.2) void session.resize(page, line, size);
      },
    });
  };

  return { offset, sizing, startDrag, startResize };
}

export function SelectLayer({
  session,
  page,
  lines,
  boxOf,
  scale,
  layer,
  onSnap,
}: {
  session: TextSession;
  page: number;
  lines: TextLine[];
  boxOf(l: TextLine): ScreenBox;
  scale: number;
  layer: React.RefObject<HTMLDivElement | null>;
  onSnap(s: Snap | null): void;
}) {
  const editable = lines.filter((l) => l.editable);
  const band = useBandSelection(session, page, layer, lines, editable, boxOf);
  const isSelected = (key: string) => (band ? band.keys.has(key) : session.selected.has(key));
  const selected = editable.filter((l) => isSelected(lineKey(page, l)));
  const { offset, sizing, startDrag, startResize } = useLineDrags(session, page, editable, selected, boxOf, scale, onSnap);

  return (
    <>
      {editable.map((line) => {
        const key = lineKey(page, line);
        const b = boxOf(line);
        const shift = offset?.keys.has(key) ? offset : null;
        const chosen = isSelected(key);
        return (
          <div
            key={key}
            role="button"
            tabIndex={0}
            // The viewer leaves presses here alone: a drag moves the line, it does not select its text.
            data-no-interaction=""
            className={`pw-text__drag${chosen ? ' is-selected' : ''}`}
            aria-label={`Move text: ${line.text}`}
            aria-pressed={chosen}
            style={{ left: b.left + (shift?.dx ?? 0), top: b.top + (shift?.dy ?? 0), width: b.width, height: b.height, pointerEvents: 'auto' }}
            onPointerDown={startDrag(line)}
          >
            {chosen && selected.length === 1 && !band && (
              <>
                <span className="pw-text__handle pw-text__handle--right" role="button" aria-label="Drag to resize text" title="Drag to resize text" onPointerDown={startResize(line)} />
                {sizing?.key === key && <span className="pw-text__size">{sizing.size} pt</span>}
                <button
                  type="button"
                  className="pw-text__remove"
                  onPointerDown={(e) => e.stopPropagation()}
                  onClick={() => void session.remove(page, [line])}
                >
                  Remove this text
                </button>
              </>
            )}
          </div>
        );
      })}
      {band && <div className="pw-text__band" aria-hidden="true" style={{ left: band.left, top: band.top, width: band.width, height: band.height }} />}
    </>
  );
}
