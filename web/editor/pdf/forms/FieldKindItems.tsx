// The "Fillable fields" entries of the annotator's "Forms and marks" menu: one per field kind.
import { FIELD_KINDS } from './fields';
import { useFieldState, type FieldStore } from './fieldStore';

export function FieldKindItems({ store, active, onChoose }: { store: FieldStore; active: boolean; onChoose(): void }) {
  const { kind } = useFieldState(store);
  return (
    <>
      {FIELD_KINDS.map((k) => (
        <button
          key={k.kind}
          type="button"
          role="menuitemradio"
          aria-checked={active && kind === k.kind}
          onClick={() => {
            store.setKind(k.kind);
            onChoose();
          }}
        >
          {k.label}
        </button>
      ))}
    </>
  );
}
