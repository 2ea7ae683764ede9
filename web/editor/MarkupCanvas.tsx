// The annotation canvas: draws the picture with its marks and turns pointer drags into marks.
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { randomId, type ImageEdit, type Mark, type Rect } from './edit';
import { pixelHex } from './light';
import {
  dragBox,
  dragHandle,
  handlePoints,
  hitMark,
  isSegment,
  moveMark,
  nextStepNumber,
  snapSegment,
  snapTurn,
  turnHandlePoint,
  turnMark,
} from './marks';
import { markSizeFor, type MarkupPrefs } from './editorChoices';
import { context2d, markBox, measurer, renderLayers, type Canvas } from './render';

export type Tool = 'picker' | 'select' | 'arrow' | 'rect' | 'oval' | 'line' | 'text' | 'step' | 'pen' | 'highlight' | 'blur' | 'pixelate';

export const TOOLS: { id: Tool; label: string; key: string }[] = [
  { id: 'select', label: 'Select', key: 'V' },
  { id: 'arrow', label: 'Arrow', key: 'A' },
  { id: 'rect', label: 'Rectangle', key: 'R' },
  { id: 'text', label: 'Text', key: 'T' },
  { id: 'step', label: 'Numbered step', key: 'N' },
  { id: 'pen', label: 'Pen', key: 'P' },
  { id: 'highlight', label: 'Highlighter', key: 'H' },
  { id: 'blur', label: 'Blur', key: 'B' },
  { id: 'pixelate', label: 'Pixelate', key: 'X' },
  { id: 'oval', label: 'Oval', key: 'O' },
  { id: 'line', label: 'Line', key: 'L' },
];

interface Props {
  /** The picture with its geometry and light applied (the base render); marks go on top. */
  base: Canvas;
  edit: ImageEdit;
  marks: Mark[];
  tool: Tool;
  prefs: MarkupPrefs;
  selectedId: string | null;
  onSelect(id: string | null): void;
  /** `join`: the step joins the previous one with the same key however long ago. */
  onCommit(marks: Mark[], key?: string, join?: boolean): void;
  /** The colour picker read a pixel. */
  onPick(hex: string): void;
  /** Loaded pictures of picture marks, by URL. */
  images?: Map<string, CanvasImageSource>;
}

// `latest` is the marks as the last move left them, which the release commits: the
// render that shows them may not have happened yet.
type Drag =
  | { kind: 'draw'; mark: Mark; ax: number; ay: number; lastX: number; lastY: number }
  | { kind: 'move'; id: string; startX: number; startY: number; moved: boolean; wasSelected: boolean; original: Mark[]; latest?: Mark[] }
  | { kind: 'turn'; from: Mark; box: Rect; a0: number; changed: boolean; latest?: Mark[] }
  | { kind: 'handle'; from: Mark; box: Rect; index: number; changed: boolean; latest?: Mark[] };

const TURN_OFFSET = 26;

type Target = { kind: 'turn'; mark: Mark; box: Rect } | { kind: 'handle'; mark: Mark; box: Rect; index: number } | { kind: 'mark'; mark: Mark } | null;

/** The resize cursor for a handle in the direction (dx, dy) from its mark's centre, y pointing down. */
export function resizeCursor(dx: number, dy: number): string {
  const deg = (((Math.atan2(dy, dx) * 180) / Math.PI) % 180 + 180) % 180;
  const names = ['ew-resize', 'nwse-resize', 'ns-resize', 'nesw-resize'];
  return names[Math.round(deg / 45) % 4];
}

const SELECT_COLOR = '#2877C5';

