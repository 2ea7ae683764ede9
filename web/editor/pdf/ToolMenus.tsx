// The annotator's tool menus: Annotate (text marks and freehand, each with its first colours),
// Shapes, and Forms and marks.
import { useEffect, useRef, useState } from 'react';
import { COLOUR_NAMES, HIGHLIGHT_COLOURS, MARKS, PEN_COLOURS, TOOLS, type Mark, type Tool, type ToolAction, type ToolState } from './tools';

export const colourName = (c: string) => COLOUR_NAMES[c] ?? c;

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

export function ToolMenus({ state, dispatch, fieldMenu }: { state: ToolState; dispatch(a: ToolAction): void; fieldMenu?: React.ReactNode }) {
  const [menu, setMenu] = useState<string | null>(null);
  const choose = (tool: Tool, mark?: Mark) => dispatch({ type: 'tool', tool, mark });
  const setOpen = (name: string) => (open: boolean) => setMenu(open ? name : null);
  const item = (tool: Exclude<Tool, null>, label: string, extra?: React.ReactNode) => (
    <button key={`${tool}-${label}`} type="button" role="menuitemradio" aria-checked={state.tool === tool} onClick={() => choose(tool)}>
      {label}
      {extra}
    </button>
  );
  return (
    <>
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
        {fieldMenu ?? item('formfield', 'Fillable field')}
        <div className="pw-annot__menu-group">Marks</div>
        {MARKS.map((m) => (
          <button key={m.id} type="button" role="menuitemradio" aria-checked={state.tool === 'symbol' && state.mark === m.id} onClick={() => choose('symbol', m.id)}>
            <span aria-hidden="true">{m.glyph}</span> {m.label}
          </button>
        ))}
      </Menu>
    </>
  );
}
