// The selected field's properties: name, text size and colour, drop-down options and flags.
import { useEffect, useRef, useState } from 'react';
import {
  FIELD_FONT_SIZE_MAX,
  FIELD_FONT_SIZE_MIN,
  FIELD_TEXT_COLOR,
  DEFAULT_FIELD_FONT_SIZE,
  groupOf,
  hasText,
  optionsFrom,
  optionsText,
} from './fields';
import { useFieldState, type FieldStore } from './fieldStore';
import './forms.css';

const PEN_COLOURS = ['#111111', '#E44234', '#1D6FE0', '#12855B', '#E5A200', '#FFFFFF'];

export function FieldPanel({ store }: { store: FieldStore }) {
  const forms = useFieldState(store);
  const index = forms.selected;
  const field = index === null ? undefined : forms.fields[index];
  // The name applies as it is typed; an emptied name goes back to the last one on leaving the box,
  // since a field without a name cannot be written.
  const [name, setName] = useState(field?.name ?? '');
  const group = useRef<number[] | null>(null);
  useEffect(() => {
    group.current = null;
  }, [index]);
  useEffect(() => {
    setName((typed) => (typed.trim() === field?.name ? typed : (field?.name ?? '')));
  }, [field?.name, index]);
  if (index === null || !field) return null;

  const colour = (field.textColor ?? FIELD_TEXT_COLOR).toUpperCase();
  return (
    <div className="pw-ff__panel" role="group" aria-label="Field properties" data-testid="field-panel">
      <label>
        Field name
        <input
          type="text"
          value={name}
          onChange={(e) => {
            const typed = e.target.value;
            setName(typed);
            group.current ??= groupOf(forms.fields, index);
            if (typed.trim()) store.rename(group.current, typed.trim());
          }}
          onBlur={() => {
            group.current = null;
            setName(field.name);
          }}
        />
      </label>
      {hasText(field.kind) && (
        <label>
          Text size
          <span className="pw-ff__row">
            <input
              type="number"
              min={FIELD_FONT_SIZE_MIN}
              max={FIELD_FONT_SIZE_MAX}
              step={1}
              value={field.fontSize ?? DEFAULT_FIELD_FONT_SIZE}
              onChange={(e) => {
                const v = e.target.valueAsNumber;
                if (Number.isFinite(v)) store.update(index, { fontSize: Math.min(FIELD_FONT_SIZE_MAX, Math.max(FIELD_FONT_SIZE_MIN, v)) });
              }}
            />
            pt
          </span>
        </label>
      )}
      <div className="pw-ff__colours">
        <span>Text colour</span>
        <span className="pw-ff__row">
          {PEN_COLOURS.map((c) => (
            <button
              key={c}
              type="button"
              className="pw-ff__swatch"
              style={{ background: c }}
              aria-label={`Text colour ${c}`}
              aria-pressed={colour === c}
              onClick={() => store.update(index, { textColor: c })}
            />
          ))}
          <input type="color" aria-label="Field text colour" value={colour.toLowerCase()} onChange={(e) => store.update(index, { textColor: e.target.value.toUpperCase() })} />
        </span>
      </div>
      {field.kind === 'dropdown' && (
        <>
          <label>
            <span>
              Options <span className="pw-ff__note">(one per line)</span>
            </span>
            <textarea rows={4} value={optionsText(field.options)} onChange={(e) => store.update(index, { options: optionsFrom(e.target.value) })} />
          </label>
          <label className="pw-ff__check">
            <input type="checkbox" checked={!!field.multiSelect} onChange={(e) => store.update(index, { multiSelect: e.target.checked })} />
            Allow multiple selections
          </label>
        </>
      )}
      <label className="pw-ff__check">
        <input type="checkbox" checked={!!field.required} onChange={(e) => store.update(index, { required: e.target.checked })} />
        Field is mandatory
      </label>
      <div className="pw-ff__row">
        <button type="button" onClick={() => store.remove(index)}>
          Remove field
        </button>
        <button type="button" className="pw-ff__done" onClick={() => store.select(null)}>
          Done
        </button>
      </div>
    </div>
  );
}
