// The annotator's tool bar: the tools and their menus, undo and redo, deletion, zoom, and the second
// row with the hint, the colour row (swatches, recent colours, picker) and the width row.
import clsx from 'clsx';
import { useEffect, useRef, useState } from 'react';
import { ColourPicker } from './ColourPicker';
import { SignatureDialog, type SignatureImage } from './SignatureDialog';
import {
  colourRow,
  COLOUR_NAMES,
  HIGHLIGHT_COLOURS,
  MARKS,
  PEN_COLOURS,
  STROKE_WIDTHS,
  TOOLS,
  toolHint,
  toolInfo,
  type Mark,
  type Tool,
  type ToolAction,
  type ToolState,
} from './tools';

const touch = () => typeof window !== 'undefined' && window.matchMedia?.('(pointer: coarse)').matches === true;

function Menu({ label, children, open, onOpen }: { label: string; children: React.ReactNode; open: boolean; onOpen(open: boolean): void }) {
  const ref = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (e: PointerEvent) => !ref.current?.contains(e.target as Node) && onOpen(false);
    // Escape closes the menu alone: the tool and the editor stay for the next one.
    const esc = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      e.preventDefault();
      onOpen(false);
      button.current?.focus();
    };
    document.addEventListener('pointerdown', away);
    window.addEventListener('keydown', esc, true);
    return () => {
      document.removeEventListener('pointerdown', away);
      window.removeEventListener('keydown', esc, true);
    };
  }, [open, onOpen]);
  return (
    <div className="pw-annot__menu" ref={ref}>
      <button ref={button} type="button" aria-haspopup="menu" aria-expanded={open} onClick={() => onOpen(!open)}>
        {label}
      </button>
      {open && (
        <div role="menu" aria-label={label} className="pw-annot__menu-list" onClick={() => onOpen(false)}>
          {children}
        </div>
      )}
    </div>
  );
}

const colourName = (c: string) => COLOUR_NAMES[c] ?? c;

export interface ToolbarProps {
  state: ToolState;
  dispatch(a: ToolAction): void;
  canUndo: boolean;
  canRedo: boolean;
  onUndo(): void;
  onRedo(): void;
  /** A plugin's work is running: undo and redo wait, and a spinner shows. */
  busy?: boolean;
  canDelete: boolean;
  onDelete(): void;
  onZoomIn(): void;
  onZoomOut(): void;
  pending: number;
  redactSwatches: string[];
  /** A signature to stamp, or null to place an image from a file. */
  onSignature(image: SignatureImage | null): void;
  hasSignature: boolean;
  selectedCount: number;
  /** The colour and width rows the selected annotations call for. */
  selectionRows: { palette: 'pen' | 'highlight' | null; widths: boolean };
  onSelectedColour(colour: string): void;
  /** A colour picked while redacting: the cover of every pending area. */
  onCoverColour(colour: string): void;
  onSelectedWidth(width: number): void;
  /** Starts the eyedropper: the next click on a page calls back with its colour (null: it was stopped). */
  pickFromPage(onPick: ((hex: string | null) => void) | null): void;
  eyedropping: boolean;
  /** A plugin's controls for its tool. */
  extraControls: React.ReactNode;
  /** A plugin's entries for the "Fillable fields" group. */
  fieldMenu?: React.ReactNode;
  /** A plugin's hint in place of the tool's. */
  hint?: string | null;
}

