// Drawn over each page: the areas redrawn from the text engine, the outlines of the page's lines, the
// edit box, and in select mode the lines that can be dragged.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import type { PageOverlayProps } from '../annotatorPlugins';
import { toHex } from './colours';
import { bandBetween, boxesTouched, clampFontSize, screenBox, snapBox, type Band, type ScreenBox, type Snap } from './edit';
import { screenFontFamily } from './fonts';
import type { Rect, TextLine } from './lines';
import { lineKey, type OpenEdit, type TextSession } from './session';
import { localPoint, turnOf, unturnDelta } from '../turn';

export const SCAN_MESSAGE = 'This page is a scan - there is no text to edit. Convert it with OCR instead.';
const MOVE_THRESHOLD = 3;

export function useSession(session: TextSession) {
  useSyncExternalStore(session.subscribe, session.snapshot);
}

export function TextOverlay({ session, pageIndex, scale, width, height, tool, turn, drawn }: PageOverlayProps & { session: TextSession }) {
  useSession(session);
  const ref = useRef<HTMLDivElement>(null);
  const [snap, setSnap] = useState<Snap | null>(null);
  // Read once the page shows: its picture is drawn first.
  const read = drawn ? session.linesRead(pageIndex) : null;
  const lines = read ?? [];
  const pageH = session.pageHeight(pageIndex, height);
  const boxOf = (l: TextLine) => screenBox(l.rect, l.originY, pageH, scale);
  const edit = session.edit?.page === pageIndex ? session.edit : null;
  const editing = tool === 'edittext';
  const selecting = tool === null;

  const onEmptyPointer = (e: React.PointerEvent) => {
    if (!editing || e.target !== e.currentTarget || e.button !== 0) return;
    // Keeps the press from taking the focus away from the box it opens.
    e.preventDefault();
    if (session.edit) {
      void session.commit();
      return;
    }
    if (!session.canStartNewAt() || session.busy) return;
    const local = localPoint(e.currentTarget, turn, e.clientX, e.clientY);
    const x = local.x / scale;
    const y = pageH - local.y / scale;
    session.startNew(pageIndex, x, y - 4, scale);
  };

  return (
    <div ref={ref} className="pw-text" style={{ width: width * scale, height: height * scale }} onPointerDown={onEmptyPointer} data-testid={`text-layer-${pageIndex + 1}`}>
      {session.areas(pageIndex).map((a, i) => (
        <Repaint key={`${i}:${session.history.applied.length}`} session={session} page={pageIndex} rect={a.rect} scale={scale} pageH={pageH} />
      ))}
      {editing && read?.length === 0 && !edit && <p className="pw-text__scan">{SCAN_MESSAGE}</p>}
      {editing &&
        lines.map((line) => {
          if (edit?.line === line) return null;
          const b = boxOf(line);
          const link = session.linkAt(pageIndex, line.rect);
          const match = session.currentMatch?.page === pageIndex && session.currentMatch.line === line;
          const style = { left: b.left, top: b.top, width: b.width, height: b.height };
          return line.editable ? (
            <button
              key={lineKey(pageIndex, line)}
              type="button"
              className={`pw-text__line${match ? ' is-match' : ''}`}
              style={style}
              aria-label={`Edit text: ${line.text}`}
              title={link?.uri}
              onPointerDown={(e) => e.stopPropagation()}
              onClick={async () => {
                if (session.busy) return;
                await session.commit();
                session.startLine(pageIndex, line, scale);
              }}
            />
          ) : (
            <div key={lineKey(pageIndex, line)} className="pw-text__line is-locked" style={style} role="note" aria-label="This text cannot be edited" title="This text can't be edited" />
          );
        })}
      {editing && edit && <EditBox session={session} edit={edit} scale={scale} pageH={pageH} others={lines.filter((l) => l !== edit.line).map(boxOf)} onSnap={setSnap} />}
      {selecting && <SelectLayer session={session} page={pageIndex} lines={lines} boxOf={boxOf} scale={scale} layer={ref} onSnap={setSnap} />}
      {snap && <Guides snap={snap} width={width * scale} height={height * scale} />}
    </div>
  );
}

/** An area of the page drawn by the text engine, over the viewer's older picture of it. */
function Repaint({ session, page, rect, scale, pageH }: { session: TextSession; page: number; rect: Rect; scale: number; pageH: number }) {
  const ref = useRef<HTMLCanvasElement>(null);
  const ratio = Math.min(2, window.devicePixelRatio || 1);
  useLayoutEffect(() => {
    const canvas = ref.current;
    if (!canvas || !session.doc) return;
    try {
      const px = session.doc.render(page, scale * ratio, rect);
      canvas.width = px.width;
      canvas.height = px.height;
      canvas.getContext('2d')?.putImageData(new ImageData(new Uint8ClampedArray(px.data), px.width, px.height), 0, 0);
    } catch {
      // The viewer's own picture stays visible.
    }
  });
  return (
    <canvas
      ref={ref}
      className="pw-text__repaint"
      aria-hidden="true"
      style={{ left: rect.left * scale, top: (pageH - rect.top) * scale, width: (rect.right - rect.left) * scale, height: (rect.top - rect.bottom) * scale }}
    />
  );
}

