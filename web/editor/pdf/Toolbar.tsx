// The annotator's tool bar: the tools and their menus, undo and redo, deletion, zoom, and the second
// row with the hint, the colour row (swatches, recent colours, picker) and the width row.
import clsx from 'clsx';
import { useState } from 'react';
import { ColourPicker } from './ColourPicker';
import { SignatureDialog, type SignatureImage } from './SignatureDialog';
import { colourName, ToolMenus } from './ToolMenus';
import { colourRow, STROKE_WIDTHS, toolHint, toolInfo, type Tool, type ToolAction, type ToolState } from './tools';

const touch = () => typeof window !== 'undefined' && window.matchMedia?.('(pointer: coarse)').matches === true;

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

/** The colours to pick from: the row's swatches, the recent ones not among them, and the picker. */
function ColourRow(p: { swatches: readonly string[]; recent: string[]; current: string | null | undefined; fallback: string; onPick(colour: string): void; pickFromPage: ToolbarProps['pickFromPage'] }) {
  const [picker, setPicker] = useState(false);
  const { swatches, current } = p;
  return (
    <div className="pw-annot__colours" role="group" aria-label="Colour">
      {swatches.map((c) => (
        <button
          key={c}
          type="button"
          className={clsx('pw-annot__swatch', current === c && 'is-current')}
          style={{ background: c }}
          aria-label={colourName(c)}
          aria-pressed={current === c}
          onClick={() => p.onPick(c)}
        />
      ))}
      {p.recent
        .filter((c) => !swatches.includes(c))
        .map((c) => (
          <button key={`r${c}`} type="button" className={clsx('pw-annot__swatch', 'is-recent', current === c && 'is-current')} style={{ background: c }} aria-label={`Recent ${c}`} onClick={() => p.onPick(c)} />
        ))}
      <div className="pw-annot__picker-anchor">
        <button type="button" aria-label="Pick a colour" aria-expanded={picker} onClick={() => setPicker((o) => !o)} className="pw-annot__picker-button" />
        {picker && (
          <ColourPicker
            colour={current ?? p.fallback}
            onChange={p.onPick}
            onClose={() => setPicker(false)}
            onEyedropper={() => {
              setPicker(false);
              p.pickFromPage((hex) => {
                p.pickFromPage(null);
                if (hex) p.onPick(hex);
              });
            }}
          />
        )}
      </div>
    </div>
  );
}

function WidthRow({ width, onWidth }: { width: number; onWidth(width: number): void }) {
  return (
    <div className="pw-annot__widths" role="group" aria-label="Stroke width">
      {STROKE_WIDTHS.map((w) => (
        <button key={w} type="button" aria-label={`Stroke width ${w}`} aria-pressed={width === w} onClick={() => onWidth(w)}>
          <span style={{ height: w }} />
        </button>
      ))}
    </div>
  );
}

export function AnnotatorToolbar(p: ToolbarProps) {
  const { state, dispatch } = p;
  const [signing, setSigning] = useState(false);
  const info = toolInfo(state.tool);
  const choose = (tool: Tool) => dispatch({ type: 'tool', tool });
  const pick = (colour: string) => {
    dispatch({ type: 'colour', colour });
    if (state.tool === 'redact') p.onCoverColour(colour);
    else if (p.selectedCount > 0) p.onSelectedColour(colour);
  };
  const setWidth = (width: number) => {
    dispatch({ type: 'width', width });
    if (p.selectedCount > 0) p.onSelectedWidth(width);
  };
  const signed = (image: SignatureImage | null) => {
    setSigning(false);
    p.onSignature(image);
  };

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
        <ToolMenus state={state} dispatch={dispatch} fieldMenu={p.fieldMenu} />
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
        {(row || state.tool === 'redact') && <ColourRow swatches={swatches} recent={state.recent} current={current} fallback={state.colour} onPick={pick} pickFromPage={p.pickFromPage} />}
        {showWidths && <WidthRow width={state.width} onWidth={setWidth} />}
        {p.extraControls}
      </div>
      {signing && <SignatureDialog onClose={() => setSigning(false)} onPlace={signed} onUpload={() => signed(null)} />}
    </div>
  );
}
