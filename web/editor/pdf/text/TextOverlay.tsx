// Drawn over each page: the areas redrawn from the text engine, the outlines of the page's lines, the
// edit box, and in select mode the lines that can be dragged (`SelectLayer.tsx`).
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import type { PageOverlayProps } from '../annotatorPlugins';
import { toHex } from './colours';
import { drag } from './drag';
import { clampFontSize, screenBox, snapBox, type ScreenBox, type Snap } from './edit';
import { screenFontFamily } from './fonts';
import type { Rect, TextLine } from './lines';
import { lineKey, type OpenEdit, type TextSession } from './session';
import { SelectLayer } from './SelectLayer';
import { localPoint, turnOf, unturnDelta } from '../turn';

export const SCAN_MESSAGE = 'This page is a scan - there is no text to edit. Convert it with OCR instead.';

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
