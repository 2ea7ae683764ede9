// Where the photo sits in the document's frame, and the framing that puts the head at the document's size.
import { headTarget, type DocumentSpec } from './document';
import type { FaceMeasurements } from './measure';

/** The photo pixel at the frame's centre, millimetres of frame per photo pixel, and the turn in degrees. */
export interface View {
  x: number;
  y: number;
  zoom: number;
  rot: number;
}

export interface Framing {
  view: View;
  /** The frame is full only with its edges filled by a background colour. */
  filled: boolean;
}

/** The photo pixel under a frame point given in millimetres from the frame's centre. */
export function toPhoto(view: View, u: number, v: number): [number, number] {
  const a = (-view.rot * Math.PI) / 180;
  return [view.x + (u * Math.cos(a) - v * Math.sin(a)) / view.zoom, view.y + (u * Math.sin(a) + v * Math.cos(a)) / view.zoom];
}

const TOLERANCE = 0.5;
const onPhoto = ([x, y]: [number, number], w: number, h: number) =>
  x >= -TOLERANCE && x <= w + TOLERANCE && y >= -TOLERANCE && y <= h + TOLERANCE;

/** Whether the photo covers the frame's four corners, or with `bottomOnly` the middle of its bottom edge. */
export function covers(view: View, photoW: number, photoH: number, doc: DocumentSpec, bottomOnly = false): boolean {
  const hw = doc.widthMm / 2;
  const hh = doc.heightMm / 2;
  const points: [number, number][] = bottomOnly ? [[0, hh]] : [[-hw, -hh], [hw, -hh], [-hw, hh], [hw, hh]];
  return points.every(([u, v]) => onPhoto(toPhoto(view, u, v), photoW, photoH));
}

/**
 * Whether the person runs off the photo's side edges inside the frame, below the chin band's top
 * (`bandTop`, millimetres from the frame's top). `opacity` reads the cut-out at a photo pixel, 0..255.
 */
export function shouldersCut(
  view: View,
  photoW: number,
  photoH: number,
  doc: DocumentSpec,
  bandTop: number,
  opacity: (x: number, y: number) => number,
): boolean {
  for (let top = bandTop; top <= doc.heightMm; top += 1) {
    for (let left = 0; left <= doc.widthMm; left += 1) {
      const [x, y] = toPhoto(view, left - doc.widthMm / 2, top - doc.heightMm / 2);
      if (y < 0 || y >= photoH || (x >= 0 && x < photoW)) continue;
      if (opacity(x < 0 ? 0 : photoW - 1, Math.floor(y)) > 128) return true;
    }
  }
  return false;
}

/** The head heights to try, in millimetres: the middle of the range, then outwards in half-millimetre steps. */
export function headSizes(doc: DocumentSpec): number[] {
  const [min, max] = doc.headMm;
  const middle = (min + max) / 2;
  const sizes = [middle];
  for (let step = 0.5; step <= (max - min) / 2 + 1e-9; step += 0.5) sizes.push(middle + step, middle - step);
  return sizes;
}

/** The automatic straightening for a head's roll: none under 1°, else the opposite turn up to 15°. */
export function straightening(roll: number): number {
  if (Math.abs(roll) < 1) return 0;
  return Math.max(-15, Math.min(15, -roll));
}

/** The view that shows the measured head `head` millimetres tall at the document's crown line, turned by `rot`. */
export function viewFor(m: Pick<FaceMeasurements, 'crown' | 'chin' | 'cx'>, doc: DocumentSpec, head: number, rot: number): View {
  const measured = Math.max(1, m.chin - m.crown);
  const zoom = head / measured;
  return { x: m.cx, y: m.crown - (headTarget(doc).crown - doc.heightMm / 2) / zoom, zoom, rot };
}

/**
 * The framing: the first head size (with the automatic straightening, then without) whose view covers
 * the frame; else, when filling is allowed, the first with the straightening whose bottom edge is on
 * the photo and whose shoulders are not cut, filled; else the largest head size less 0.25 mm, unturned.
 */
export function frame(
  m: Pick<FaceMeasurements, 'crown' | 'chin' | 'cx' | 'roll'>,
  photoW: number,
  photoH: number,
  doc: DocumentSpec,
  fillAllowed: boolean,
  cut: (view: View) => boolean,
): Framing {
  const sizes = headSizes(doc);
  const straight = straightening(m.roll);
  for (const rot of straight ? [straight, 0] : [0]) {
    for (const head of sizes) {
      const view = viewFor(m, doc, head, rot);
      if (covers(view, photoW, photoH, doc)) return { view, filled: false };
    }
  }
  if (fillAllowed) {
    for (const head of sizes) {
      const view = viewFor(m, doc, head, straight);
      if (covers(view, photoW, photoH, doc, true) && !cut(view)) return { view, filled: true };
    }
  }
  return { view: viewFor(m, doc, doc.headMm[1] - 0.25, 0), filled: fillAllowed };
}