function Guides({ snap, width, height }: { snap: Snap; width: number; height: number }) {
  return (
    <svg className="pw-text__guides" width={width} height={height} aria-hidden="true">
      {snap.candidatesX.map((x, i) => (
        <line key={`cx${i}`} x1={x} x2={x} y1={0} y2={height} className="is-candidate" />
      ))}
      {snap.candidatesY.map((y, i) => (
        <line key={`cy${i}`} x1={0} x2={width} y1={y} y2={y} className="is-candidate" />
      ))}
      {snap.xs.map((x, i) => (
        <line key={`x${i}`} x1={x} x2={x} y1={0} y2={height} className="is-snapped" />
      ))}
      {snap.ys.map((y, i) => (
        <line key={`y${i}`} x1={0} x2={width} y1={y} y2={y} className="is-snapped" />
      ))}
    </svg>
  );
}

/**
 * Pointer drags: start, move with the distance so far, end; a press that never moves `threshold` is a
 * click. Distances are in the page's own axes, which a turned page does not share with the screen.
 */
function drag(e: React.PointerEvent, threshold: number, on: { move(dx: number, dy: number): void; end(dx: number, dy: number, moved: boolean): void }) {
  e.preventDefault();
  e.stopPropagation();
  const x0 = e.clientX;
  const y0 = e.clientY;
  const turn = turnOf(e.currentTarget as Element);
  let moved = false;
  const move = (ev: PointerEvent) => {
    const d = unturnDelta(turn, ev.clientX - x0, ev.clientY - y0);
    if (!moved && Math.hypot(d.x, d.y) < threshold) return;
    moved = true;
    on.move(d.x, d.y);
  };
  const up = (ev: PointerEvent) => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    const d = unturnDelta(turn, ev.clientX - x0, ev.clientY - y0);
    on.end(d.x, d.y, moved);
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
}

function measure(text: string, font: string): number {
  const ctx = document.createElement('canvas').getContext('2d');
  if (!ctx) return text.length * 8;
  ctx.font = font;
  return Math.max(0, ...text.split('\n').map((l) => ctx.measureText(l || ' ').width));
}

