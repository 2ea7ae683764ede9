// What the annotator draws and catches on a page itself, above the viewer's layers: the solid arrow
// and the marks (made into the viewer's annotations on release), the covers of pending redactions,
// the clicks that belong to a plugin's tool, and the eyedropper with its lens.
import { useEffect, useRef, useState } from 'react';
import { PdfAnnotationBorderStyle, PdfAnnotationSubtype, uuidV4, type PdfAnnotationObject } from '@embedpdf/models';
import type { AnnotationScope } from '@embedpdf/plugin-annotation';
import type { AnnotatorPlugin } from './annotatorPlugins';
import { boundsOf, dotBox, markInkWidth, markStrokes, solidArrow, type Point } from './geometry';
import { rgbHex } from './colours';
import { UNCOVERED } from './history';
import type { ToolState } from './tools';
import { localPoint, unturnDelta, type Turn } from './turn';

export interface OwnLayerApi {
  /** The cover colour given to each pending redaction, by its id: shown until the area carries it. */
  covers: Map<string, string>;
}


interface PendingItem {
  id: string;
  rect: { origin: { x: number; y: number }; size: { width: number; height: number } };
  /** The area's own fill, which the redaction leaves in the file. */
  redactionColor?: string;
}

/** What a pending area's cover shows: its own fill once it has one (undo and redo change it), else the colour given to it. */
export const shownCover = (item: PendingItem, given: string | undefined) => (item.redactionColor && item.redactionColor !== UNCOVERED ? item.redactionColor : given);

const LENS = 132;
const LENS_PIXELS = 15;

const rectOf = (b: { x: number; y: number; width: number; height: number }) => ({ origin: { x: b.x, y: b.y }, size: { width: b.width, height: b.height } });

/** The annotation for the solid arrow from tail to tip, or null for a drag that is too short. */
export function arrowAnnotation(pageIndex: number, tail: Point, tip: Point, colour: string, width: number): PdfAnnotationObject | null {
  const vertices = solidArrow(tail, tip, width);
  if (!vertices) return null;
  return {
    type: PdfAnnotationSubtype.POLYGON,
    id: uuidV4(),
    pageIndex,
    rect: rectOf(boundsOf(vertices, 1)),
    vertices,
    color: colour,
    strokeColor: colour,
    strokeWidth: 1,
    strokeStyle: PdfAnnotationBorderStyle.SOLID,
    opacity: 1,
    flags: ['print'],
    created: new Date(),
  } as PdfAnnotationObject;
}

/** The annotation for a mark centred on `c`, upright on screen on a page turned by `turn`. */
export function markAnnotation(pageIndex: number, mark: 'tick' | 'cross' | 'dot', c: Point, colour: string, width: number, turn: Turn = 0): PdfAnnotationObject {
  const base = { id: uuidV4(), pageIndex, flags: ['print'], created: new Date(), opacity: 1 };
  if (mark === 'dot')
    return {
      ...base,
      type: PdfAnnotationSubtype.CIRCLE,
      rect: rectOf(dotBox(c, width)),
      color: colour,
      strokeColor: colour,
      strokeWidth: 1,
      strokeStyle: PdfAnnotationBorderStyle.SOLID,
    } as PdfAnnotationObject;
  const strokes = markStrokes(mark, c, width).map((stroke) =>
    stroke.map((q) => {
      const d = unturnDelta(turn, q.x - c.x, q.y - c.y);
      return { x: c.x + d.x, y: c.y + d.y };
    }),
  );
  const ink = markInkWidth(width);
  return {
    ...base,
    type: PdfAnnotationSubtype.INK,
    rect: rectOf(boundsOf(strokes.flat(), ink)),
    inkList: strokes.map((points) => ({ points })),
    color: colour,
    strokeColor: colour,
    strokeWidth: ink,
  } as PdfAnnotationObject;
}

