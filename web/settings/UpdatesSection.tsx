// The About section's "Software update" row: its text and button follow the updater's status.
import { Row } from './controls';
import { Button } from '../common/ui';
import { useUpdater, type UpdaterState } from '../updates/updater';

export type UpdateAction = 'check' | 'install' | 'restart' | null;

export interface UpdateRow {
  description: string;
  button: string;
  disabled: boolean;
  action: UpdateAction;
}

type RowInput = Pick<UpdaterState, 'status' | 'nextVersion' | 'downloadedBytes' | 'totalBytes' | 'error'>;

/** `version` is the running version as the settings screen read it, or null while unknown. */
export function updateRow(s: RowInput, version: string | null): UpdateRow {
  const check = (description: string): UpdateRow => ({ description, button: 'Check for Updates', disabled: false, action: 'check' });
  const offer = (): UpdateRow => ({ description: `Version ${s.nextVersion} is available.`, button: `Update to v${s.nextVersion}`, disabled: false, action: 'install' });
  switch (s.status) {
    case 'checking':
      return { description: 'Checking for updates...', button: 'Checking...', disabled: true, action: null };
    case 'up-to-date':
      return check(version ? `Version ${version} is the latest.` : 'This version is the latest.');
    case 'available':
      return offer();
    case 'downloading': {
      const known = typeof s.totalBytes === 'number' && s.totalBytes > 0;
      const pct = known ? ` ${Math.round((s.downloadedBytes / s.totalBytes!) * 100)}%` : '';
      return { description: `Downloading version ${s.nextVersion}...${pct}`, button: 'Downloading...', disabled: true, action: null };
    }
    case 'ready':
      return { description: 'Update downloaded. Restart to finish.', button: 'Restart to Update', disabled: false, action: 'restart' };
    case 'error':
      return check(s.error || 'Update check failed. Try again.');
    default:
      // A version dismissed from the banner stays on offer here, so it can still be installed.
      if (s.nextVersion) return offer();
      return check(version ? `Version ${version} for Linux.` : '');
  }
}

export function UpdatesSection({ version }: { version: string | null }) {
  const s = useUpdater();
  const row = updateRow(s, version);
  const run = () => {
    if (row.action === 'check') void s.checkForUpdate(false);
    else if (row.action === 'install') void s.downloadAndInstall();
    else if (row.action === 'restart') void s.restart();
  };
  return (
    <Row
      label="Software update"
      description={<span role="status" data-testid="update-row">{row.description}</span>}
      control={
        <Button variant={row.action === 'install' || row.action === 'restart' ? 'brand' : 'outline'} size="sm" disabled={row.disabled} onClick={run}>
          {row.button}
        </Button>
      }
    />
  );
}
