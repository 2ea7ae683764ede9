// The set-up card for one outside tool: offers the install and follows its progress.
import clsx from 'clsx';
import { Download } from 'lucide-react';
import { useEffect } from 'react';
import { Button } from '../shell/ui';
import { TOOL_LABELS } from './errors';
import { TOOL_DESCRIPTIONS, useTools } from './tools';

const BIG = new Set(['soffice', 'ebook-convert']);

export function ToolSetupCard({ tool, title, onDismiss, full }: { tool: string; title?: string; onDismiss?: () => void; full?: boolean }) {
  const installing = useTools((s) => s.installing[tool] === true);
  const queued = useTools((s) => s.queued[tool] === true);
  const progress = useTools((s) => s.progress[tool]);
  const error = useTools((s) => s.installErrors[tool]);
  const install = useTools((s) => s.install);
  useEffect(() => useTools.getState().init(), []);
  const name = TOOL_LABELS[tool] ?? tool;
  const heading = installing ? `Setting up ${name}` : queued ? `${name} is next` : title ?? `${name} needs a one-time setup`;
  const text = installing
    ? 'Your file converts on its own the moment this finishes.'
    : queued
      ? 'Another setup is running first. Your file converts on its own once both are done.'
      : `${TOOL_DESCRIPTIONS[tool] ?? name}${BIG.has(tool) ? '. A one-time download of a few hundred MB, so it takes a few minutes.' : '. A quick one-time download.'}`;
  const pct = progress && progress.progress >= 0 ? Math.min(progress.progress, 100) : null;
  return (
    <section className={clsx('pw-card', 'pw-setup', full && 'pw-setup--full')} data-testid={`setup-card-${tool}`} aria-label={heading}>
      {full && <Download size={28} aria-hidden className="pw-setup__icon" />}
      <h3>{heading}</h3>
      <p>{text}</p>
      {installing ? (
        <div className="pw-progressline">
          <div className={clsx('pw-progressline__bar', pct === null && 'is-unknown')} style={{ width: `${pct ?? 100}%` }} />
          <span>
            {progress?.message ?? 'Starting...'}
            {pct !== null && ` ${Math.round(pct)}%`}
          </span>
        </div>
      ) : (
        !queued && (
          <div className="pw-setup__actions">
            <Button variant="brand" onClick={() => install(tool)}>Set up now</Button>
            {onDismiss && <Button variant="ghost" onClick={onDismiss}>Not now</Button>}
          </div>
        )
      )}
      {error && <p className="pw-setup__error">{error}</p>}
    </section>
  );
}
