// The output picker: families on the left, formats as a grid, a search across families, and "Compress".
import clsx from 'clsx';
import { Minimize2, Search } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { Tooltip } from '../common/ui';
import { initialFamily, pickerFamilies, searchFormats } from './outputs';

export interface PickerProps {
  offered: string[];
  inputFormat: string;
  selected: string | null;
  /** The same-format output "Compress" picks, or null when not offered. */
  compressFormat: string | null;
  compressActive?: boolean;
  onPick: (format: string) => void;
  onCompress: () => void;
}

export function OutputPicker(p: PickerProps) {
  const [query, setQuery] = useState('');
  const families = useMemo(() => pickerFamilies(p.offered), [p.offered]);
  const [family, setFamily] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const current = families.some((g) => g.family === family) ? family : initialFamily(families, p.inputFormat);

  // Not behind a dialog (an editor a tool opened as the file was staged): keys typed there are the dialog's.
  useEffect(() => {
    if (window.matchMedia?.('(pointer: fine)').matches && !document.querySelector('[aria-modal="true"]')) input.current?.focus();
  }, []);

  const searching = query.trim() !== '';
  const grid = searching ? searchFormats(p.offered, query) : families.find((g) => g.family === current)?.formats ?? [];

  return (
    <div className="pw-picker" data-testid="output-picker">
      <label className="pw-picker__search">
        <Search size={14} aria-hidden />
        <input
          ref={input}
          type="search"
          placeholder="Search Format"
          aria-label="Search Format"
          value={query}
          spellCheck={false}
          onChange={(e) => setQuery(e.target.value)}
        />
      </label>
      <div className="pw-picker__body">
        {!searching && (
          <div className="pw-picker__families">
            {/* A tab list holds tabs only: Compress is a button beside it. */}
            <div className="pw-picker__tabs" role="tablist" aria-label="Format families" aria-orientation="vertical">
              {families.map((g) => (
                <button
                  key={g.family}
                  type="button"
                  role="tab"
                  aria-selected={g.family === current}
                  className={clsx('pw-picker__family', g.family === current && 'is-selected')}
                  onClick={() => setFamily(g.family)}
                >
                  {g.family}
                </button>
              ))}
            </div>
            {p.compressFormat && (
              <Tooltip content={`Keep it ${p.compressFormat.toUpperCase()}, make the file smaller`} side="right">
                <button
                  type="button"
                  className={clsx('pw-picker__family', 'pw-picker__compress', p.compressActive && 'is-selected')}
                  aria-label="Compress this file"
                  onClick={p.onCompress}
                >
                  <Minimize2 size={14} aria-hidden /> Compress
                </button>
              </Tooltip>
            )}
          </div>
        )}
        <div className="pw-picker__grid">
          {grid.map((f) => (
            <button
              key={f}
              type="button"
             
              className={clsx('pw-picker__format', f === p.selected && !p.compressActive && 'is-selected')}
              aria-pressed={f === p.selected}
              onClick={() => p.onPick(f)}
            >
              {f.toUpperCase()}
            </button>
          ))}
          {grid.length === 0 && <p className="pw-picker__empty">No formats found</p>}
        </div>
      </div>
    </div>
  );
}
