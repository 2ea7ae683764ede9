// The About area's update row: check, the answer, install with progress.
import { Button } from '../shell/ui';
import { releaseSummary } from './versions';
import { DownloadProgress } from './UpdateBanner';
import { useUpdater } from './updater';
import './updates.css';

export function UpdatesSection() {
  const s = useUpdater();
  let line: string;
  switch (s.status) {
    case 'checking':
      line = 'Checking for updates…';
      break;
    case 'up-to-date':
      line = s.currentVersion ? `You’re on Plexiwander ${s.currentVersion}, the latest version.` : 'You’re on the latest version.';
      break;
    case 'available': {
      const summary = releaseSummary(s.releaseNotes);
      line = summary ? `Plexiwander ${s.nextVersion}: ${summary}.` : `Plexiwander ${s.nextVersion} is ready to install.`;
      break;
    }
    case 'error':
      line = `Couldn’t check for updates${s.error ? `: ${s.error}` : '.'}`;
      break;
    case 'ready':
      line = 'Plexiwander will relaunch automatically.';
      break;
    default:
      line = s.currentVersion ? `Plexiwander ${s.currentVersion}` : '';
  }
  // An offer dismissed from the banner can still be installed from here.
  const offered = s.status === 'available' || (s.status === 'idle' && s.nextVersion !== null);
  return (
    <section className="pw-updates-section" aria-label="Updates" data-testid="updates-section">
      {s.status === 'downloading' ? <DownloadProgress /> : <p role="status">{line}</p>}
      <div className="pw-updates-section__actions">
        {offered ? (
          <Button variant="brand" size="sm" onClick={() => void s.downloadAndInstall()}>
            Install {s.nextVersion}
          </Button>
        ) : (
          <Button
            variant="outline"
            size="sm"
            disabled={s.status === 'checking' || s.status === 'downloading' || s.status === 'ready'}
            onClick={() => void s.checkForUpdate(false)}
          >
            Check for updates
          </Button>
        )}
      </div>
    </section>
  );
}
