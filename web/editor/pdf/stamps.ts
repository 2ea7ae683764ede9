// Signatures and pictures on a page that its /Rotate turns, and photos that their EXIF orientation turns. The viewer's stamp tool would keep the
// picture as it is and give the mark a turn of its own, which the engine draws squashed into the
// turned box and other readers show empty. Here the picture itself is turned against the page, and
// the mark is a plain one in page space: it reads upright where the page shows it, in any reader.
import { initialState } from '@embedpdf/plugin-annotation';
import type { HandlerContext, HandlerFactory } from './strokes';
import { quarterTurns, type Turn } from './turn';

export interface UprightStamps {
  /** The stamp tool's registration. */
  tool: { id: 'stamp'; pointerHandler: HandlerFactory };
  /** Settles once every picture being turned has been placed. */
  settled(): Promise<void>;
}

type Rect = { origin: { x: number; y: number }; size: { width: number; height: number } };
type StampMark = { rect: Rect; rotation?: number; unrotatedRect?: Rect };

/** The box made smaller (from its centre) until it fits the page, then moved onto it. */
export function fitOnPage(rect: Rect, page: { width: number; height: number }): Rect {
  const k = Math.min(1, page.width / rect.size.width, page.height / rect.size.height);
  const width = rect.size.width * k;
  const height = rect.size.height * k;
  const cx = rect.origin.x + rect.size.width / 2;
  const cy = rect.origin.y + rect.size.height / 2;
  const clamp = (v: number, max: number) => Math.min(Math.max(v, 0), max);
  return { origin: { x: clamp(cx - width / 2, page.width - width), y: clamp(cy - height / 2, page.height - height) }, size: { width, height } };
}

/**
 * Where a JPEG's EXIF orientation (1 to 8) sits in its bytes, and its value; null when it has none.
 * Phones store a photo as the sensor saw it and say in this tag how to turn it upright.
 */
export function exifOrientation(bytes: Uint8Array): { value: number; offset: number; little: boolean } | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  try {
    if (view.getUint16(0) !== 0xffd8) return null;
    for (let i = 2; i + 4 <= bytes.length; ) {
      if (bytes[i] !== 0xff) return null;
      const marker = bytes[i + 1];
      if (marker === 0xff) {
        i++;
        continue;
      }
      if (marker === 0xda || marker === 0xd9) return null;
      const length = view.getUint16(i + 2);
      // "Exif\0\0", then a TIFF header whose first directory holds the tag.
      if (marker === 0xe1 && view.getUint32(i + 4) === 0x45786966 && view.getUint16(i + 8) === 0) {
        const tiff = i + 10;
        const little = view.getUint16(tiff) === 0x4949;
        const dir = tiff + view.getUint32(tiff + 4, little);
        const entries = view.getUint16(dir, little);
        for (let k = 0; k < entries; k++) {
          const entry = dir + 2 + k * 12;
          if (view.getUint16(entry, little) !== 0x0112) continue;
          const value = view.getUint16(entry + 8, little);
          return value >= 1 && value <= 8 ? { value, offset: entry + 8, little } : null;
        }
        return null;
      }
      i += 2 + length;
    }
  } catch {
    // A header cut short reads as none.
  }
  return null;
}

/** The canvas matrix drawing a w × h stored picture upright for each EXIF orientation. */
const UPRIGHT: Record<number, (w: number, h: number) => [number, number, number, number, number, number]> = {
  1: () => [1, 0, 0, 1, 0, 0],
  2: (w) => [-1, 0, 0, 1, w, 0],
  3: (w, h) => [-1, 0, 0, -1, w, h],
  4: (_w, h) => [1, 0, 0, -1, 0, h],
  5: () => [0, 1, 1, 0, 0, 0],
  6: (_w, h) => [0, 1, -1, 0, h, 0],
  7: (w, h) => [0, -1, -1, 0, h, w],
  8: (w) => [0, -1, 1, 0, 0, w],
};