export function OwnLayer(props: {
  api: React.MutableRefObject<OwnLayerApi>;
  annotation: AnnotationScope;
  pending: PendingItem[];
  pageIndex: number;
  scale: number;
  width: number;
  height: number;
  tools: ToolState;
  plugins: AnnotatorPlugin[];
  eyedropper: ((hex: string) => void) | null;
  renderPage(scale: number): Promise<ImageData>;
  /** The page's quarter turns on screen. */
  turn: Turn;
}) {
  const { api, annotation, pending, pageIndex, scale, tools, plugins, eyedropper, renderPage, turn } = props;
  const [drag, setDrag] = useState<{ tail: Point; tip: Point } | null>(null);
  const [lens, setLens] = useState<{ x: number; y: number; hex: string } | null>(null);
  const lensCanvas = useRef<HTMLCanvasElement>(null);
  const picture = useRef<Promise<ImageData> | null>(null);
  const frame = useRef(0);
  const clickers = plugins.filter((p) => p.onPageClick && p.tools.includes(tools.tool));
  const catches = !!eyedropper || tools.tool === 'arrowSolid' || tools.tool === 'symbol' || clickers.length > 0;

  // The eyedropper works on one rendering of the page at scale 2, made once.
  useEffect(() => {
    if (!eyedropper) picture.current = null;
  }, [eyedropper]);

  const toPoint = (e: React.PointerEvent | React.MouseEvent): Point => {
    const p = localPoint(e.currentTarget as Element, turn, e.clientX, e.clientY);
    return { x: p.x / scale, y: p.y / scale };
  };

  const sampleAt = async (p: Point) => {
    picture.current ??= renderPage(2);
    const img = await picture.current;
    const cx = Math.round(p.x * 2);
    const cy = Math.round(p.y * 2);
    const at = (x: number, y: number) => {
      const i = (Math.min(img.height - 1, Math.max(0, y)) * img.width + Math.min(img.width - 1, Math.max(0, x))) * 4;
      return [img.data[i], img.data[i + 1], img.data[i + 2]] as const;
    };
    const c = lensCanvas.current?.getContext('2d');
    if (c) {
      const cell = LENS / LENS_PIXELS;
      const half = Math.floor(LENS_PIXELS / 2);
      for (let y = 0; y < LENS_PIXELS; y++)
        for (let x = 0; x < LENS_PIXELS; x++) {
          const [r, g, b] = at(cx + x - half, cy + y - half);
          c.fillStyle = `rgb(${r},${g},${b})`;
          c.fillRect(x * cell, y * cell, Math.ceil(cell), Math.ceil(cell));
        }
    }
    const [r, g, b] = at(cx, cy);
    return rgbHex(r, g, b);
  };

  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    const p = toPoint(e);
    if (eyedropper) {
      e.preventDefault();
      void sampleAt(p).then((hex) => eyedropper(hex), () => eyedropper('#FFFFFF'));
      return;
    }
    if (tools.tool === 'arrowSolid') {
      (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
      setDrag({ tail: p, tip: p });
    } else if (tools.tool === 'symbol') {
      annotation.createAnnotation(pageIndex, markAnnotation(pageIndex, tools.mark, p, tools.colour, tools.width, turn));
    } else {
      for (const plugin of clickers) if (plugin.onPageClick!({ pageIndex, ...p }, e.nativeEvent)) break;
    }
  };

  const onPointerMove = (e: React.PointerEvent) => {
    const p = toPoint(e);
    if (drag) setDrag({ ...drag, tip: p });
    if (eyedropper) {
      cancelAnimationFrame(frame.current);
      frame.current = requestAnimationFrame(() => {
        void sampleAt(p).then((hex) => setLens({ x: p.x * scale, y: p.y * scale, hex }), () => {});
      });
    }
  };

  // The tip is where the pointer is let go: on a busy machine the last moves may not have rendered yet.
  const onPointerUp = (e: React.PointerEvent) => {
    if (!drag) return;
    const made = arrowAnnotation(pageIndex, drag.tail, toPoint(e), tools.colour, tools.width);
    setDrag(null);
    if (made) annotation.createAnnotation(pageIndex, made);
  };

  const preview = drag ? solidArrow(drag.tail, drag.tip, tools.width) : null;
  return (
    <div
      className="pw-annot__own"
      data-testid="annotator-page-layer"
      // The eyedropper goes above the plugins' overlays, whose own clicks would take the press.
      style={{ pointerEvents: catches ? 'auto' : 'none', cursor: eyedropper ? 'none' : catches ? 'crosshair' : undefined, zIndex: eyedropper ? 6 : undefined }}
      // The click that takes a colour is the eyedropper's alone: the viewer's tool would draw a mark there.
      data-no-interaction={eyedropper ? '' : undefined}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerLeave={() => setLens(null)}
    >
      {pending.map((item) => {
        const colour = shownCover(item, api.current.covers.get(item.id));
        if (!colour) return null;
        const r = item.rect;
        return (
          <div
            key={item.id}
            className="pw-annot__cover"
            data-testid="redaction-cover"
            style={{ left: r.origin.x * scale, top: r.origin.y * scale, width: r.size.width * scale, height: r.size.height * scale, background: colour }}
          />
        );
      })}
      {preview && (
        <svg className="pw-annot__preview" width="100%" height="100%">
          <polygon points={preview.map((q) => `${q.x * scale},${q.y * scale}`).join(' ')} fill={tools.colour} />
        </svg>
      )}
      {eyedropper && (
        <div className="pw-annot__lens" style={{ left: (lens?.x ?? -999) - LENS / 2, top: (lens?.y ?? -999) - LENS / 2, visibility: lens ? 'visible' : 'hidden', transform: turn ? `rotate(${-90 * turn}deg)` : undefined }}>
          <canvas ref={lensCanvas} width={LENS} height={LENS} />
          <span>{lens?.hex}</span>
        </div>
      )}
    </div>
  );
}
