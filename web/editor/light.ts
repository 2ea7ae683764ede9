// Light and colour: the adjustment's tables and pixels, Auto enhance, and the colours the markup reads.
import { clamp, clamp01, type Adjust } from './edit';

/** Per-channel lookup tables for brightness, contrast, warmth, gains and levels. */
export function adjustTables(a: Adjust): [Uint8Array, Uint8Array, Uint8Array] {
  const b = (a.brightness ?? 0) / 100;
  const c = (a.contrast ?? 0) / 100;
  const w = (a.warmth ?? 0) / 50;
  const gains = a.gains ?? [1, 1, 1];
  const [black, white] = a.levels ?? [0, 1];
  const tint = [1 + 0.12 * w, 1, 1 - 0.12 * w];
  const gamma = Math.pow(0.55, b);
  return [0, 1, 2].map((ch) => {
    const t = new Uint8Array(256);
    for (let v = 0; v < 256; v++) {
      let x = clamp01((v / 255) * gains[ch] * tint[ch]);
      x = white > black ? clamp01((x - black) / (white - black)) : x;
      x = Math.pow(x, gamma);
      x = x + 0.9 * c * (x - 0.5) * x * (1 - x) * 2;
      t[v] = Math.round(clamp01(x) * 255);
    }
    return t;
  }) as [Uint8Array, Uint8Array, Uint8Array];
}

/** Applies the adjustment in place to RGBA pixels. */
export function applyAdjust(px: Uint8ClampedArray | Uint8Array, a: Adjust): void {
  const [tr, tg, tb] = adjustTables(a);
  const s = a.mono ? 0 : 1 + (a.saturation ?? 0) / 100;
  for (let i = 0; i < px.length; i += 4) {
    let r = tr[px[i]];
    let g = tg[px[i + 1]];
    let b = tb[px[i + 2]];
    if (s !== 1) {
      const l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
      r = l + (r - l) * s;
      g = l + (g - l) * s;
      b = l + (b - l) * s;
    }
    px[i] = clamp(Math.round(r), 0, 255);
    px[i + 1] = clamp(Math.round(g), 0, 255);
    px[i + 2] = clamp(Math.round(b), 0, 255);
  }
}

export function isLightColor(color: string): boolean {
  const m = /^#([0-9a-f]{6})$/i.exec(color.trim());
  if (!m) return false;
  const n = parseInt(m[1], 16);
  return 0.2126 * (n >> 16) + 0.7152 * ((n >> 8) & 255) + 0.0722 * (n & 255) > 160;
}

// ---- Auto enhance

const luminance = (r: number, g: number, b: number) => 0.2126 * r + 0.7152 * g + 0.0722 * b;

/**
 * Light and colour for a picture from its RGBA pixels (the current geometry, no adjustment, longest
 * edge 400): grey-world gains from the brighter half of the border, levels from the 0.5 % and 99.5 %
 * luminances, and a brightness that lifts the centre's median towards 0.58.
 */
export function autoEnhance(px: ArrayLike<number>, width: number, height: number, current: Adjust = {}): Adjust {
  const step = Math.max(1, Math.floor(Math.sqrt((width * height) / 40_000)));
  const band = Math.max(1, Math.round(0.08 * Math.min(width, height)));
  const all: [number, number, number][] = [];
  const border: [number, number, number][] = [];
  const centre: [number, number, number][] = [];
  for (let y = 0; y < height; y += step) {
    for (let x = 0; x < width; x += step) {
      const i = (y * width + x) * 4;
      const s: [number, number, number] = [px[i], px[i + 1], px[i + 2]];
      all.push(s);
      if (x < band || y < band || x >= width - band || y >= height - band) border.push(s);
      if (x > width / 4 && x < (3 * width) / 4 && y > height / 4 && y < (3 * height) / 4) centre.push(s);
    }
  }
  let gains: [number, number, number] = [1, 1, 1];
  if (border.length) {
    const bright = [...border].sort((a, b) => luminance(...b) - luminance(...a)).slice(0, Math.max(1, Math.floor(border.length / 2)));
    const mean = [0, 1, 2].map((c) => bright.reduce((t, s) => t + s[c], 0) / bright.length);
    const a = (mean[0] + mean[1] + mean[2]) / 3;
    gains = mean.map((m) => clamp(a / Math.max(1, m), 0.8, 1.25)) as [number, number, number];
  }
  const lum = (s: [number, number, number]) => clamp01(luminance(Math.min(255, s[0] * gains[0]), Math.min(255, s[1] * gains[1]), Math.min(255, s[2] * gains[2])) / 255);
  const sorted = all.map(lum).sort((a, b) => a - b);
  const at = (list: number[], q: number) => list[Math.min(list.length - 1, Math.floor(list.length * q))];
  const black = sorted.length ? Math.min(at(sorted, 0.005), 0.15) : 0;
  const white = sorted.length ? Math.max(at(sorted, 0.995), 0.8) : 1;
  let v = 0.6;
  if (centre.length) {
    const median = at(centre.map(lum).sort((a, b) => a - b), 0.5);
    v = clamp01((median - black) / (white - black));
  }
  const k = v <= 0.02 || v >= 0.98 ? 0 : clamp(Math.log(Math.log(0.58) / Math.log(v)) / Math.log(0.55), -1, 1);
  const out: Adjust = {
    brightness: clamp(Math.round(100 * k), -40, 40),
    contrast: 22,
    saturation: 0,
    warmth: 0,
    gains: gains.map((g) => 1 + (g - 1) * 0.1) as [number, number, number],
    levels: [black, white],
  };
  if (current.mono) out.mono = true;
  return out;
}

/** The picker's text for a pixel: "#" and two upper-case hex digits per channel. */
export const pixelHex = (r: number, g: number, b: number) => '#' + [r, g, b].map((v) => v.toString(16).padStart(2, '0').toUpperCase()).join('');
