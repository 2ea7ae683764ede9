// The annotation canvas: draws the picture with its marks and turns pointer drags into marks.
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type RefObject } from 'react';
import { randomId, type ImageEdit, type Mark } from './edit';
import { pixelHex } from './light';
import { handlePoints, hitMark, nextStepNumber, turnHandlePoint } from './marks';
import { markSizeFor, type MarkupPrefs } from './editorChoices';
import { useBoxSize } from './ImageEditorControls';
import { dragStep, heldDrag, startedMark, targetAt, targetCursor, TURN_OFFSET, type Drag, type MarkStage, type Point, type Tool } from './markDrag';
import { context2d, markBox, measurer, renderLayers, type Canvas, type Ctx } from './render';
import { useWindowKeys } from './windowKeys';

export { resizeCursor, type Tool } from './markDrag';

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

const SELECT_COLOR = '#2877C5';

/** The selected mark's dashed outline, its handles and its turn handle, at the same size on screen at any scale. */
function drawSelection(ctx: Ctx, sel: Mark, W: number, H: number, scale: number) {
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

interface Typing {
  id: string;
  text: string;
  /** The text before this edit; empty for a text just placed. */
  before: string;
}

/** The text mark being typed into, and how typing starts and ends. */
function useTextTyping(marks: Mark[], onCommit: Props['onCommit'], onSelect: Props['onSelect']) {
  const [typing, setTyping] = useState<Typing | null>(null);
  const textRef = useRef<HTMLTextAreaElement>(null);
  const typingId = typing?.id;
  // Focused as the field is put in, not a frame later: keys typed at once
  // would otherwise reach the tool shortcuts instead of the text.
  useLayoutEffect(() => {
    if (typingId) textRef.current?.focus();
  }, [typingId]);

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

  return { typing, setText: (text: string) => typing && setTyping({ ...typing, text }), textRef, startTyping, endTyping };
}

type Hover = Point & { hex: string };

/** The colour picker's chip: the pixel under the pointer and where it is; Tab takes that colour, as a press would. */
function usePickerHover(tool: Tool, onPick: (hex: string) => void) {
  const [hover, setHoverState] = useState<Hover | null>(null);
  // Tab reads the pointer's colour from here: the chip can be painted before the key listener sees the new state.
  const hoverRef = useRef<Hover | null>(null);
  const setHover = (h: Hover | null) => {
    hoverRef.current = h;
    setHoverState(h);
  };
  useEffect(() => {
    if (tool !== 'picker') setHover(null);
  }, [tool]);
  useWindowKeys(
    (e) => {
      const h = hoverRef.current;
      if (tool !== 'picker' || e.key !== 'Tab' || !h || e.ctrlKey || e.metaKey || e.altKey) return;
      e.preventDefault();
      onPick(h.hex);
    },
    { capture: true },
  );
  return { hover, setHover };
}

/** Draws the picture with the marks shown and the selection on the next frame after a change. */
function useDrawnMarks(canvasRef: RefObject<HTMLCanvasElement | null>, base: Canvas, edit: ImageEdit, shown: Mark[], selectedId: string | null, typingId: string | undefined, scale: number, images: Props['images']) {
  const W = base.width;
  const H = base.height;
  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      const c = canvasRef.current;
      if (!c) return;
      c.width = W;
      c.height = H;
      const ctx = context2d(c);
      const layers = renderLayers(base, { ...edit, layers: { ...edit.layers, marks: shown } }, { hideMarkId: typingId, skipFrame: true, images });
      ctx.drawImage(layers as CanvasImageSource, 0, 0);
      layers.width = 0;
      const sel = shown.find((m) => m.id === selectedId);
      if (sel && !typingId) drawSelection(ctx, sel, W, H, scale);
    });
    return () => cancelAnimationFrame(frame);
  }, [canvasRef, base, edit, shown, selectedId, typingId, W, H, scale, images]);
}

/** What the picture's points are on the canvas, and what a press there would show. */
interface Pointing {
  stage: MarkStage;
  toPicture(e: { clientX: number; clientY: number }): Point;
  hexAt(p: Point): string;
}

