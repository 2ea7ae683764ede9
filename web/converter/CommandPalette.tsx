// The command palette: host commands and tools, filtered by a query, keyboard driven.
import { Dialog } from '@base-ui/react/dialog';
import { Search } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { FAMILY_LABELS, TOOL_CATALOG, toolAllowed, type Tool } from './catalog';
import { matchesShortcut, shortcutCaps } from '../common/shortcuts';
import { Kbd } from '../common/ui';

export interface PaletteEntry {
  id: string;
  label: string;
  group: string;
  keys?: string[];
  run: () => void;
}

export interface CommandPaletteProps {
  commands: PaletteEntry[];
  onRunTool: (tool: Tool) => () => void;
  blockedReason?: string | null;
  capabilities: ReadonlySet<string>;
}

export function paletteEntries(p: CommandPaletteProps): PaletteEntry[] {
  if (p.blockedReason) return p.commands;
  const tools = TOOL_CATALOG.filter((t) => toolAllowed(t, p.capabilities)).map((t) => ({
    id: `${t.family}/${t.id}`,
    label: t.label,
    group: FAMILY_LABELS[t.family],
    run: p.onRunTool(t),
  }));
  return [...p.commands, ...tools];
}

export function filterEntries(entries: PaletteEntry[], query: string): PaletteEntry[] {
  const q = query.trim().toLowerCase();
  if (!q) return entries;
  return entries.filter((e) => e.label.toLowerCase().includes(q) || e.group.toLowerCase().includes(q));
}

export function CommandPalette(props: CommandPaletteProps) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const listRef = useRef<HTMLUListElement>(null);

  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (!matchesShortcut(e, 'palette')) return;
      e.preventDefault();
      setOpen((o) => !o);
      setQuery('');
      setSelected(0);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  const entries = useMemo(() => filterEntries(paletteEntries(props), query), [props, query]);
  const index = entries.length === 0 ? -1 : Math.min(Math.max(0, selected), entries.length - 1);

  useEffect(() => {
    if (index < 0) return;
    listRef.current?.querySelector(`[data-index="${index}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [index]);

  const run = (entry: PaletteEntry | undefined) => {
    if (!entry) return;
    setOpen(false);
    entry.run();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (entries.length === 0) return;
      const step = e.key === 'ArrowDown' ? 1 : -1;
      setSelected((index + step + entries.length) % entries.length);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      run(entries[index]);
    }
  };

  const activeId = index >= 0 ? `cmd-${entries[index].id}` : undefined;

  return (
    <Dialog.Root open={open} onOpenChange={setOpen}>
      <Dialog.Portal>
        <Dialog.Backdrop className="pw-backdrop animate-modal-backdrop" />
        <Dialog.Popup className="pw-palette animate-modal-in" aria-label="Find a tool or command">
          <div className="pw-palette__search">
            <Search size={16} aria-hidden />
            <input
              autoFocus
              role="combobox"
              aria-expanded="true"
              aria-controls="command-palette-list"
              aria-activedescendant={activeId}
              aria-label="Find a tool or command"
              placeholder="Find a tool or command…"
              spellCheck={false}
              autoComplete="off"
              value={query}
              onChange={(e) => {
                setQuery(e.target.value);
                setSelected(0);
              }}
              onKeyDown={onKeyDown}
            />
          </div>
          <ul id="command-palette-list" role="listbox" className="pw-palette__list" ref={listRef}>
            {entries.map((entry, i) => (
              <li
                key={entry.id}
                id={`cmd-${entry.id}`}
                role="option"
                data-index={i}
                aria-selected={i === index}
                className="pw-palette__item"
                onMouseMove={() => i !== index && setSelected(i)}
                onClick={() => run(entry)}
              >
                <span className="pw-palette__label">{entry.label}</span>
                <span className="pw-palette__group">{entry.group}</span>
                {entry.keys && <Kbd caps={entry.keys} />}
              </li>
            ))}
          </ul>
          {entries.length === 0 && <p className="pw-palette__empty">Nothing matches “{query.trim()}”</p>}
          <footer className="pw-palette__footer">
            <span>Enter to run, Esc to close</span>
            <Kbd caps={shortcutCaps('palette')} />
          </footer>
        </Dialog.Popup>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
