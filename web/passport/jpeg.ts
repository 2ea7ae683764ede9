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
