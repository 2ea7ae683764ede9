// One page's placed fields over the viewer's page: dashed boxes that the field tool places, moves
// and resizes. Outside the tool the boxes only show.
import clsx from 'clsx';
import { ChevronDown } from 'lucide-react';
import { useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { DEFAULT_FIELD_FONT_SIZE, firstOption, hasText, kindInfo, movedField, resizedField, type FormField, type ScreenPoint } from './fields';
import { useFieldState, type FieldStore } from './fieldStore';
import { localPoint, type Turn } from '../turn';
import './forms.css';

/** The name shows inside boxes larger than this on screen (pixels). */
const NAME_MIN = { width: 56, height: 14 };
/** Pointer travel below this is a click on a field, not a move. */
const MOVE_MIN_PX = 3;

interface Drag {
  mode: 'place' | 'move' | 'resize';
  index: number;
  start: ScreenPoint;
  at: ScreenPoint;
}

export interface FormFieldLayerProps {
  store: FieldStore;
  /** Page index, from 0. */
  page: number;
  /** Screen pixels per PDF point. */
  scale: number;
  /** The page's height in points. */
  pageHeight: number;
  /** The field tool is on: the layer takes the pointer. */
  active: boolean;
  /** The page's quarter turns on screen; the layer lies in page space. */
  turn: Turn;
}

export function FormFieldLayer({ store, page, scale, pageHeight, active, turn }: FormFieldLayerProps) {
  const forms = useFieldState(store);
  const layer = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState<Drag | null>(null);

  const local = (e: ReactPointerEvent): ScreenPoint => {
    return localPoint(layer.current!, turn, e.clientX, e.clientY);
  };

  const begin = (e: ReactPointerEvent, mode: Drag['mode'], index: number) => {
    if (!active || e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    layer.current!.setPointerCapture(e.pointerId);
    const p = local(e);
    setDrag({ mode, index, start: p, at: p });
    if (mode !== 'place') store.select(index);
  };

  const onPointerMove = (e: ReactPointerEvent) => {
    if (drag) setDrag({ ...drag, at: local(e) });
  };

  const onPointerUp = (e: ReactPointerEvent) => {
    if (!drag) return;
    const at = local(e);
    const dx = at.x - drag.start.x;
    const dy = at.y - drag.start.y;
    setDrag(null);
    if (drag.mode === 'place') store.place(page, drag.start, at, scale, pageHeight, turn);
    else if (Math.abs(dx) >= MOVE_MIN_PX || Math.abs(dy) >= MOVE_MIN_PX) {
      if (drag.mode === 'move') store.move(drag.index, dx, dy, scale);
      else store.resize(drag.index, dx, dy, scale);
    }
  };

  // The box as it stands during a drag, so the person sees the move or the new size.
  const shown = (f: FormField, i: number) => {
    if (!drag || drag.index !== i || drag.mode === 'place') return f;
    const dx = drag.at.x - drag.start.x;
    const dy = drag.at.y - drag.start.y;
    return drag.mode === 'move' ? movedField(f, dx, dy, scale) : resizedField(f, dx, dy, scale);
  };

  const rubber = drag?.mode === 'place' ? drag : null;

  return (
    <div
      ref={layer}
      className={clsx('pw-ff__layer', active && 'is-active')}
      data-testid={`form-field-layer-${page}`}
      onPointerDown={(e) => {
        if (e.target !== layer.current) return;
        store.select(null);
        begin(e, 'place', -1);
      }}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={() => setDrag(null)}
    >
      {forms.fields.map((original, i) => {
        if (original.page !== page) return null;
        const f = shown(original, i);
        const style = {
          left: f.x * scale,
          top: (pageHeight - f.y - f.height) * scale,
          width: f.width * scale,
          height: f.height * scale,
          // Text at about the size it will have in the file; a tick or dot filling the box.
          fontSize: hasText(f.kind) ? Math.max(9, Math.min((f.fontSize ?? DEFAULT_FIELD_FONT_SIZE) * scale, f.height * scale * 0.7)) : Math.max(8, f.height * scale * 0.7),
        };
        // The box as the person sees it: on a page turned on its side its sides swap.
        const upright = turn % 2 ? { width: style.height, height: style.width } : style;
        const roomy = upright.width > NAME_MIN.width && upright.height > NAME_MIN.height;
        const selected = forms.selected === i;
        return (
          <div
            key={i}
            className={clsx('pw-ff__box', `is-${f.kind}`, selected && 'is-selected', turn && 'is-turned')}
            style={style}
            role="button"
            aria-label={`${kindInfo(f.kind).label} field ${f.name}`}
            aria-pressed={selected}
            data-testid="form-field"
            onPointerDown={(e) => begin(e, 'move', i)}
          >
            <Upright turn={turn} width={style.width} height={style.height}>
              {f.kind === 'checkbox' && <span aria-hidden>✓</span>}
              {f.kind === 'radio' && <span aria-hidden>●</span>}
              {f.kind === 'dropdown' && (
                <>
                  {roomy && <span className="pw-ff__label">{firstOption(f.options)}</span>}
                  <ChevronDown className="pw-ff__chevron" size={Math.max(8, Math.min(14, upright.height - 4))} aria-hidden />
                </>
              )}
              {(f.kind === 'text' || f.kind === 'multiline') && roomy && <span className="pw-ff__label">{f.name}</span>}
            </Upright>
            {selected && active && (
              <span
                className="pw-ff__resize"
                role="button"
                aria-label="Resize field"
                title="Drag to resize"
                onPointerDown={(e) => begin(e, 'resize', i)}
              />
            )}
          </div>
        );
      })}
      {rubber && (
        <div
          className="pw-ff__rubber"
          style={{
            left: Math.min(rubber.start.x, rubber.at.x),
            top: Math.min(rubber.start.y, rubber.at.y),
            width: Math.abs(rubber.at.x - rubber.start.x),
            height: Math.abs(rubber.at.y - rubber.start.y),
          }}
        />
      )}
    </div>
  );
}

/** A field's contents, turned back upright on a turned page (the box itself lies in page space). */
function Upright({ turn, width, height, children }: { turn: Turn; width: number; height: number; children: React.ReactNode }) {
  if (!turn) return <>{children}</>;
  const [w, h] = turn % 2 ? [height, width] : [width, height];
  return (
    <span className="pw-ff__upright" style={{ width: w, height: h, transform: `translate(-50%, -50%) rotate(${-90 * turn}deg)` }}>
      {children}
    </span>
  );
}
