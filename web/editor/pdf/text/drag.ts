// Pointer drags over a page's text: the edit box's moves and resizes, and select mode's.
import { turnOf, unturnDelta } from '../turn';

/**
 * Pointer drags: start, move with the distance so far, end; a press that never moves `threshold` is a
 * click. Distances are in the page's own axes, which a turned page does not share with the screen.
 */
export function drag(e: React.PointerEvent, threshold: number, on: { move(dx: number, dy: number): void; end(dx: number, dy: number, moved: boolean): void }) {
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
