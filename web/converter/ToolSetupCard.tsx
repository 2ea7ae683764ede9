// The set-up card for one outside tool, and the progress line that follows an install.
import clsx from 'clsx';
import { Clock, Download, LoaderCircle } from 'lucide-react';
import { useEffect } from 'react';
import { Button } from '../common/ui';
import { agree } from './errors';
import { BIG_DOWNLOADS, isGuidanceMessage, TOOL_DESCRIPTIONS, toolName, useTools } from './tools';

/** One error text, muted when it is set-up guidance rather than a fault. */
export function ToolError({ text }: { text: string }) {
  return <p className={clsx('pw-tool-error', isGuidanceMessage(text) ? 'is-guidance' : 'is-fault')}>{text}</p>;
}

/** Live progress of one tool; `withName` prefixes the message, `tool` set in `describe` adds the big-download note. */
export function ToolProgressLine({ tool, withName = false, describe = false }: { tool: string; withName?: boolean; describe?: boolean }) {
  const progress = useTools((s) => s.progress[tool]);
  const known = progress !== undefined && progress.progress >= 0;
  const pct = known ? Math.min(progress.progress, 100) : null;
  const message = progress?.message || 'Starting...';
  return (
    <div className="pw-progressline" data-testid={`progress-${tool}`}>
      <div className="pw-progressline__track">
        <div className={clsx('pw-progressline__bar', pct === null && 'is-unknown')} style={{ width: `${pct ?? 100}%` }} />
      </div>
      <span>
        {withName ? `${toolName(tool)}: ${message}` : message}
        {pct !== null && ` ${Math.round(pct)}%`}
      </span>
      {describe && BIG_DOWNLOADS.has(tool) && (
        <span className="pw-progressline__note">A big one-time download, so it takes a few minutes. Keep using Plexiwander meanwhile.</span>
      )}
    </div>
  );
}

export function ToolSetupCard({ tool, title, onDismiss, full }: { tool: string; title?: string; onDismiss?: () => void; full?: boolean }) {
  const installing = useTools((s) => s.installing[tool] === true);
  const queued = useTools((s) => s.queued[tool] === true);
  const error = useTools((s) => s.installErrors[tool]);
  const manager = useTools((s) => s.packageManager?.displayName ?? null);
  const install = useTools((s) => s.install);
  useEffect(() => useTools.getState().init(), []);
  const name = toolName(tool);
  const heading = installing
    ? `Setting up ${name}`
    : queued
      ? `${name} ${agree(name, 'is', 'are')} next`
      : title ?? `${name} ${agree(name, 'needs', 'need')} a one-time setup`;
  const text = installing
    ? 'Your file converts on its own the moment this finishes.'
    : queued
      ? 'Another setup is running first. Your file converts on its own once both are done.'
      : `${TOOL_DESCRIPTIONS[tool] ?? name}${BIG_DOWNLOADS.has(tool) ? '. A one-time download of a few hundred MB, so it takes a few minutes.' : '. A quick one-time download.'}`;
  const Icon = installing ? LoaderCircle : queued ? Clock : Download;
  return (
    <section className={clsx('pw-card', 'pw-setup', full && 'pw-setup--full')} data-testid={`setup-card-${tool}`} aria-label={heading}>
      {full && <Icon size={28} aria-hidden className={clsx('pw-setup__icon', installing && 'animate-spin-fast')} />}
      <h3>{heading}</h3>
      <p>{text}</p>
      {installing ? (
        <ToolProgressLine tool={tool} />
      ) : (
        !queued && (
          <div className="pw-setup__actions">
            <Button variant="brand" onClick={() => install(tool)}>Set up now</Button>
            {onDismiss && <Button variant="ghost" onClick={onDismiss}>Not now</Button>}
          </div>
        )
      )}
      {full && !installing && !queued && manager && <p>Installs through {manager}.</p>}
      {error && <ToolError text={error} />}
    </section>
  );
}