/** Presses and drags on the canvas: what they select, place, move, turn or resize, and the marks shown meanwhile. */
function useMarkDrags(props: Props, { stage, toPicture, hexAt }: Pointing, field: ReturnType<typeof useTextTyping>, setHover: (h: Hover | null) => void) {
  const { marks, tool, prefs, selectedId, onSelect, onCommit, onPick } = props;
  const { w: W, h: H, scale } = stage;
  const { startTyping, endTyping } = field;
  const [draft, setDraft] = useState<Mark[] | null>(null);
  const drag = useRef<Drag | null>(null);
  // The cursor shows what a press would do; between moves, the current tool's.
  const [cursor, setCursor] = useState<string | null>(null);
  const toolCursor = tool === 'select' ? 'default' : tool === 'text' ? 'text' : tool === 'picker' ? 'copy' : 'crosshair';
  useEffect(() => setCursor(null), [tool]);
  const [angle, setAngle] = useState<{ x: number; y: number; deg: number } | null>(null);
  const cursorAt = (p: Point) => (tool === 'picker' || field.typing ? toolCursor : targetCursor(targetAt(p, marks, selectedId, tool, stage), stage) ?? toolCursor);

  function onPointerDown(e: ReactPointerEvent<HTMLCanvasElement>) {
    if (e.button !== 0) return;
    // Keeps the press from moving focus, which would end a text field just opened.
    e.preventDefault();
    if (field.typing) return endTyping(true);
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const p = toPicture(e);
    if (tool === 'picker') {
      onPick(hexAt(p));
      return;
    }
    const target = targetAt(p, marks, selectedId, tool, stage);
    if (target) {
      drag.current = heldDrag(target, p, marks, selectedId);
      if (target.kind === 'turn') setCursor('grabbing');
      if (target.kind === 'mark') onSelect(target.mark.id);
      return;
    }
    if (tool === 'select' || selectedId) {
      onSelect(null);
      if (tool === 'select') return;
    }
    const fx = p.x / W;
    const fy = p.y / H;
    const id = randomId();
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
    const mark = startedMark(tool, prefs, id, fx, fy);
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
    const step = dragStep(d, toPicture(e), e.shiftKey, marks, stage);
    if (!step) return;
    if (step.angle) setAngle(step.angle);
    setDraft(step.marks);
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

  return { shown: draft ?? marks, angle, cursor: cursor ?? toolCursor, onPointerDown, onPointerMove, onPointerUp };
}

export function MarkupCanvas(props: Props) {
  const { base, edit, marks, tool, selectedId, onPick, images } = props;
  const stageRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const stageSize = useBoxSize(stageRef);
  const { hover, setHover } = usePickerHover(tool, onPick);
  const field = useTextTyping(marks, props.onCommit, props.onSelect);
  const { startTyping } = field;

  const W = base.width;
  const H = base.height;
  const scale = Math.max(0.01, Math.min((stageSize.w - 32) / W, (stageSize.h - 32) / H, 2));
  const stage: MarkStage = { w: W, h: H, scale, boxOf: (m) => markBox(m, W, H, measurer(context2d(canvasRef.current!))) };
  const toPicture = (e: { clientX: number; clientY: number }) => {
    const r = canvasRef.current!.getBoundingClientRect();
    return { x: (e.clientX - r.left) / scale, y: (e.clientY - r.top) / scale };
  };
  const hexAt = (p: Point) => {
    const px = context2d(canvasRef.current!).getImageData(Math.max(0, Math.min(W - 1, Math.floor(p.x))), Math.max(0, Math.min(H - 1, Math.floor(p.y))), 1, 1).data;
    return pixelHex(px[0], px[1], px[2]);
  };
  const { shown, angle, cursor, onPointerDown, onPointerMove, onPointerUp } = useMarkDrags(props, { stage, toPicture, hexAt }, field, setHover);
  useDrawnMarks(canvasRef, base, edit, shown, selectedId, field.typing?.id, scale, images);

  const typingMark = field.typing ? marks.find((m) => m.id === field.typing!.id) : undefined;

  return (
    <div className="pw-markup__stage" ref={stageRef}>
      <div className="pw-markup__frame" style={{ width: W * scale, height: H * scale }}>
        <canvas
          ref={canvasRef}
          aria-label="Image with annotations"
          data-testid="markup-canvas"
          style={{ width: W * scale, height: H * scale, cursor, touchAction: 'none' }}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerCancel={onPointerUp}
          onPointerLeave={() => setHover(null)}
          onDoubleClick={(e) => {
            const p = toPicture(e);
            const hit = hitMark(marks, p.x, p.y, { w: W, h: H }, 6 / scale, stage.boxOf, true);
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
        {field.typing && typingMark?.kind === 'text' && (
          <TextField ref={field.textRef} mark={typingMark} text={field.typing.text} picture={{ w: W, h: H }} scale={scale} onText={field.setText} onEnd={field.endTyping} />
        )}
      </div>
    </div>
  );
}

/** The field over a text mark while it is typed into: Enter keeps the text, Escape takes back what was typed. */
function TextField({ ref, mark, text, picture, scale, onText, onEnd }: { ref: RefObject<HTMLTextAreaElement | null>; mark: Extract<Mark, { kind: 'text' }>; text: string; picture: { w: number; h: number }; scale: number; onText(text: string): void; onEnd(keep: boolean): void }) {
  const px = Math.max(4, mark.size * Math.max(picture.w, picture.h));
  return (
    <textarea
      className="pw-markup__text"
      aria-label="Annotation text"
      placeholder="Type"
      ref={ref}
      value={text}
      style={{
        left: mark.x * picture.w * scale,
        top: mark.y * picture.h * scale,
        color: mark.color,
        fontSize: px * scale,
        transform: mark.rotation ? `rotate(${mark.rotation}deg)` : undefined,
      }}
      onChange={(e) => onText(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && !e.shiftKey) {
          e.preventDefault();
          onEnd(true);
        } else if (e.key === 'Escape') {
          e.preventDefault();
          onEnd(false);
        }
        e.stopPropagation();
      }}
      onBlur={() => onEnd(true)}
    />
  );
}
