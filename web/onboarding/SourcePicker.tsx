// Step 1's question: where the user heard about Plexiwander.
import clsx from 'clsx';
import { ArrowRight, Check } from 'lucide-react';
import { useRef, useState, type KeyboardEvent, type ReactElement } from 'react';
import type { Attribution } from '../common/onboarding';
import { Button } from '../common/ui';
import { attributionFrom, DETAIL_MAX, SOURCE_CHOICES } from './logic';

export interface SourcePicker {
  picker: ReactElement;
  footer: ReactElement;
}

/** The picker and its footer buttons, which the step places in its own footer. */
export function useSourcePicker(onSubmit: (a: Attribution) => void, onSkip: () => void): SourcePicker {
  const [source, setSource] = useState<string | null>(null);
  const [detail, setDetail] = useState('');
  const group = useRef<HTMLDivElement>(null);
  // Arrow keys move the choice like any radio group; Tab enters at the chosen one.
  const onArrow = (e: KeyboardEvent) => {
    const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[e.key];
    if (!step) return;
    e.preventDefault();
    const at = SOURCE_CHOICES.findIndex((c) => c.value === source);
    const n = SOURCE_CHOICES.length;
    const next = at < 0 ? (step > 0 ? 0 : n - 1) : (at + step + n) % n;
    setSource(SOURCE_CHOICES[next].value);
    group.current?.querySelectorAll<HTMLButtonElement>('[role=radio]')[next]?.focus();
  };
  const submit = () => {
    const answer = attributionFrom(source, detail);
    if (answer) onSubmit(answer);
  };
  const picker = (
    <div className="ob-sources">
      <div className="ob-source-grid" role="radiogroup" aria-label="Where did you hear about Plexiwander?" ref={group} onKeyDown={onArrow}>
        {SOURCE_CHOICES.map((c, i) => {
          const on = c.value === source;
          const tabbable = source === null ? i === 0 : on;
          return (
            <button
              key={c.value}
              type="button"
              role="radio"
              aria-checked={on}
              tabIndex={tabbable ? 0 : -1}
              className={clsx('ob-source', 'pw-press', on && 'is-on')}
              onClick={() => setSource(c.value)}
            >
              <span className="ob-source__tick" aria-hidden="true">
                {on && <Check size={12} strokeWidth={3} />}
              </span>
              {c.label}
            </button>
          );
        })}
      </div>
      {source === 'other' && (
        <input
          className="ob-detail"
          autoFocus
          maxLength={DETAIL_MAX}
          value={detail}
          placeholder="Where? A newsletter, a podcast, a subreddit…"
          aria-label="Tell me where you heard about Plexiwander"
          onChange={(e) => setDetail(e.target.value.slice(0, DETAIL_MAX))}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              submit();
            }
          }}
        />
      )}
    </div>
  );
  const footer = (
    <>
      <Button variant="ghost" onClick={onSkip}>
        Skip
      </Button>
      <Button variant="brand" disabled={!source} onClick={submit}>
        Continue
        <ArrowRight size={16} aria-hidden="true" />
      </Button>
    </>
  );
  return { picker, footer };
}
