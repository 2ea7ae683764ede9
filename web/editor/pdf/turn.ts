// A page whose /Rotate turns it is drawn upright in page space (the viewer renders it unturned) and
// turned on screen as a whole, as other readers show it. What lies on the page works in page space;
// only pointer positions and drags, which arrive in screen space, are turned back here.

/** Quarter turns clockwise, 0 to 3. */
export type Turn = 0 | 1 | 2 | 3;

export const quarterTurns = (n: number | undefined): Turn => ((((Math.round(n ?? 0) % 4) + 4) % 4) as Turn);

/** The CSS transform (from the top-left corner) that turns a width × height box into place. */
export function turnTransform(turn: Turn, width: number, height: number): string | undefined {
  switch (turn) {
    case 1:
      return `translate(${height}px, 0) rotate(90deg)`;
    case 2:
      return `translate(${width}px, ${height}px) rotate(180deg)`;
    case 3:
      return `translate(0, ${width}px) rotate(270deg)`;
    default:
      return undefined;
  }
}

/** A screen-space move (pixels) as a move in the turned element's own axes. */
export function unturnDelta(turn: Turn, dx: number, dy: number): { x: number; y: number } {
  switch (turn) {
    case 1:
      return { x: dy, y: -dx };
    case 2:
      return { x: -dx, y: -dy };
    case 3:
      return { x: -dy, y: dx };
    default:
      return { x: dx, y: dy };
  }
}

/** A point on screen in an element's own (unturned) pixels from its top-left corner. */
export function localPoint(element: Element, turn: Turn, clientX: number, clientY: number): { x: number; y: number } {
  const r = element.getBoundingClientRect();
  const dx = clientX - r.left;
  const dy = clientY - r.top;
  switch (turn) {
    case 1:
      return { x: dy, y: r.width - dx };
    case 2:
      return { x: r.width - dx, y: r.height - dy };
    case 3:
      return { x: r.height - dy, y: dx };
    default:
      return { x: dx, y: dy };
  }
}

/** The turn of the page an element lies on, as the viewer's page wrapper records it. */
export function turnOf(element: Element | null): Turn {
  return quarterTurns(Number(element?.closest<HTMLElement>('[data-turn]')?.dataset.turn ?? 0));
}
