// Faces measured by the landmark model on real portraits (fixtures/faces.json), placed in made-up photos.
import faces from './fixtures/faces.json';
import { expressionScores } from '../../faces/expression';
import type { DetectedFace, FacePoint } from '../../faces/model';

export type FixtureName = keyof typeof faces;

export interface Placement {
  photoW: number;
  photoH: number;
  /** Crown-to-chin height in photo pixels (from the eye-to-chin proportion). */
  head: number;
  cx: number;
  crown: number;
  /** Head roll in degrees (positive: the right-hand eye lower). */
  tilt?: number;
  /** Moves points before scoring, in the fixture's pixels, leveled. */
  edit?: (points: FacePoint[]) => void;
}

/** The fixture's points in its own pixels, turned so that its eyes are level. */
export function leveled(name: FixtureName): FacePoint[] {
  const f = faces[name];
  const pts = f.points.map(([x, y, z]) => ({ x: x * f.width, y: y * f.height, z: z * f.width }));
  const [a, b] = [pts[468], pts[473]];
  const angle = -Math.atan2(b.y - a.y, b.x - a.x);
  return turn(pts, angle, (a.x + b.x) / 2, (a.y + b.y) / 2);
}

function turn(pts: FacePoint[], angle: number, ox: number, oy: number): FacePoint[] {
  const [c, s] = [Math.cos(angle), Math.sin(angle)];
  return pts.map((p) => ({ x: ox + (p.x - ox) * c - (p.y - oy) * s, y: oy + (p.x - ox) * s + (p.y - oy) * c, z: p.z }));
}

/** The fixture face at a size and place in a photo, as the model would report it (points as fractions). */
export function placed(name: FixtureName, at: Placement): DetectedFace {
  let pts = leveled(name);
  at.edit?.(pts);
  const eyeY = (pts[468].y + pts[473].y) / 2;
  const head = (pts[152].y - eyeY) / 0.53;
  const k = at.head / head;
  const crown = eyeY - 0.47 * head;
  const cx = (pts[234].x + pts[454].x) / 2;
  pts = pts.map((p) => ({ x: at.cx + (p.x - cx) * k, y: at.crown + (p.y - crown) * k, z: p.z * k }));
  if (at.tilt) {
    const [a, b] = [pts[468], pts[473]];
    pts = turn(pts, (at.tilt * Math.PI) / 180, (a.x + b.x) / 2, (a.y + b.y) / 2);
  }
  return {
    points: pts.map((p) => ({ x: p.x / at.photoW, y: p.y / at.photoH, z: p.z / at.photoW })),
    scores: expressionScores(pts),
    matrix: [...faces[name].matrix],
  };
}

/** Closes both eyes: each upper lid point comes down onto its lower one. */
export function closeEyes(pts: FacePoint[]) {
  const pairs = [
    [159, 145], [158, 153], [160, 144], [161, 163], [157, 154], [246, 7], [173, 155],
    [386, 374], [385, 380], [387, 373], [388, 390], [384, 381], [466, 249], [398, 382],
  ];
  for (const [up, down] of pairs) pts[up] = { ...pts[down], y: pts[down].y - 0.5 };
}
