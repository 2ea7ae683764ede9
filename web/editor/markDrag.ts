// What a press and a drag on the markup canvas do to the marks, in picture pixels: what a press takes hold of,
// the cursor that tells it, the mark a drawing tool starts, and the marks as each move leaves them.
import { type Mark, type Rect } from './edit';
import { markSizeFor, type MarkupPrefs } from './editorChoices';
import { dragBox, dragHandle, handlePoints, hitMark, isSegment, moveMark, snapSegment, snapTurn, turnHandlePoint, turnMark } from './marks';

export type Tool = 'picker' | 'select' | 'arrow' | 'rect' | 'oval' | 'line' | 'text' | 'step' | 'pen' | 'highlight' | 'blur' | 'pixelate';

/** The picture as the canvas shows it: its size, how much it is scaled on screen, and each mark's box. */
export interface MarkStage {
  w: number;
  h: number;
  scale: number;
  boxOf(m: Mark): Rect;
}

export type Point = { x: number; y: number };

// `latest` is the marks as the last move left them, which the release commits: the
// render that shows them may not have happened yet.
export type Drag =
  | { kind: 'draw'; mark: Mark; ax: number; ay: number; lastX: number; lastY: number }
  | { kind: 'move'; id: string; startX: number; startY: number; moved: boolean; wasSelected: boolean; original: Mark[]; latest?: Mark[] }
  | { kind: 'turn'; from: Mark; box: Rect; a0: number; changed: boolean; latest?: Mark[] }
  | { kind: 'handle'; from: Mark; box: Rect; index: number; changed: boolean; latest?: Mark[] };

export const TURN_OFFSET = 26;

export type Target = { kind: 'turn'; mark: Mark; box: Rect } | { kind: 'handle'; mark: Mark; box: Rect; index: number } | { kind: 'mark'; mark: Mark } | null;

/** The resize cursor for a handle in the direction (dx, dy) from its mark's centre, y pointing down. */
export function resizeCursor(dx: number, dy: number): string {
  const deg = (((Math.atan2(dy, dx) * 180) / Math.PI) % 180 + 180) % 180;
  const names = ['ew-resize', 'nwse-resize', 'ns-resize', 'nesw-resize'];
  return names[Math.round(deg / 45) % 4];
}

/** What a press at a picture point would take hold of: the selected mark's turn handle or a handle, or a mark. */
export function targetAt(p: Point, marks: Mark[], selectedId: string | null, tool: Tool, s: MarkStage): Target {
  const sel = marks.find((m) => m.id === selectedId);
  if (sel) {
    const box = s.boxOf(sel);
    const [tx, ty] = turnHandlePoint(sel, box, TURN_OFFSET / s.scale);
    if (Math.hypot(p.x - tx, p.y - ty) * s.scale <= 12) return { kind: 'turn', mark: sel, box };
    const index = handlePoints(sel, box, { w: s.w, h: s.h }).findIndex(([hx, hy]) => Math.hypot(p.x - hx, p.y - hy) * s.scale <= 10);
    if (index >= 0) return { kind: 'handle', mark: sel, box, index };
  }
  const hit = hitMark(marks, p.x, p.y, { w: s.w, h: s.h }, 6 / s.scale, s.boxOf, tool === 'select');
  return hit && (tool === 'select' || hit.id === selectedId) ? { kind: 'mark', mark: hit } : null;
}

/** The cursor over a target, or null over none (the tool's own). */
export function targetCursor(t: Target, s: MarkStage): string | null {
  if (!t) return null;
  if (t.kind === 'turn') return 'grab';
  if (t.kind === 'mark') return 'move';
  if (isSegment(t.mark)) return 'move';
  const [hx, hy] = handlePoints(t.mark, t.box, { w: s.w, h: s.h })[t.index];
  return resizeCursor(hx - (t.box.x + t.box.w / 2), hy - (t.box.y + t.box.h / 2));
}