export function AnnotatorToolbar(p: ToolbarProps) {
  const { state, dispatch } = p;
  const [menu, setMenu] = useState<string | null>(null);
  const [signing, setSigning] = useState(false);
  const [picker, setPicker] = useState(false);
  const info = toolInfo(state.tool);
  const choose = (tool: Tool, mark?: Mark) => dispatch({ type: 'tool', tool, mark });
  const pick = (colour: string) => {
    dispatch({ type: 'colour', colour });
    if (state.tool === 'redact') p.onCoverColour(colour);
    else if (p.selectedCount > 0) p.onSelectedColour(colour);
  };
  const setOpen = (name: string) => (open: boolean) => setMenu(open ? name : null);
  const item = (tool: Exclude<Tool, null>, label: string, extra?: React.ReactNode) => (
    <button key={`${tool}-${label}`} type="button" role="menuitemradio" aria-checked={state.tool === tool} onClick={() => choose(tool)}>
      {label}
      {extra}
    </button>
  );

  const palette = info?.palette === 'highlight' ? 'highlight' : info?.palette === 'pen' ? 'pen' : p.selectionRows.palette;
  const row = palette ? colourRow(state, palette) : null;
  const swatches = state.tool === 'redact' ? p.redactSwatches : row?.swatches ?? [];
  const showWidths = info?.widths || p.selectionRows.widths;
  const current = state.tool === 'redact' ? state.coverPicked : state.colour;

  return (
    <div className="pw-annot__toolbar" role="toolbar" aria-label="Annotation tools">
      <div className="pw-annot__row">
        <button type="button" aria-pressed={state.tool === null} onClick={() => choose(null)}>
          Select
        </button>
        <button type="button" aria-pressed={state.tool === 'edittext'} onClick={() => choose('edittext')}>
          Edit text
        </button>
        <Menu label="Annotate" open={menu === 'Annotate'} onOpen={setOpen('Annotate')}>
          <div className="pw-annot__menu-group">Text</div>
          {TOOLS.filter((t) => t.menu === 'Annotate').map((t, i) => (
            <div key={t.id} className="pw-annot__menu-entry">
              {i === 3 && <div className="pw-annot__menu-group">Freehand</div>}
              {item(t.id, t.label)}
              <span className="pw-annot__menu-colours">
                {(t.palette === 'highlight' ? HIGHLIGHT_COLOURS : PEN_COLOURS).slice(0, 5).map((c) => (
                  <button
                    key={c}
                    type="button"
                    role="menuitem"
                    className="pw-annot__swatch"
                    style={{ background: c }}
                    aria-label={`${t.label} in ${colourName(c)}`}
                    title={`${t.label} in ${colourName(c)}`}
                    onClick={() => {
                      choose(t.id);
                      dispatch({ type: 'colour', colour: c });
                    }}
                  />
                ))}
              </span>
            </div>
          ))}
        </Menu>
        <Menu label="Shapes" open={menu === 'Shapes'} onOpen={setOpen('Shapes')}>
          {TOOLS.filter((t) => t.menu === 'Shapes').map((t) => item(t.id, t.label))}
        </Menu>
        <Menu label="Forms and marks" open={menu === 'Forms and marks'} onOpen={setOpen('Forms and marks')}>
          <div className="pw-annot__menu-group">Fillable fields</div>
          {p.fieldMenu ?? item('formfield', 'Fillable field')}
          <div className="pw-annot__menu-group">Marks</div>
          {MARKS.map((m) => (
            <button key={m.id} type="button" role="menuitemradio" aria-checked={state.tool === 'symbol' && state.mark === m.id} onClick={() => choose('symbol', m.id)}>
              <span aria-hidden="true">{m.glyph}</span> {m.label}
            </button>
          ))}
        </Menu>
        <button type="button" aria-pressed={state.tool === 'stamp'} onClick={() => setSigning(true)}>
          Signature or image
        </button>
        <button type="button" aria-pressed={state.tool === 'redact'} onClick={() => choose('redact')}>
          Redact
        </button>
        <span className="pw-annot__spacer" />
        {p.busy && <span className="pw-annot__spinner" role="progressbar" aria-label="Working" />}
        <button type="button" disabled={!p.canUndo} onClick={p.onUndo}>
          Undo
        </button>
        <button type="button" disabled={!p.canRedo} onClick={p.onRedo}>
          Redo
        </button>
        <button type="button" disabled={!p.canDelete} onClick={p.onDelete}>
          Delete selected (Backspace)
        </button>
        <button type="button" aria-label="Zoom out" onClick={p.onZoomOut}>
          −
        </button>
        <button type="button" aria-label="Zoom in" onClick={p.onZoomIn}>
          +
        </button>
      </div>
      <div className="pw-annot__row pw-annot__row--second">
        <p className="pw-annot__hint" data-testid="annotator-hint">
          {p.eyedropping
            ? `${touch() ? 'Tap' : 'Click'} anywhere in the document to take that colour. Escape to stop.`
            : (p.hint ?? toolHint(state.tool, { mark: state.mark, hasSignature: p.hasSignature, touch: touch(), pending: p.pending }))}
        </p>
        {(row || state.tool === 'redact') && (
          <div className="pw-annot__colours" role="group" aria-label="Colour">
            {swatches.map((c) => (
              <button
                key={c}
                type="button"
                className={clsx('pw-annot__swatch', current === c && 'is-current')}
                style={{ background: c }}
                aria-label={colourName(c)}
                aria-pressed={current === c}
                onClick={() => pick(c)}
              />
            ))}
            {state.recent
              .filter((c) => !swatches.includes(c))
              .map((c) => (
                <button key={`r${c}`} type="button" className={clsx('pw-annot__swatch', 'is-recent', current === c && 'is-current')} style={{ background: c }} aria-label={`Recent ${c}`} onClick={() => pick(c)} />
              ))}
            <div className="pw-annot__picker-anchor">
              <button type="button" aria-label="Pick a colour" aria-expanded={picker} onClick={() => setPicker((o) => !o)} className="pw-annot__picker-button" />
              {picker && (
                <ColourPicker
                  colour={current ?? state.colour}
                  onChange={pick}
                  onClose={() => setPicker(false)}
                  onEyedropper={() => {
                    setPicker(false);
                    p.pickFromPage((hex) => {
                      p.pickFromPage(null);
                      if (hex) pick(hex);
                    });
                  }}
                />
              )}
            </div>
          </div>
        )}
        {showWidths && (
          <div className="pw-annot__widths" role="group" aria-label="Stroke width">
            {STROKE_WIDTHS.map((w) => (
              <button
                key={w}
                type="button"
                aria-label={`Stroke width ${w}`}
                aria-pressed={state.width === w}
                onClick={() => {
                  dispatch({ type: 'width', width: w });
                  if (p.selectedCount > 0) p.onSelectedWidth(w);
                }}
              >
                <span style={{ height: w }} />
              </button>
            ))}
          </div>
        )}
        {p.extraControls}
      </div>
      {signing && (
        <SignatureDialog
          onClose={() => setSigning(false)}
          onPlace={(image) => {
            setSigning(false);
            p.onSignature(image);
          }}
          onUpload={() => {
            setSigning(false);
            p.onSignature(null);
          }}
        />
      )}
    </div>
  );
}