export function MarkupCanvas({ base, edit, marks, tool, prefs, selectedId, onSelect, onCommit, onPick, images }: Props) {
  const stageRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const [stageSize, setStageSize] = useState({ w: 800, h: 600 });
  const [draft, setDraft] = useState<Mark[] | null>(null);
  const [typing, setTyping] = useState<{ id: string; text: string; before: string } | null>(null);
  const drag = useRef<Drag | null>(null);
  // The cursor shows what a press would do; between moves, the current tool's.
  const [cursor, setCursor] = useState<string | null>(null);
  const toolCursor = tool === 'select' ? 'default' : tool === 'text' ? 'text' : tool === 'picker' ? 'copy' : 'crosshair';
  useEffect(() => setCursor(null), [tool]);
  const [angle, setAngle] = useState<{ x: number; y: number; deg: number } | null>(null);
  // The colour picker's chip: the pixel under the pointer and where it is.
  const [hover, setHoverState] = useState<{ x: number; y: number; hex: string } | null>(null);
  // Tab reads the pointer's colour from here: the chip can be painted before the key listener sees the new state.
  const hoverRef = useRef<{ x: number; y: number; hex: string } | null>(null);
  const setHover = (h: { x: number; y: number; hex: string } | null) => {
    hoverRef.current = h;
    setHoverState(h);
  };
  const onPickRef = useRef(onPick);
  onPickRef.current = onPick;

  const W = base.width;
  const H = base.height;
  const scale = Math.max(0.01, Math.min((stageSize.w - 32) / W, (stageSize.h - 32) / H, 2));
  const shown = draft ?? marks;

  useLayoutEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    const update = () => setStageSize({ w: el.clientWidth || 800, h: el.clientHeight || 600 });
    update();
    const ro = new ResizeObserver(update);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      const c = canvasRef.current;
      if (!c) return;
      c.width = W;
      c.height = H;
      const ctx = context2d(c);
      const layers = renderLayers(base, { ...edit, layers: { ...edit.layers, marks: shown } }, { hideMarkId: typing?.id, skipFrame: true, images });
      ctx.drawImage(layers as CanvasImageSource, 0, 0);
      layers.width = 0;
      const sel = shown.find((m) => m.id === selectedId);
      if (sel && !typing) {
        const b = markBox(sel, W, H, measurer(ctx));
        ctx.save();
        ctx.strokeStyle = SELECT_COLOR;
        ctx.lineWidth = Math.max(1, 1.5 / scale);
        ctx.setLineDash([6 / scale, 4 / scale]);
        const pad = 4 / scale;
        if (!sel.kind.match(/^(arrow|line)$/)) {
          const rot = 'rotation' in sel ? sel.rotation ?? 0 : 0;
          ctx.translate(b.x + b.w / 2, b.y + b.h / 2);
          ctx.rotate((rot * Math.PI) / 180);
          ctx.strokeRect(-b.w / 2 - pad, -b.h / 2 - pad, b.w + 2 * pad, b.h + 2 * pad);
          ctx.setTransform(1, 0, 0, 1, 0, 0);
        }
        ctx.setLineDash([]);
        ctx.fillStyle = '#ffffff';
        const dots = [...handlePoints(sel, b, { w: W, h: H }), turnHandlePoint(sel, b, TURN_OFFSET / scale)];
        for (const [x, y] of dots) {
          ctx.beginPath();
          ctx.arc(x, y, 5 / scale, 0, Math.PI * 2);
          ctx.fill();
          ctx.stroke();
        }
        ctx.restore();
      }
    });
    return () => cancelAnimationFrame(frame);
  }, [base, edit, shown, selectedId, typing, W, H, scale, images]);

  const typingId = typing?.id;
  const textRef = useRef<HTMLTextAreaElement>(null);
  // Focused as the field is put in, not a frame later: keys typed at once
  // would otherwise reach the tool shortcuts instead of the text.
  useLayoutEffect(() => {
    if (typingId) textRef.current?.focus();
  }, [typingId]);

  const toPicture = (e: { clientX: number; clientY: number }) => {
    const r = canvasRef.current!.getBoundingClientRect();
    return { x: (e.clientX - r.left) / scale, y: (e.clientY - r.top) / scale };
  };
  const hexAt = (p: { x: number; y: number }) => {
    const px = context2d(canvasRef.current!).getImageData(Math.max(0, Math.min(W - 1, Math.floor(p.x))), Math.max(0, Math.min(H - 1, Math.floor(p.y))), 1, 1).data;
    return pixelHex(px[0], px[1], px[2]);
  };
  const boxOf = (m: Mark) => markBox(m, W, H, measurer(context2d(canvasRef.current!)));

  function endTyping(keep: boolean) {
    if (!typing) return;
    const t = typing;
    setTyping(null);
    const text = keep ? t.text : t.before;
    const rest = marks.filter((m) => m.id !== t.id);
    const mark = marks.find((m) => m.id === t.id);
    if (!mark || mark.kind !== 'text') return;
    // A new text's creation and its first words are one step in the history.
    const key = t.before ? undefined : 'type:' + t.id;
    if (!text.trim()) {
      onCommit(rest, key, true);
      onSelect(null);
    } else if (text !== mark.text || !t.before) {
      onCommit(marks.map((m) => (m.id === t.id ? { ...mark, text } : m)), key, true);
    }
  }

  function startTyping(m: Mark, list: Mark[]) {
    if (m.kind !== 'text') return;
    onSelect(m.id);
    setTyping({ id: m.id, text: m.text, before: list.find((x) => x.id === m.id) ? m.text : '' });
  }

  /** What a press at a picture point would take hold of: the selected mark's turn handle or a handle, or a mark. */
  function targetAt(p: { x: number; y: number }): Target {
    const sel = marks.find((m) => m.id === selectedId);
    if (sel) {
      const box = boxOf(sel);
      const [tx, ty] = turnHandlePoint(sel, box, TURN_OFFSET / scale);
      if (Math.hypot(p.x - tx, p.y - ty) * scale <= 12) return { kind: 'turn', mark: sel, box };
      const index = handlePoints(sel, box, { w: W, h: H }).findIndex(([hx, hy]) => Math.hypot(p.x - hx, p.y - hy) * scale <= 10);
      if (index >= 0) return { kind: 'handle', mark: sel, box, index };
    }
    const hit = hitMark(marks, p.x, p.y, { w: W, h: H }, 6 / scale, boxOf, tool === 'select');
    return hit && (tool === 'select' || hit.id === selectedId) ? { kind: 'mark', mark: hit } : null;
  }

  function cursorAt(p: { x: number; y: number }): string {
    if (tool === 'picker' || typing) return toolCursor;
    const t = targetAt(p);
    if (!t) return toolCursor;
    if (t.kind === 'turn') return 'grab';
    if (t.kind === 'mark') return 'move';
    if (isSegment(t.mark)) return 'move';
    const [hx, hy] = handlePoints(t.mark, t.box, { w: W, h: H })[t.index];
    return resizeCursor(hx - (t.box.x + t.box.w / 2), hy - (t.box.y + t.box.h / 2));
  }

  function onPointerDown(e: ReactPointerEvent<HTMLCanvasElement>) {
    if (e.button !== 0) return;
    // Keeps the press from moving focus, which would end a text field just opened.
    e.preventDefault();
    if (typing) return endTyping(true);
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const p = toPicture(e);
    if (tool === 'picker') {
      onPick(hexAt(p));
      return;
    }
    const target = targetAt(p);
    if (target?.kind === 'turn') {
      const b = target.box;
      drag.current = { kind: 'turn', from: target.mark, box: b, a0: Math.atan2(p.y - (b.y + b.h / 2), p.x - (b.x + b.w / 2)), changed: false };
      setCursor('grabbing');
      return;
    }
    if (target?.kind === 'handle') {
      drag.current = { kind: 'handle', from: target.mark, box: target.box, index: target.index, changed: false };
      return;
    }
    if (target?.kind === 'mark') {
      const hit = target.mark;
      drag.current = { kind: 'move', id: hit.id, startX: p.x, startY: p.y, moved: false, wasSelected: hit.id === selectedId, original: marks };
      onSelect(hit.id);
      return;
    }
    if (tool === 'select' || selectedId) {
      onSelect(null);
      if (tool === 'select') return;
    }
    const fx = p.x / W;
    const fy = p.y / H;
    const id = randomId();
    const width = markSizeFor(tool === 'highlight' ? 'highlight' : 'pen', prefs.size);
    if (tool === 'step') {
      const mark: Mark = { id, kind: 'step', color: prefs.color, size: markSizeFor('step', prefs.size), x: fx, y: fy, n: nextStepNumber(marks) };
      onCommit([...marks, mark]);
      onSelect(id);
      return;
    }
    if (tool === 'text') {
      const mark: Mark = { id, kind: 'text', color: prefs.color, size: markSizeFor('text', prefs.size), x: fx, y: fy, text: '' };
      onCommit([...marks, mark], 'type:' + id, true);
      startTyping(mark, []);
      return;
    }
    let mark: Mark;
    if (tool === 'arrow' || tool === 'line') {
      mark = { id, kind: tool, color: prefs.color, width, x1: fx, y1: fy, x2: fx, y2: fy, ...(tool === 'arrow' && prefs.arrowHead !== 'bold' ? { head: prefs.arrowHead } : {}) };
    } else if (tool === 'pen' || tool === 'highlight') {
      mark = { id, kind: tool, color: tool === 'highlight' ? prefs.highlightColor : prefs.color, width, points: [[fx, fy]] };
    } else if (tool === 'blur' || tool === 'pixelate') {
      mark = { id, kind: tool, x: fx, y: fy, w: 0, h: 0, strength: prefs.strength };
    } else {
      mark = { id, kind: tool, color: prefs.color, width, x: fx, y: fy, w: 0, h: 0 };
    }
    drag.current = { kind: 'draw', mark, ax: p.x, ay: p.y, lastX: p.x, lastY: p.y };
    setDraft([...marks, mark]);
  }

  function onPointerMove(e: ReactPointerEvent<HTMLCanvasElement>) {
    if (tool === 'picker') {
      const q = toPicture(e);
      setHover({ ...q, hex: hexAt(q) });
    }
    const d = drag.current;
    if (!d) return setCursor(cursorAt(toPicture(e)));
    const p = toPicture(e);
    if (d.kind === 'turn') {
      const c = { x: d.box.x + d.box.w / 2, y: d.box.y + d.box.h / 2 };
      const start = 'rotation' in d.from ? d.from.rotation ?? 0 : 0;
      const deg = snapTurn(start + ((Math.atan2(p.y - c.y, p.x - c.x) - d.a0) * 180) / Math.PI, e.shiftKey);
      d.changed = true;
      const [hx, hy] = turnHandlePoint({ ...d.from, rotation: deg } as Mark, d.box, TURN_OFFSET / scale);
      setAngle({ x: hx, y: hy, deg });
      d.latest = marks.map((m) => (m.id === d.from.id ? turnMark(d.from, d.box, { w: W, h: H }, deg) : m));
      setDraft(d.latest);
      return;
    }
    if (d.kind === 'handle') {
      d.changed = true;
      d.latest = marks.map((m) => (m.id === d.from.id ? dragHandle(d.from, d.index, [p.x, p.y], d.box, { w: W, h: H }) : m));
      setDraft(d.latest);
      return;
    }
    if (d.kind === 'move') {
      const dx = p.x - d.startX;
      const dy = p.y - d.startY;
      if (!d.moved && Math.hypot(dx, dy) * scale < 3) return;
      d.moved = true;
      d.latest = d.original.map((m) => (m.id === d.id ? moveMark(m, dx / W, dy / H) : m));
      setDraft(d.latest);
      return;
    }
    const m = d.mark;
    let next: Mark = m;
    if (m.kind === 'arrow' || m.kind === 'line') {
      let [x2, y2] = [p.x, p.y];
      if (e.shiftKey) [x2, y2] = snapSegment(d.ax, d.ay, p.x, p.y);
      next = { ...m, x2: x2 / W, y2: y2 / H };
    } else if (m.kind === 'pen' || m.kind === 'highlight') {
      if (Math.hypot(p.x - d.lastX, p.y - d.lastY) * scale < 2) return;
      d.lastX = p.x;
      d.lastY = p.y;
      next = { ...m, points: [...m.points, [p.x / W, p.y / H]] };
    } else if ('w' in m) {
      const b = dragBox(d.ax, d.ay, p.x, p.y, e.shiftKey);
      next = { ...m, x: b.x / W, y: b.y / H, w: b.w / W, h: b.h / H };
    }
    d.mark = next;
    setDraft([...marks, next]);
  }

  function onPointerUp(e: ReactPointerEvent<HTMLCanvasElement>) {
    const d = drag.current;
    drag.current = null;
    if (!d) return;
    if (d.kind === 'turn') setCursor(cursorAt(toPicture(e)));
    setDraft(null);
    setAngle(null);
    if (d.kind === 'turn' || d.kind === 'handle') {
      if (d.changed && d.latest) onCommit(d.latest);
      return;
    }
    if (d.kind === 'move') {
      if (d.moved && d.latest) onCommit(d.latest);
      else if (!d.moved && d.wasSelected) {
        const m = marks.find((x) => x.id === d.id);
        if (m && m.kind === 'text') startTyping(m, marks);
      }
      return;
    }
    const m = d.mark;
    if (m.kind !== 'pen' && m.kind !== 'highlight') {
      const b = markBox(m, W, H);
      if (Math.max(b.w, b.h) * scale < 4) return;
    }
    onCommit([...marks, m]);
    onSelect(m.id);
  }

  // Tab in the colour picker takes the colour under the pointer, as a press would.
  useEffect(() => {
    if (tool !== 'picker') {
      setHover(null);
      return;
    }
    const onKey = (e: KeyboardEvent) => {
      const h = hoverRef.current;
      if (e.key !== 'Tab' || !h || e.ctrlKey || e.metaKey || e.altKey) return;
      e.preventDefault();
      onPickRef.current(h.hex);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [tool]);

  const typingMark = typing ? marks.find((m) => m.id === typing.id) : undefined;
  const typingPx = typingMark && typingMark.kind === 'text' ? Math.max(4, typingMark.size * Math.max(W, H)) : 0;

  return (
    <div className="pw-markup__stage" ref={stageRef}>
      <div className="pw-markup__frame" style={{ width: W * scale, height: H * scale }}>
        <canvas
          ref={canvasRef}
          aria-label="Image with annotations"
          data-testid="markup-canvas"
          style={{ width: W * scale, height: H * scale, cursor: cursor ?? toolCursor, touchAction: 'none' }}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerCancel={onPointerUp}
          onPointerLeave={() => setHover(null)}
          onDoubleClick={(e) => {
            const p = toPicture(e);
            const hit = hitMark(marks, p.x, p.y, { w: W, h: H }, 6 / scale, boxOf, true);
            if (hit?.kind === 'text') startTyping(hit, marks);
          }}
        />
        {hover && tool === 'picker' && (
          <div className="pw-markup__chip" data-testid="picker-chip" aria-hidden style={{ left: hover.x * scale + 14, top: hover.y * scale + 14 }}>
            <span className="pw-markup__swatch" style={{ background: hover.hex }} aria-hidden />
            {hover.hex} <kbd>Tab</kbd>
          </div>
        )}
        {angle && (
          <div className="pw-markup__angle" style={{ left: angle.x * scale, top: angle.y * scale - 28 }}>
            {Math.round(angle.deg)}°
          </div>
        )}
        {typing && typingMark && typingMark.kind === 'text' && (
          <textarea
            className="pw-markup__text"
            aria-label="Annotation text"
            placeholder="Type"
            ref={textRef}
            value={typing.text}
            style={{
              left: typingMark.x * W * scale,
              top: typingMark.y * H * scale,
              color: typingMark.color,
              fontSize: typingPx * scale,
              transform: typingMark.rotation ? `rotate(${typingMark.rotation}deg)` : undefined,
            }}
            onChange={(e) => setTyping({ ...typing, text: e.target.value })}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.shiftKey) {
                e.preventDefault();
                endTyping(true);
              } else if (e.key === 'Escape') {
                e.preventDefault();
                endTyping(false);
              }
              e.stopPropagation();
            }}
            onBlur={() => endTyping(true)}
          />
        )}
      </div>
    </div>
  );
}