/** The drag a press at `p` on a target starts: turning, resizing or moving. */
export function heldDrag(target: NonNullable<Target>, p: Point, marks: Mark[], selectedId: string | null): Drag {
  if (target.kind === 'turn') {
    const b = target.box;
    return { kind: 'turn', from: target.mark, box: b, a0: Math.atan2(p.y - (b.y + b.h / 2), p.x - (b.x + b.w / 2)), changed: false };
  }
  if (target.kind === 'handle') return { kind: 'handle', from: target.mark, box: target.box, index: target.index, changed: false };
  return { kind: 'move', id: target.mark.id, startX: p.x, startY: p.y, moved: false, wasSelected: target.mark.id === selectedId, original: marks };
}

/** The mark a drag with a drawing tool starts at the fractions (fx, fy) of the picture. */
export function startedMark(tool: Exclude<Tool, 'picker' | 'select' | 'text' | 'step'>, prefs: MarkupPrefs, id: string, fx: number, fy: number): Mark {
  const width = markSizeFor(tool === 'highlight' ? 'highlight' : 'pen', prefs.size);
  if (tool === 'arrow' || tool === 'line') {
    return { id, kind: tool, color: prefs.color, width, x1: fx, y1: fy, x2: fx, y2: fy, ...(tool === 'arrow' && prefs.arrowHead !== 'bold' ? { head: prefs.arrowHead } : {}) };
  }
  if (tool === 'pen' || tool === 'highlight') return { id, kind: tool, color: tool === 'highlight' ? prefs.highlightColor : prefs.color, width, points: [[fx, fy]] };
  if (tool === 'blur' || tool === 'pixelate') return { id, kind: tool, x: fx, y: fy, w: 0, h: 0, strength: prefs.strength };
  return { id, kind: tool, color: prefs.color, width, x: fx, y: fy, w: 0, h: 0 };
}

/**
 * The marks as a move to `p` leaves them, with the angle shown while turning; null while the move is too short
 * to count. It notes on `d` what the release needs.
 */
export function dragStep(d: Drag, p: Point, shift: boolean, marks: Mark[], s: MarkStage): { marks: Mark[]; angle?: Point & { deg: number } } | null {
  const { w: W, h: H, scale } = s;
  if (d.kind === 'turn') {
    const c = { x: d.box.x + d.box.w / 2, y: d.box.y + d.box.h / 2 };
    const start = 'rotation' in d.from ? d.from.rotation ?? 0 : 0;
    const deg = snapTurn(start + ((Math.atan2(p.y - c.y, p.x - c.x) - d.a0) * 180) / Math.PI, shift);
    d.changed = true;
    const [hx, hy] = turnHandlePoint({ ...d.from, rotation: deg } as Mark, d.box, TURN_OFFSET / scale);
    d.latest = marks.map((m) => (m.id === d.from.id ? turnMark(d.from, d.box, { w: W, h: H }, deg) : m));
    return { marks: d.latest, angle: { x: hx, y: hy, deg } };
  }
  if (d.kind === 'handle') {
    d.changed = true;
    d.latest = marks.map((m) => (m.id === d.from.id ? dragHandle(d.from, d.index, [p.x, p.y], d.box, { w: W, h: H }) : m));
    return { marks: d.latest };
  }
  if (d.kind === 'move') {
    const dx = p.x - d.startX;
    const dy = p.y - d.startY;
    if (!d.moved && Math.hypot(dx, dy) * scale < 3) return null;
    d.moved = true;
    d.latest = d.original.map((m) => (m.id === d.id ? moveMark(m, dx / W, dy / H) : m));
    return { marks: d.latest };
  }
  const m = d.mark;
  let next: Mark = m;
  if (m.kind === 'arrow' || m.kind === 'line') {
    let [x2, y2] = [p.x, p.y];
    if (shift) [x2, y2] = snapSegment(d.ax, d.ay, p.x, p.y);
    next = { ...m, x2: x2 / W, y2: y2 / H };
  } else if (m.kind === 'pen' || m.kind === 'highlight') {
    if (Math.hypot(p.x - d.lastX, p.y - d.lastY) * scale < 2) return null;
    d.lastX = p.x;
    d.lastY = p.y;
    next = { ...m, points: [...m.points, [p.x / W, p.y / H]] };
  } else if ('w' in m) {
    const b = dragBox(d.ax, d.ay, p.x, p.y, shift);
    next = { ...m, x: b.x / W, y: b.y / H, w: b.w / W, h: b.h / H };
  }
  d.mark = next;
  return { marks: [...marks, next] };
}
