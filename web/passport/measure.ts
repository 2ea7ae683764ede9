// Measuring a face in a photo: where the head is, how it is held, the light and the wall behind it.
import { detectFaces, segmentHair, type DetectedFace, type HairMask } from '../faces/model';

/** All lengths in photo pixels. */
export interface FaceMeasurements {
  faces: number;
  crown: number;
  chin: number;
  cx: number;
  pitch: number;
  roll: number;
  blink: number;
  jawOpen: number;
  smile: number;
  redEye: boolean;
  evenLight: number;
  wallSpread: number;
  sharpness: number;
  earHair?: [number, number];
  turn: number;
  shoulders?: { imbalance: number };
}

/** RGBA pixels, row by row. */
export interface Pixels {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

/**
 * The most hair stands above the head the eye-to-chin proportion gives, as a share of that head:
 * real portraits measure 0.10 to 0.17 (curls and spikes included), a brimmed hat 0.47.
 */
const MOST_HAIR = 0.3;

export const luminance = (r: number, g: number, b: number) => 0.2126 * r + 0.7152 * g + 0.0722 * b;

export interface FaceModels {
  detect(photo: HTMLCanvasElement | OffscreenCanvas, max: number): Promise<DetectedFace[]>;
  segmentHair(photo: HTMLCanvasElement | OffscreenCanvas): Promise<HairMask>;
}

const models: FaceModels = { detect: detectFaces, segmentHair };

function pixelsOf(c: HTMLCanvasElement | OffscreenCanvas): Pixels {
  const ctx = c.getContext('2d', { willReadFrequently: true }) as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
  if (!ctx) throw new Error('Canvas rendering is not available in this browser.');
  return ctx.getImageData(0, 0, c.width, c.height);
}

/**
 * The first face's measurements in a photo (fitted within ANALYSIS_EDGE, see photo.ts), with the cut-out
 * (the photo with a transparent background) when there is one; none when no face is found or the
 * model cannot run. A hair segmentation that fails leaves out only the ears.
 */
export async function measure(
  photo: HTMLCanvasElement | OffscreenCanvas,
  cutout: HTMLCanvasElement | OffscreenCanvas | null,
  using: FaceModels = models,
): Promise<FaceMeasurements | null> {
  let faces: DetectedFace[];
  try {
    faces = await using.detect(photo, 2);
  } catch {
    return null;
  }
  if (!faces.length) return null;
  let hair: HairMask | null = null;
  try {
    hair = await using.segmentHair(photo);
  } catch {
    hair = null;
  }
  return measureFace(faces[0], faces.length, pixelsOf(photo), cutout ? pixelsOf(cutout) : null, hair);
}

/** The measurements of one detected face (points as fractions of the photo) over the photo's pixels. */
export function measureFace(face: DetectedFace, faces: number, photo: Pixels, cutout: Pixels | null, hair: HairMask | null): FaceMeasurements {
  const { width: W, height: H } = photo;
  const pt = (i: number) => ({ x: face.points[i].x * W, y: face.points[i].y * H });
  const irisA = pt(468);
  const irisB = pt(473);
  const eyeY = (irisA.y + irisB.y) / 2;
  const chin = pt(152).y;
  const left = pt(234);
  const right = pt(454);
  const cx = (left.x + right.x) / 2;
  const faceW = Math.abs(right.x - left.x);
  const roll = (Math.atan2(irisB.y - irisA.y, irisB.x - irisA.x) * 180) / Math.PI;
  const e = face.matrix;
  const pitch = e ? (Math.atan2(e[6], e[10]) * 180) / Math.PI : 0;
  const score = (name: string) => face.scores[name] ?? 0;

  const lum = (x: number, y: number) => {
    const k = (y * W + x) * 4;
    return luminance(photo.data[k], photo.data[k + 1], photo.data[k + 2]);
  };
  /** Calls `f` for every photo pixel within `r` of (cx, cy). */
  const disc = (c: { x: number; y: number }, r: number, f: (x: number, y: number) => void) => {
    for (let y = Math.max(0, Math.ceil(c.y - r)); y <= Math.min(H - 1, Math.floor(c.y + r)); y++)
      for (let x = Math.max(0, Math.ceil(c.x - r)); x <= Math.min(W - 1, Math.floor(c.x + r)); x++)
        if ((x - c.x) ** 2 + (y - c.y) ** 2 <= r * r) f(x, y);
  };

  // Red eye: the share of flash-red pixels in a disc around each iris.
  const irisR = Math.max(2, 0.6 * Math.hypot(pt(469).x - irisA.x, pt(469).y - irisA.y));
  let red = 0;
  let inDiscs = 0;
  for (const c of [irisA, irisB])
    disc(c, irisR, (x, y) => {
      const k = (y * W + x) * 4;
      const [r, g, b] = [photo.data[k], photo.data[k + 1], photo.data[k + 2]];
      inDiscs++;
      if (r > 140 && r > 1.8 * g && r > 1.8 * b) red++;
    });

  // Even light: the darker cheek over the brighter one.
  const cheek = (i: number) => {
    let sum = 0;
    let n = 0;
    disc(pt(i), 0.07 * faceW, (x, y) => {
      sum += lum(x, y);
      n++;
    });
    return n ? sum / n : 0;
  };
  const [c1, c2] = [cheek(50), cheek(280)];
  const evenLight = Math.max(c1, c2) === 0 ? 1 : Math.min(c1, c2) / Math.max(c1, c2);

  // Crown: from the eye-to-chin proportion, or the top of the cut-out's head (hair included). A
  // cut-out that rises further above the proportion than hair does wears a hat: its top is not the
  // head's, and the proportion stands.
  const proportion = eyeY - ((chin - eyeY) * 0.47) / 0.53;
  let crown = proportion;
  const opacity = cutout ? opacityReader(cutout, W, H) : null;
  if (opacity) {
    const half = Math.max(2, Math.round(0.15 * faceW));
    const x0 = Math.max(0, Math.round(cx) - half);
    const x1 = Math.min(W - 1, Math.round(cx) + half);
    for (let y = 0; y <= Math.min(H - 1, chin); y++) {
      let solid = 0;
      for (let x = x0; x <= x1; x++) if (opacity(x, y) > 128) solid++;
      if (x1 >= x0 && solid > 0.25 * (x1 - x0 + 1)) {
        if (proportion - y <= MOST_HAIR * (chin - proportion)) crown = y;
        break;
      }
    }
  }

  // Wall spread: how much the wall above the head varies.
  const rows = Math.max(1, Math.min(Math.round(0.6 * crown), Math.round(0.12 * H)));
  let n = 0;
  let sum = 0;
  let sq = 0;
  for (let y = 0; y < Math.min(rows, H); y += 2)
    for (let x = 0; x < W; x += 4) {
      const v = lum(x, y);
      n++;
      sum += v;
      sq += v * v;
    }
  const wallSpread = n ? Math.sqrt(Math.max(0, sq / n - (sum / n) ** 2)) : 0;

  const top = pt(10).y;
  const box = {
    x: Math.max(0, left.x),
    y: Math.max(0, top),
    w: 0,
    h: 0,
  };
  box.w = Math.max(8, Math.min(W - box.x, faceW));
  box.h = Math.max(8, Math.min(H - box.y, chin - top));
  const sharpness = laplacianVariance(photo, box);

  const measured: FaceMeasurements = {
    faces,
    crown,
    chin,
    cx,
    pitch,
    roll,
    blink: Math.max(score('eyeBlinkLeft'), score('eyeBlinkRight')),
    jawOpen: score('jawOpen'),
    smile: Math.max(score('mouthSmileLeft'), score('mouthSmileRight')),
    redEye: inDiscs > 0 && red > 0.25 * inDiscs,
    evenLight,
    wallSpread,
    sharpness,
    turn: Math.max(-1, Math.min(1, ((pt(1).x - left.x) / Math.max(1, right.x - left.x) - 0.5) * 2)),
  };
  if (hair) measured.earHair = earHair(hair, W, H, left.x, right.x, eyeY, pt(2).y, faceW);

  // Shoulders: how far the body's outline below the chin sits off the face's centre line.
  if (opacity) {
    const row = Math.min(H - 1, Math.round(chin + 0.45 * (chin - crown)));
    let first = -1;
    let last = -1;
    for (let x = 0; x < W; x++)
      if (opacity(x, row) > 128) {
        if (first < 0) first = x;
        last = x;
      }
    if (first >= 0 && last > first) measured.shoulders = { imbalance: Math.abs(cx - first - (last - cx)) / (last - first) };
  }
  return measured;
}

/** Reads the cut-out's opacity at a photo pixel; the cut-out may be kept at another size than the photo. */
export function opacityReader(cutout: Pixels, photoW: number, photoH: number): (x: number, y: number) => number {
  const sx = cutout.width / photoW;
  const sy = cutout.height / photoH;
  return (x, y) => {
    const cx = Math.min(cutout.width - 1, Math.max(0, Math.floor(x * sx)));
    const cy = Math.min(cutout.height - 1, Math.max(0, Math.floor(y * sy)));
    return cutout.data[(cy * cutout.width + cx) * 4 + 3];
  };
}

/** The share of hair beside each side of the face at ear height, sampled outwards from the face's edges. */
function earHair(mask: HairMask, W: number, H: number, leftX: number, rightX: number, fromY: number, toY: number, faceW: number): [number, number] {
  const share = (edge: number, outwards: number) => {
    let hair = 0;
    let all = 0;
    for (let y = fromY; y <= toY; y += 2)
      for (let d = 0.02 * faceW; d <= 0.14 * faceW; d += 2) {
        const x = edge + outwards * d;
        if (x < 0 || x >= W || y < 0 || y >= H) continue;
        const mx = Math.min(mask.width - 1, Math.floor((x * mask.width) / W));
        const my = Math.min(mask.height - 1, Math.floor((y * mask.height) / H));
        all++;
        if (mask.values[my * mask.width + mx] > 0.5) hair++;
      }
    return all ? hair / all : 0;
  };
  return [share(leftX, -1), share(rightX, 1)];
}

/**
 * The variance of a Laplacian over the face box, resampled to 128 rows (and as many columns as keep
 * its shape, at least 8) so that photos of any size compare.
 */
export function laplacianVariance(photo: Pixels, box: { x: number; y: number; w: number; h: number }): number {
  const rows = 128;
  const cols = Math.max(8, Math.round((rows * box.w) / box.h));
  const luma = resampleLuminance(photo, box, cols, rows);
  let n = 0;
  let sum = 0;
  let sq = 0;
  for (let y = 1; y < rows - 1; y++)
    for (let x = 1; x < cols - 1; x++) {
      const k = y * cols + x;
      const v = 4 * luma[k] - luma[k - 1] - luma[k + 1] - luma[k - cols] - luma[k + cols];
      n++;
      sum += v;
      sq += v * v;
    }
  return n ? sq / n - (sum / n) ** 2 : 0;
}

/** Box-filtered luminance of a region at another size: each output pixel averages the photo pixels it covers. */
function resampleLuminance(photo: Pixels, box: { x: number; y: number; w: number; h: number }, cols: number, rows: number): Float64Array {
  const { width: W, height: H, data } = photo;
  // Per axis, each output cell's source pixels and their weights (a cell narrower than a pixel widens to one).
  const spans = (start: number, length: number, count: number, limit: number) =>
    Array.from({ length: count }, (_, k) => {
      const step = length / count;
      let a = start + k * step;
      let b = a + step;
      if (b - a < 1) {
        const mid = (a + b) / 2;
        a = mid - 0.5;
        b = mid + 0.5;
      }
      const cells: [number, number][] = [];
      for (let p = Math.floor(a); p < b; p++) {
        const w = Math.min(b, p + 1) - Math.max(a, p);
        if (w > 0) cells.push([Math.min(limit - 1, Math.max(0, p)), w]);
      }
      return cells;
    });
  const xs = spans(box.x, box.w, cols, W);
  const ys = spans(box.y, box.h, rows, H);
  const out = new Float64Array(cols * rows);
  for (let j = 0; j < rows; j++)
    for (let i = 0; i < cols; i++) {
      let sum = 0;
      let weight = 0;
      for (const [y, wy] of ys[j])
        for (const [x, wx] of xs[i]) {
          const k = (y * W + x) * 4;
          sum += wx * wy * luminance(data[k], data[k + 1], data[k + 2]);
          weight += wx * wy;
        }
      out[j * cols + i] = weight ? sum / weight : 0;
    }
  return out;
}