/**
 * The picture as other viewers show it (upright by its EXIF orientation), then turned counter-clockwise
 * by `turn` quarter turns, in its own format (PNG or JPEG).
 */
async function turnedPicture(data: ArrayBuffer, turn: Turn): Promise<ArrayBuffer> {
  const bytes = new Uint8Array(data);
  const type = bytes[0] === 0xff && bytes[1] === 0xd8 ? 'image/jpeg' : 'image/png';
  // Decoded with its tag cleared, so the picture comes in as stored whatever the engine does with the
  // tag, and is turned upright here.
  const orientation = type === 'image/jpeg' ? exifOrientation(bytes) : null;
  const stored = orientation ? bytes.slice() : bytes;
  if (orientation) new DataView(stored.buffer).setUint16(orientation.offset, 1, orientation.little);
  const picture = await createImageBitmap(new Blob([stored], { type }));
  const o = orientation?.value ?? 1;
  const [w, h] = o >= 5 ? [picture.height, picture.width] : [picture.width, picture.height];
  const canvas = document.createElement('canvas');
  canvas.width = turn % 2 ? h : w;
  canvas.height = turn % 2 ? w : h;
  const c = canvas.getContext('2d')!;
  const [tx, ty] = [
    [0, 0],
    [0, w],
    [w, h],
    [h, 0],
  ][turn];
  c.translate(tx, ty);
  c.rotate((-turn * Math.PI) / 2);
  c.transform(...UPRIGHT[o](picture.width, picture.height));
  c.drawImage(picture, 0, 0);
  picture.close();
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, type, 0.95));
  if (!blob) throw new Error('the picture could not be turned');
  return blob.arrayBuffer();
}

/** The box with its sides swapped round its centre. */
const swapped = (rect: Rect): Rect => ({
  origin: { x: rect.origin.x + (rect.size.width - rect.size.height) / 2, y: rect.origin.y + (rect.size.height - rect.size.width) / 2 },
  size: { width: rect.size.height, height: rect.size.width },
});

export function uprightStamps(): UprightStamps {
  const turning = new Set<Promise<void>>();
  const stamp = initialState({ enabled: true } as never).tools.find((t) => t.id === 'stamp')?.pointerHandler;
  if (!stamp) throw new Error('the viewer has no stamp tool');
  const pointerHandler: HandlerFactory = {
    ...stamp,
    create(context: HandlerContext) {
      const turn = quarterTurns(context.pageRotation);
      // The stamp tool hands its picture's bytes with the mark.
      const commit = context.onCommit as (annotation: StampMark, ctx?: { data?: ArrayBuffer }) => void;
      return stamp.create({
        ...context,
        onCommit: ((annotation: StampMark, ctx?: { data?: ArrayBuffer }) => {
          const data = ctx?.data;
          const orientation = data ? (exifOrientation(new Uint8Array(data))?.value ?? 1) : 1;
          if (!data || (!turn && orientation === 1)) return commit(annotation, ctx);
          // The tool has already turned the box to the page (its width and height swapped for a quarter
          // turn); the mark keeps that box and loses its own turn. The tool measured the picture as
          // stored: a photo stored on its side is as tall as the stored one is wide.
          const { rotation: _rotation, unrotatedRect: _unrotated, ...plain } = annotation;
          const rect = orientation >= 5 ? swapped(annotation.rect) : annotation.rect;
          const job = turnedPicture(data, turn).then(
            (turned) => commit({ ...plain, rect: fitOnPage(rect, context.pageSize) }, { data: turned }),
            () => commit(annotation, ctx),
          );
          const tracked: Promise<void> = job.finally(() => turning.delete(tracked));
          turning.add(tracked);
        }) as HandlerContext['onCommit'],
      });
    },
  };
  return {
    tool: { id: 'stamp', pointerHandler },
    settled: async () => {
      while (turning.size > 0) await Promise.allSettled([...turning]);
    },
  };
}
