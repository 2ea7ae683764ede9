// The selected field's properties: name, text size and colour, drop-down options and flags.
import { useRef, useState } from 'react';
import {
  FIELD_FONT_SIZE_MAX,
  FIELD_FONT_SIZE_MIN,
  FIELD_TEXT_COLOR,
  DEFAULT_FIELD_FONT_SIZE,
  groupOf,
  hasText,
  optionsFrom,
  optionsText,
  type FormField,
} from './fields';
import { useFieldState, type FieldStore } from './fieldStore';
import { COLOUR_NAMES, PEN_COLOURS } from '../tools';
import './forms.css';

export function FieldPanel({ store }: { store: FieldStore }) {
  const { fields, selected } = useFieldState(store);
  const field = selected === null ? undefined : fields[selected];
  // One panel per selected field, so what is typed never shows against another field.
  return field && selected !== null ? <Panel key={selected} store={store} index={selected} field={field} /> : null;
}

function Panel({ store, index, field }: { store: FieldStore; index: number; field: FormField }) {
  // The name applies as it is typed; an emptied name goes back to the last one on leaving the box,
  // since a field without a name cannot be written. The radio group is the one the typing began with.
  const [name, setName] = useState(field.name);
  const group = useRef<number[] | null>(null);
  // The size applies while it is within 4 to 72 points, so typing "14" passes through "1" harmlessly.
  const [size, setSize] = useState(String(field.fontSize ?? DEFAULT_FIELD_FONT_SIZE));

  const colour = (field.textColor ?? FIELD_TEXT_COLOR).toUpperCase();
  return (
    <span className="pw-ff__anchor">
      <div className="pw-ff__panel" role="group" aria-label="Field properties" data-testid="field-panel">
        <label>
          Field name
          <input
            type="text"
            value={name}
            onChange={(e) => {
              const typed = e.target.value;
              setName(typed);
              group.current ??= groupOf(store.get().fields, index);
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
                value={size}
                onChange={(e) => {
                  setSize(e.target.value);
                  const v = e.target.valueAsNumber;
                  if (v >= FIELD_FONT_SIZE_MIN && v <= FIELD_FONT_SIZE_MAX) store.update(index, { fontSize: v });
                }}
                onBlur={() => setSize(String(field.fontSize ?? DEFAULT_FIELD_FONT_SIZE))}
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
                aria-label={`Text colour ${COLOUR_NAMES[c] ?? c}`}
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
    </span>
  );
}
