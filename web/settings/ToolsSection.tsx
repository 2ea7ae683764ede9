// The outside tools: what is set up, installs, updates and removals.
import clsx from 'clsx';
import { useEffect } from 'react';
import { ask } from '../bindings';
import { ToolError, ToolProgressLine } from '../converter/ToolSetupCard';
import {
  ageText,
  INSTALLABLE_TOOLS,
  installAllCandidates,
  TOOL_DESCRIPTIONS,
  toolName,
  toolRecord,
  useTools,
  versionLabel,
} from '../converter/tools';
import { Button } from '../common/ui';
import { ActionsMenu, Row, Section } from './controls';

const INTRO =
  'Images, video, audio, PDFs and text work out of the box. These add support for more formats. There’s no need to set them up now. Plexiwander offers each one when a file needs it.';

function ToolRow({ tool }: { tool: string }) {
  const s = useTools();
  const record = toolRecord(s.tools, tool);
  const update = s.updates[tool];
  const name = toolName(tool);
  const available = record?.available === true;
  const managedUpdate = update?.managed === true && !!update.latestVersion;
  const outside = available && update !== undefined && !update.managed;
  const busy = s.installing[tool] || s.updating[tool];
  const uninstall = async () => {
    const yes = await ask(`Uninstall ${name}?`, { title: `Uninstall ${name}`, kind: 'warning', okLabel: 'Uninstall', cancelLabel: 'No' }).catch(() => false);
    if (yes) void s.uninstall(tool);
  };
  let control = null;
  if (busy) control = <ToolProgressLine tool={tool} describe />;
  else if (managedUpdate)
    control = <Button size="sm" variant="outline" aria-label={`Update ${name}`} onClick={() => void s.update(tool)}>Update</Button>;
  else if (s.queued[tool]) control = <span className="pw-set-row__desc">Waiting…</span>;
  else if (!available && record?.canInstall)
    control = <Button size="sm" variant="brand" onClick={() => s.install(tool)}>Install</Button>;
  else if (available && record?.canUninstall && !outside)
    control = (
      <ActionsMenu
        label={`${name} actions`}
        items={[{ label: s.uninstalling[tool] ? 'Uninstalling...' : 'Uninstall', disabled: s.uninstalling[tool], run: () => void uninstall() }]}
      />
    );
  const error = s.installErrors[tool] ?? s.uninstallErrors[tool] ?? s.updateErrors[tool];
  return (
    <div data-testid={`tool-row-${tool}`}>
      <Row
        label={
          <span className="pw-tool-label">
            <span className={clsx('pw-tool-dot', available && 'is-on')} aria-hidden />
            {name}
            {available && record?.version && <span className="pw-tool-version">{versionLabel(record.version)}</span>}
            {managedUpdate && <span className="pw-badge">v{update.latestVersion} available</span>}
          </span>
        }
        description={TOOL_DESCRIPTIONS[tool]}
        control={control ?? undefined}
      >
        {error && <ToolError text={error} />}
        {outside && (
          <p className="pw-set-row__desc">
            Installed outside {s.packageManager?.displayName || 'your package manager'}, so Plexiwander can’t update or remove it. To remove it, use{' '}
            {s.packageManager?.displayName || 'your package manager'}.
          </p>
        )}
      </Row>
    </div>
  );
}

export function ToolsSection() {
  const tools = useTools((s) => s.tools);
  const loading = useTools((s) => s.loading);
  const error = useTools((s) => s.error);
  const checking = useTools((s) => s.checkingUpdates);
  const checkedAt = useTools((s) => s.updatesCheckedAt);
  const missing = useTools((s) => installAllCandidates(s).join(' '));
  useEffect(() => {
    useTools.getState().init();
    void useTools.getState().loadUpdates();
  }, []);
  const { loadTools, loadUpdates, installMany } = useTools.getState();
  const candidates = missing ? missing.split(' ') : [];
  let body;
  if (loading && tools.length === 0) body = <p className="pw-set-row__desc">Checking tools...</p>;
  else if (error)
    body = (
      <div className="pw-set-buttons">
        <ToolError text={error} />
        <Button size="sm" variant="outline" onClick={() => void loadTools(true)}>Retry</Button>
      </div>
    );
  else body = INSTALLABLE_TOOLS.map((t) => <ToolRow key={t} tool={t} />);
  return (
    <Section>
      <div className="pw-tools-head">
        <p className="pw-set-row__desc">
          {INTRO}
          {checkedAt > 0 && ` Checked for updates ${ageText(checkedAt)}.`}
        </p>
        <div className="pw-set-buttons">
          {candidates.length >= 2 && <Button size="sm" variant="brand" onClick={() => installMany(candidates)}>Install All</Button>}
          <Button
            size="sm"
            variant="outline"
            disabled={loading || checking}
            onClick={() => {
              void loadTools(true);
              void loadUpdates(true);
            }}
          >
            {checking ? 'Checking...' : 'Rescan'}
          </Button>
        </div>
      </div>
      {body}
    </Section>
  );
}