function EditBox({ session, edit, scale, pageH, others, onSnap }: { session: TextSession; edit: OpenEdit; scale: number; pageH: number; others: ScreenBox[]; onSnap(s: Snap | null): void }) {
  const area = useRef<HTMLTextAreaElement>(null);
  const [sizing, setSizing] = useState<number | null>(null);
  const fontPx = edit.fontSize * scale;
  const family = `"${screenFontFamily(edit.face)}", sans-serif`;
  const font = `${edit.face.italic ? 'italic ' : ''}${edit.face.bold ? 'bold ' : ''}${fontPx}px ${family}`;
  useScreenFont(edit.face.file);
  useEffect(() => {
    const focus = () => {
      area.current?.focus();
      area.current?.setSelectionRange(area.current.value.length, area.current.value.length);
    };
    focus();
    // Once more after the press that opened it, should that have taken the focus; a box that kept it
    // keeps what is selected in it by then.
    const frame = requestAnimationFrame(() => document.activeElement !== area.current && focus());
    return () => cancelAnimationFrame(frame);
  }, [edit.line, edit.anchorX, edit.anchorY]);

  const base: ScreenBox = edit.line
    ? screenBox(edit.line.rect, edit.line.originY, pageH, scale)
    : { left: edit.anchorX * scale, top: (pageH - edit.anchorY - edit.fontSize) * scale, width: 0, height: edit.fontSize * 1.2 * scale, baseline: edit.fontSize * scale };
  const lineCount = edit.text.split('\n').length;
  const width = Math.max(base.width, measure(edit.text || 'New text', font)) + 14;
  const height = Math.max(base.height, fontPx * 1.2 * lineCount);
  // The text sits where the line was: the box's border and padding stand out to its left.
  const left = base.left - 8 + edit.dragX;
  const top = base.top + base.baseline - fontPx * 0.95 + edit.dragY;

  const moveBy = (dx: number, dy: number) => session.update({ dragX: edit.dragX + dx, dragY: edit.dragY + dy });

  const startMove = (e: React.PointerEvent) => {
    const startX = edit.dragX;
    const startY = edit.dragY;
    drag(e, 0, {
      move(dx, dy) {
        const moving = { ...base, left: base.left + startX + dx, top: base.top + startY + dy };
        const s = snapBox(moving, others);
        onSnap(s);
        session.update({ dragX: startX + dx + s.dx, dragY: startY + dy + s.dy });
      },
      end() {
        onSnap(null);
        area.current?.focus();
      },
    });
  };

  const startResize = (side: -1 | 1) => (e: React.PointerEvent) => {
    const startSize = edit.fontSize;
    const startWidth = Math.max(1, width - 14);
    drag(e, 0, {
      move(dx) {
        const size = clampFontSize((startSize * (startWidth + side * dx)) / startWidth);
        setSizing(size);
        session.update({ fontSize: size });
      },
      end() {
        setSizing(null);
        area.current?.focus();
      },
    });
  };

  return (
    <div className="pw-text__edit" data-pw-text-edit="" style={{ left, top }} onPointerDown={(e) => e.stopPropagation()}>
      <textarea
        ref={area}
        aria-label="Text"
        className="pw-text__area"
        placeholder="New text"
        value={edit.text}
        rows={lineCount}
        spellCheck={false}
        style={{ width, height, font, lineHeight: 1.2, color: toHex(edit.color), background: edit.background }}
        onChange={(e) => session.update({ text: e.target.value })}
        onKeyDown={(e) => {
          const mod = e.ctrlKey || e.metaKey;
          if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            session.cancel();
          } else if (mod && (e.key === 'b' || e.key === 'B')) {
            e.preventDefault();
            session.update({ face: { ...edit.face, ...faceWith(edit, { bold: !edit.face.bold }) } });
          } else if (mod && (e.key === 'i' || e.key === 'I')) {
            e.preventDefault();
            session.update({ face: { ...edit.face, ...faceWith(edit, { italic: !edit.face.italic }) } });
          }
        }}
      />
      <button type="button" className="pw-text__handle pw-text__handle--move" aria-label="Drag to move text" title="Drag to move text" onPointerDown={startMove} onKeyDown={(e) => {
        const step = e.shiftKey ? 10 : 1;
        const by: Record<string, [number, number]> = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
        if (by[e.key]) {
          e.preventDefault();
          const d = unturnDelta(turnOf(e.currentTarget), ...by[e.key]);
          moveBy(d.x, d.y);
        }
      }} />
      <button type="button" className="pw-text__handle pw-text__handle--left" aria-label="Drag to resize text" title="Drag to resize text" onPointerDown={startResize(-1)} />
      <button type="button" className="pw-text__handle pw-text__handle--right" aria-label="Drag to resize text" title="Drag to resize text" onPointerDown={startResize(1)} />
      {sizing !== null && <span className="pw-text__size">{sizing} pt</span>}
      <div className="pw-text__actions">
        <button type="button" aria-label="Save" title="Save" onClick={() => void session.commit()}>✓</button>
        <button type="button" aria-label="Cancel (Esc)" title="Cancel (Esc)" onClick={() => session.cancel()}>✕</button>
        {edit.line && (
          <button type="button" aria-label="Delete this text" title="Delete this text" onClick={() => void session.deleteEdited()}>🗑</button>
        )}
      </div>
    </div>
  );
}

function faceWith(edit: OpenEdit, change: { bold?: boolean; italic?: boolean }) {
  const bold = change.bold ?? edit.face.bold;
  const italic = change.italic ?? edit.face.italic;
  const style = bold && italic ? 'bolditalic' : bold ? 'bold' : italic ? 'italic' : 'regular';
  return { bold, italic, file: `${edit.face.family}-${style}.ttf` };
}

const registered = new Set<string>();
/** Registers the face's file as the screen font "pw-edit-{name}" once. */
export function useScreenFont(file: string) {
  const [, setReady] = useState(0);
  useEffect(() => {
    if (registered.has(file) || typeof FontFace === 'undefined') return;
    registered.add(file);
    const face = new FontFace(screenFontFamily({ file }), `url(/e/${file})`);
    face
      .load()
      .then((f) => {
        document.fonts.add(f);
        setReady((n) => n + 1);
      })
      .catch(() => registered.delete(file));
  }, [file]);
}

/**
 * Select mode: editable lines can be dragged (several when selected), Shift-click selects, a drag on
 * empty space selects the lines its box touches, one selected line can be resized or removed.
 */
function SelectLayer({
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
  const [offset, setOffset] = useState<{ keys: Set<string>; dx: number; dy: number } | null>(null);
  const [sizing, setSizing] = useState<{ key: string; size: number } | null>(null);
  const [band, setBand] = useState<(Band & { keys: Set<string> }) | null>(null);
  const editable = lines.filter((l) => l.editable);
  const isSelected = (key: string) => (band ? band.keys.has(key) : session.selected.has(key));
  const selected = editable.filter((l) => isSelected(lineKey(page, l)));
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

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const contains = (b: ScreenBox, x: number, y: number) => x >= b.left && x <= b.left + b.width && y >= b.top && y <= b.top + b.height;
