// "Blur faces": a blur box over every face the landmark model finds in the picture.
import { randomId, type Mark } from './edit';
import type { FacePoint } from '../faces/model';

/**
 * A blur mark per face, in fractions of the picture: the points' bounding box widened to 1.3 times its
 * width and 1.45 times its height around a centre moved up by a tenth of its height (so the forehead
 * and hair line are covered), clipped to the picture.
 */
export function faceBlurMarks(faces: FacePoint[][], strength: number): Mark[] {
  const marks: Mark[] = [];
  for (const points of faces) {
    if (!points.length) continue;
    const xs = points.map((p) => p.x);
    const ys = points.map((p) => p.y);
    const [minX, maxX, minY, maxY] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
    const w = (maxX - minX) * 1.3;
    const h = (maxY - minY) * 1.45;
    const cx = (minX + maxX) / 2;
    const cy = (minY + maxY) / 2 - 0.1 * (maxY - minY);
    const x0 = Math.max(0, cx - w / 2);
    const y0 = Math.max(0, cy - h / 2);
    const x1 = Math.min(1, cx + w / 2);
    const y1 = Math.min(1, cy + h / 2);
    if (x1 <= x0 || y1 <= y0) continue;
    marks.push({ id: randomId(), kind: 'blur', x: x0, y: y0, w: x1 - x0, h: y1 - y0, strength });
  }
  return marks;
}

export function blurredText(count: number): string {
  if (count === 0) return 'No faces found. Drag the blur tool over anything else.';
  return count === 1 ? 'Blurred 1 face' : `Blurred ${count} faces`;
}

export const FACE_DETECTION_FAILED = 'Face detection could not start on this device.';
