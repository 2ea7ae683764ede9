// Colours sampled from rendered pages: the redaction cover of an area, the page's own swatches, and
// the notations of the colour picker. Colours are compared at 4 bits per channel.

export interface Pixels {
  data: ArrayLike<number>;
  width: number;
  height: number;
}

const hex2 = (n: number) => Math.round(Math.min(255, Math.max(0, n))).toString(16).padStart(2, '0').toUpperCase();
export const rgbHex = (r: number, g: number, b: number) => `#${hex2(r)}${hex2(g)}${hex2(b)}`;

export function hexRgb(hex: string): [number, number, number] {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex.trim());
  if (!m) return [0, 0, 0];
  return [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)];
}

/** Opaque pixels counted by their 4-bit colour, most common first; each bin keeps its most common exact colour. */
function bins(p: Pixels, box?: { x: number; y: number; width: number; height: number }) {
  const x0 = Math.max(0, Math.floor(box?.x ?? 0));
  const y0 = Math.max(0, Math.floor(box?.y ?? 0));
  const x1 = Math.min(p.width, Math.ceil(box ? box.x + box.width : p.width));
  const y1 = Math.min(p.height, Math.ceil(box ? box.y + box.height : p.height));
  const counts = new Map<number, { n: number; key: number; exact: Map<number, number> }>();
  for (let y = y0; y < y1; y++)
    for (let x = x0; x < x1; x++) {
      const i = (y * p.width + x) * 4;
      if (p.data[i + 3] < 255) continue;
      const rgb = (p.data[i] << 16) | (p.data[i + 1] << 8) | p.data[i + 2];
      const key = ((p.data[i] >> 4) << 8) | ((p.data[i + 1] >> 4) << 4) | (p.data[i + 2] >> 4);
      const bin = counts.get(key) ?? { n: 0, key, exact: new Map<number, number>() };
      bin.n++;
      bin.exact.set(rgb, (bin.exact.get(rgb) ?? 0) + 1);
      counts.set(key, bin);
    }
  return [...counts.values()].sort((a, b) => b.n - a.n || a.key - b.key);
}

/** A bin's colour: the exact colour most of its pixels have, so a plain paper keeps its own value. */
function binHex(b: { exact: Map<number, number> }): string {
  let best = 0;
  let most = -1;
  for (const [rgb, n] of b.exact) if (n > most || (n === most && rgb > best)) [best, most] = [rgb, n];
  return rgbHex(best >> 16, (best >> 8) & 255, best & 255);
}

/** The most common colour of an area (the whole picture without a box); null when it has no opaque pixel. */
export function dominantColour(p: Pixels, box?: { x: number; y: number; width: number; height: number }): string | null {
  const top = bins(p, box)[0];
  return top ? binHex(top) : null;
}

/** Two 4-bit colours differ clearly when their channels differ by 4 or more in sum. */
function clearlyDifferent(a: number, b: number): boolean {
  const d = (s: number) => Math.abs(((a >> s) & 15) - ((b >> s) & 15));
  return d(8) + d(4) + d(0) >= 4;
}

/** Up to `count` of the most common colours that differ clearly from each other. */
export function pageSwatches(p: Pixels, count = 6): string[] {
  const kept: { key: number; hex: string }[] = [];
  for (const bin of bins(p)) {
    if (kept.length >= count) break;
    if (kept.every((k) => clearlyDifferent(k.key, bin.key))) kept.push({ key: bin.key, hex: binHex(bin) });
  }
  return kept.map((k) => k.hex);
}

/**
 * The cover of a new pending redaction: the colour the person picked, or else the page's own colour
 * under the area (white when it cannot be sampled). Areas already covered keep theirs.
 */
export function coverColour(picked: string | null, sampled: string | null): string {
  return picked ?? sampled ?? '#FFFFFF';
}

export type Notation = 'HEX' | 'RGB' | 'CSS' | 'HSL';

export function hsvToRgb(h: number, s: number, v: number): [number, number, number] {
  const f = (n: number) => {
    const k = (n + h / 60) % 6;
    return v - v * s * Math.max(0, Math.min(k, 4 - k, 1));
  };
  return [f(5) * 255, f(3) * 255, f(1) * 255];
}

export function rgbToHsv(r: number, g: number, b: number): [number, number, number] {
  const [R, G, B] = [r / 255, g / 255, b / 255];
  const max = Math.max(R, G, B);
  const d = max - Math.min(R, G, B);
  let h = 0;
  if (d) h = max === R ? ((G - B) / d) % 6 : max === G ? (B - R) / d + 2 : (R - G) / d + 4;
  return [(h * 60 + 360) % 360, max ? d / max : 0, max];
}

export function rgbToHsl(r: number, g: number, b: number): [number, number, number] {
  const [R, G, B] = [r / 255, g / 255, b / 255];
  const max = Math.max(R, G, B);
  const min = Math.min(R, G, B);
  const l = (max + min) / 2;
  const d = max - min;
  const s = d === 0 ? 0 : d / (1 - Math.abs(2 * l - 1));
  const [h] = rgbToHsv(r, g, b);
  return [h, s, l];
}

/** The read-only value fields of the picker in one notation. */
export function notationFields(hex: string, alpha: number, notation: Notation): [string, string][] {
  const [r, g, b] = hexRgb(hex);
  const a = Math.round(alpha * 100);
  switch (notation) {
    case 'HEX':
      return [
        ['Hex', hex.toUpperCase()],
        ['Alpha', `${a}%`],
      ];
    case 'RGB':
      return [
        ['R', String(r)],
        ['G', String(g)],
        ['B', String(b)],
        ['A', `${a}%`],
      ];
    case 'CSS':
      return [['CSS', `rgba(${r}, ${g}, ${b}, ${a}%)`]];
    case 'HSL': {
      const [h, s, l] = rgbToHsl(r, g, b);
      return [
        ['H', String(Math.round(h))],
        ['S', `${Math.round(s * 100)}%`],
        ['L', `${Math.round(l * 100)}%`],
        ['A', `${a}%`],
      ];
    }
  }
}
