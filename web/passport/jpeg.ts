// Encoding a photo as JPEG within a document's file-size limits.

export const FIRST_QUALITY = 0.92;
const STEP = 0.07;
const LOWEST = 0.3;

const hundredths = (q: number) => Math.round(q * 100) / 100;

/**
 * Encodes at 0.92; while the file is over the limit, again in steps of 0.07 down (0.36 at the lowest);
 * a file then under the minimum is encoded at 1.0. The last result stands even if it misses the range.
 */
export async function sizedJpeg(encode: (quality: number) => Promise<Uint8Array>, kb?: [number, number]): Promise<{ bytes: Uint8Array; quality: number }> {
  let quality = FIRST_QUALITY;
  let bytes = await encode(quality);
  if (!kb) return { bytes, quality };
  const [min, max] = kb;
  while (bytes.length > max * 1024) {
    const next = hundredths(quality - STEP);
    if (next <= LOWEST) break;
    quality = next;
    bytes = await encode(quality);
  }
  if (bytes.length < min * 1024) {
    quality = 1;
    bytes = await encode(quality);
  }
  return { bytes, quality };
}

/** Dots per inch across and down that print `px` pixels at `mm` millimetres, each rounded. */
export function printDensity(px: [number, number], mm: [number, number]): [number, number] {
  return [Math.round((px[0] * 25.4) / mm[0]), Math.round((px[1] * 25.4) / mm[1])];
}

const be16 = (n: number) => [(n >> 8) & 0xff, n & 0xff];
const be32 = (n: number) => [(n >>> 24) & 0xff, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff];

/** A JFIF header in dots per inch. */
function jfif([x, y]: [number, number]): number[] {
  const body = [0x4a, 0x46, 0x49, 0x46, 0, 1, 1, 1, ...be16(x), ...be16(y), 0, 0];
  return [0xff, 0xe0, ...be16(body.length + 2), ...body];
}

/** An EXIF block whose first directory holds the resolution in dots per inch, and nothing else. */
function exif([x, y]: [number, number]): number[] {
  // TIFF header (big-endian), then one directory of three entries at offset 8, then its two rationals.
  const dirSize = 2 + 3 * 12 + 4;
  const xAt = 8 + dirSize;
  const entry = (tag: number, type: number, count: number, value: number[]) => [...be16(tag), ...be16(type), ...be32(count), ...value];
  const tiff = [
    0x4d, 0x4d, 0, 42, ...be32(8),
    ...be16(3),
    ...entry(0x011a, 5, 1, be32(xAt)),
    ...entry(0x011b, 5, 1, be32(xAt + 8)),
    ...entry(0x0128, 3, 1, [...be16(2), 0, 0]),
    ...be32(0),
    ...be32(x), ...be32(1),
    ...be32(y), ...be32(1),
  ];
  const body = [0x45, 0x78, 0x69, 0x66, 0, 0, ...tiff];
  return [0xff, 0xe1, ...be16(body.length + 2), ...body];
}

const isJfif = (b: Uint8Array, at: number) => b[at + 1] === 0xe0 && String.fromCharCode(...b.subarray(at + 4, at + 9)) === 'JFIF\0';
const isExif = (b: Uint8Array, at: number) => b[at + 1] === 0xe1 && String.fromCharCode(...b.subarray(at + 4, at + 10)) === 'Exif\0\0';

/**
 * The JPEG with its print density set in both places readers look (the JFIF header and EXIF):
 * browsers' encoders write 72 dots per inch, which prints a passport photo four times too large.
 */
export function withDensity(jpeg: Uint8Array, density: [number, number]): Uint8Array {
  if (jpeg[0] !== 0xff || jpeg[1] !== 0xd8) throw new Error('not a JPEG');
  // The JFIF and EXIF blocks at the start are replaced; the rest is kept as it is.
  let at = 2;
  while (at + 4 <= jpeg.length && jpeg[at] === 0xff && (isJfif(jpeg, at) || isExif(jpeg, at))) at += 2 + ((jpeg[at + 2] << 8) | jpeg[at + 3]);
  const head = [0xff, 0xd8, ...jfif(density), ...exif(density)];
  const out = new Uint8Array(head.length + jpeg.length - at);
  out.set(head);
  out.set(jpeg.subarray(at), head.length);
  return out;
}
