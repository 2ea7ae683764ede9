// Evening out a photo's light: one lookup table per channel, and the "studio light" estimate that sets
// it from the wall's colour and the face's brightness.
import { clamp, clamp01 } from '../editor/edit';
import { headTarget, type DocumentSpec } from './document';
import type { View } from './framing';
import { luminance, type Pixels } from './measure';

export interface Light {
  brightness: number;
  contrast: number;
  warmth: number;
  fill: number;
  gains: [number, number, number];
  levels: [number, number];
}

export const NEUTRAL_LIGHT: Light = { brightness: 0, contrast: 0, warmth: 0, fill: 0, gains: [1, 1, 1], levels: [0, 1] };

export function isNeutral(l: Light): boolean {
  const n = NEUTRAL_LIGHT;
  return (
    l.brightness === n.brightness &&
    l.contrast === n.contrast &&
    l.warmth === n.warmth &&
    l.fill === n.fill &&
    l.gains.every((g, k) => g === n.gains[k]) &&
    l.levels[0] === n.levels[0] &&
    l.levels[1] === n.levels[1]
  );
}

/** The three channels' tables, 256 entries each. */
export function lightTables(l: Light): [Uint8Array, Uint8Array, Uint8Array] {
  const warm = [1 + 0.12 * l.warmth, 1, 1 - 0.12 * l.warmth];
  const [black, white] = l.levels;
  const power = Math.pow(0.55, l.brightness);
  const table = (k: number) => {
    const t = new Uint8Array(256);
    for (let a = 0; a < 256; a++) {
      let c = clamp01((a / 255) * l.gains[k] * warm[k]);
      c = clamp01((c - black) / Math.max(1e-6, white - black));
      c = Math.pow(c, power);
      c = c + l.fill * 0.6 * c * (1 - c) ** 2;
      c = c + 0.9 * l.contrast * (c - 0.5) * c * (1 - c) * 2;
      t[a] = Math.round(clamp01(c) * 255);
    }
    return t;
  };
  return [table(0), table(1), table(2)];
}

/** Applies the tables to RGBA pixels in place; opacity stays. */
export function applyLight(data: Uint8ClampedArray, l: Light): void {
  const [r, g, b] = lightTables(l);
  for (let i = 0; i < data.length; i += 4) {
    data[i] = r[data[i]];
    data[i + 1] = g[data[i + 1]];
    data[i + 2] = b[data[i + 2]];
  }
}

function percentile(sorted: Float64Array, p: number): number {
  if (!sorted.length) return 0;
  const i = Math.min(sorted.length - 1, Math.max(0, Math.round((p / 100) * (sorted.length - 1))));
  return sorted[i];
}

const TARGET = 0.58;

/**
 * The studio-light estimate over `small`, a copy of the photo at most 320 pixels on its longer side
 * (`scale` = its width / the photo's width), for the framed face of `view`; null when there is no
 * face or no wall to sample.
 */
export function estimateLight(small: Pixels, scale: number, view: View, doc: DocumentSpec): Light | null {
  const { width: W, height: H, data } = small;
  const t = headTarget(doc);
  const cx = view.x * scale;
  const cy = (view.y + ((t.crown + t.chin) / 2 - doc.heightMm / 2) / view.zoom) * scale;
  const ry = ((t.chin - t.crown) / 2 / view.zoom) * scale;
  const rx = 0.74 * ry;
  const border = Math.max(2, Math.round(0.06 * Math.min(W, H)));
  const inFace = (x: number, y: number) => ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1;

  const face: number[] = [];
  const wall: number[] = [];
  for (let y = 0; y < H; y++)
    for (let x = 0; x < W; x++) {
      const k = (y * W + x) * 4;
      if (rx > 0 && ry > 0 && inFace(x + 0.5, y + 0.5)) face.push(k);
      else if (y < border || x < border || x >= W - border) wall.push(k);
    }
  if (!face.length || !wall.length) return null;

  const lum = (k: number) => luminance(data[k], data[k + 1], data[k + 2]);
  wall.sort((a, b) => lum(a) - lum(b));
  const bright = wall.slice(Math.floor(wall.length / 2));
  const mean = [0, 0, 0];
  for (const k of bright) for (let c = 0; c < 3; c++) mean[c] += data[k + c] / bright.length;
  const grey = (mean[0] + mean[1] + mean[2]) / 3;
  const gains = mean.map((m) => clamp(m > 0 ? grey / m : 1.25, 0.8, 1.25)) as [number, number, number];

  const gained = (k: number) => luminance(clamp01((data[k] / 255) * gains[0]), clamp01((data[k + 1] / 255) * gains[1]), clamp01((data[k + 2] / 255) * gains[2]));
  const all = new Float64Array(W * H);
  for (let i = 0; i < W * H; i++) all[i] = gained(i * 4);
  all.sort();
  const black = Math.min(percentile(all, 0.5), 0.15);
  const white = Math.max(percentile(all, 99.5), 0.8);

  const faces = Float64Array.from(face, gained).sort();
  const median = faces.length ? faces[Math.floor(faces.length / 2)] : NaN;
  const v = Number.isNaN(median) ? 0.6 : clamp01((median - black) / (white - black));
  const brightness = v <= 0.02 || v >= 0.98 ? 0 : clamp(Math.log(Math.log(TARGET) / Math.log(v)) / Math.log(0.55), -1, 1);
  const fill = 0.12 + 0.3 * clamp01((TARGET - v) / TARGET);
  const hundredths = (x: number) => Math.round(x * 100) / 100;
  return { brightness: hundredths(brightness), contrast: 0.22, warmth: 0, fill: hundredths(fill), gains, levels: [black, white] };
}
