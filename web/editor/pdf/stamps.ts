// Signatures and pictures on a page that its /Rotate turns. The viewer's stamp tool would keep the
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

/** The picture turned counter-clockwise by `turn` quarter turns, in its own format (PNG or JPEG). */
async function turnedPicture(data: ArrayBuffer, turn: Turn): Promise<ArrayBuffer> {
  const bytes = new Uint8Array(data);
  const type = bytes[0] === 0xff && bytes[1] === 0xd8 ? 'image/jpeg' : 'image/png';
  const picture = await createImageBitmap(new Blob([data], { type }));
  const { width: w, height: h } = picture;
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
  c.drawImage(picture, 0, 0);
  picture.close();
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, type, 0.95));
  if (!blob) throw new Error('the picture could not be turned');
  return blob.arrayBuffer();
}

export function uprightStamps(): UprightStamps {
  const turning = new Set<Promise<void>>();
  const stamp = initialState({ enabled: true } as never).tools.find((t) => t.id === 'stamp')?.pointerHandler;
  if (!stamp) throw new Error('the viewer has no stamp tool');
  const pointerHandler: HandlerFactory = {
    ...stamp,
    create(context: HandlerContext) {
      const turn = quarterTurns(context.pageRotation);
      if (!turn) return stamp.create(context);
      // The stamp tool hands its picture's bytes with the mark.
      const commit = context.onCommit as (annotation: StampMark, ctx?: { data?: ArrayBuffer }) => void;
      return stamp.create({
        ...context,
        onCommit: ((annotation: StampMark, ctx?: { data?: ArrayBuffer }) => {
          const data = ctx?.data;
          if (!data) return commit(annotation, ctx);
          // The tool has already turned the box to the page (its width and height swapped for a quarter
          // turn); the mark keeps that box and loses its own turn.
          const { rotation: _rotation, unrotatedRect: _unrotated, ...plain } = annotation;
          const job = turnedPicture(data, turn).then(
            (turned) => commit({ ...plain, rect: fitOnPage(annotation.rect, context.pageSize) }, { data: turned }),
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
