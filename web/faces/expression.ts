// Expression scores from the face's own points, for a landmark model that gives none.
// Each score is a measure of the face's shape mapped onto 0..1 between two anchors, which were set
// on real photographs: neutral faces, broad smiles, open mouths (see the face tests).
import type { FacePoint } from './model';

type V = [number, number, number];
const vec = (p: FacePoint): V => [p.x, p.y, p.z];
const sub = (a: V, b: V): V => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const dot = (a: V, b: V) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const norm = (a: V) => Math.hypot(a[0], a[1], a[2]);
const unit = (a: V): V => {
  const n = norm(a) || 1;
  return [a[0] / n, a[1] / n, a[2] / n];
};
const between = (v: number, zero: number, one: number) => Math.min(1, Math.max(0, (v - zero) / (one - zero)));

// Upper and lower lid points of each eye (three pairs) and its corners. "Left" is the person's left,
// the eye on the right of an unmirrored photo.
const EYES = {
  Right: { upper: [159, 158, 160], lower: [145, 153, 144], corners: [33, 133] },
  Left: { upper: [386, 385, 387], lower: [374, 380, 373], corners: [362, 263] },
} as const;

// Open eyes measure 0.2 to 0.5 (lid gap over eye width), closed ones under 0.08.
const EYE_OPEN = 0.25;
const EYE_SHUT = 0.05;
// Mouth corners above the middle of the lips, over the mouth's width: neutral faces -0.05 to 0.01,
// smiles 0.025 and more.
const SMILE_NONE = -0.03;
const SMILE_FULL = 0.05;
// The gap between the inner lips over the mouth's width: closed mouths under 0.01.
const JAW_FULL = 0.45;

/**
 * "eyeBlinkLeft", "eyeBlinkRight", "jawOpen", "mouthSmileLeft" and "mouthSmileRight" from 478 face
 * points in pixels (z on the scale of x). Distances are taken in three dimensions, and heights along
 * the face's own up direction, so a turned or tilted head reads like a straight one.
 */
export function expressionScores(points: FacePoint[]): Record<string, number> {
  const P = (i: number) => vec(points[i]);
  const dist = (i: number, j: number) => norm(sub(P(i), P(j)));
  const across = unit(sub(P(454), P(234)));
  const rawUp = sub(P(10), P(152));
  const up = unit(sub(rawUp, across.map((v) => v * dot(rawUp, across)) as V));

  const scores: Record<string, number> = {};
  for (const [side, eye] of Object.entries(EYES)) {
    const gap = eye.upper.reduce((s, u, k) => s + dist(u, eye.lower[k]), 0) / eye.upper.length;
    const openness = gap / Math.max(1e-6, dist(eye.corners[0], eye.corners[1]));
    scores['eyeBlink' + side] = between(openness, EYE_OPEN, EYE_SHUT);
  }

  // The lip gap is read in the picture's plane: depth is the model's least certain axis.
  const flat = (i: number, j: number) => Math.hypot(points[i].x - points[j].x, points[i].y - points[j].y);
  scores.jawOpen = between(flat(13, 14) / Math.max(1e-6, flat(61, 291)), 0, JAW_FULL);
  const width = Math.max(1e-6, dist(61, 291));
  const middle: V = P(13).map((v, k) => (v + P(14)[k]) / 2) as V;
  for (const [side, corner] of [['Right', 61], ['Left', 291]] as const) {
    scores['mouthSmile' + side] = between(dot(sub(P(corner), middle), up) / width, SMILE_NONE, SMILE_FULL);
  }
  return scores;
}
