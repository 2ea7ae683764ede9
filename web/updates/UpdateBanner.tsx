// The update banner under the title strip, and the update button for the top-right cluster.
import clsx from 'clsx';
import { Download, RefreshCw, Sparkles, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { Button, Tooltip } from '../common/ui';
import { CHANGELOG_PAGE, MAKER_SITE, openPage } from './site';
import { useUpdater, type UpdateStatus } from './updater';
import { downloadAmount, downloadPercent, featuredEntry, releaseSummary, type ChangelogEntry } from './versions';
import './updates.css';

const BUTTON_LABELS: Partial<Record<UpdateStatus, string>> = {
  available: 'Update available',
  downloading: 'Downloading update...',
  ready: 'Update ready to install',
  checking: 'Checking for updates...',
  'up-to-date': 'You are up to date',
  error: 'Update check failed',
};

export function UpdateButton({ className }: { className?: string }) {
  const status = useUpdater((s) => s.status);
  const label = BUTTON_LABELS[status] ?? 'Check for updates';
  return (
    <Tooltip content={label} side="bottom">
      <Button
        variant="ghost"
        size="icon"
        aria-label={label}
        className={clsx('pw-update-button', className)}
        disabled={status === 'checking' || status === 'downloading'}
        onClick={() => void useUpdater.getState().checkForUpdate(false)}
      >
        <RefreshCw size={16} aria-hidden />
        {(status === 'available' || status === 'ready') && <span className="pw-update-button__dot" aria-hidden />}
      </Button>
    </Tooltip>
  );
}

interface Featured {
  entry: ChangelogEntry;
  image: string | null;
}

/** The featured changelog entry for the offered version; any failure means none. */
function useFeaturedEntry(active: boolean, current: string | null, next: string | null): Featured | null {
  const [featured, setFeatured] = useState<Featured | null>(null);
  useEffect(() => {
    setFeatured(null);
    if (!active || !current || !next) return;
    let cancelled = false;
    let image: string | null = null;
    (async () => {
      const res = await fetch(`${MAKER_SITE}/changelog.json`);
      if (!res.ok) return;
      const entry = featuredEntry(await res.json(), current, next);
      if (!entry || cancelled) return;
      // Only a path on the maker's own site is fetched.
      if (entry.hero && entry.hero.startsWith('/') && !entry.hero.startsWith('//')) {
        try {
          const img = await fetch(`${MAKER_SITE}${entry.hero}`);
          if (img.ok) image = URL.createObjectURL(await img.blob());
        } catch {
          /* the icon stands in */
        }
      }
      if (!cancelled) setFeatured({ entry, image });
      else if (image) URL.revokeObjectURL(image);
    })().catch(() => {});
    return () => {
      cancelled = true;
      if (image) URL.revokeObjectURL(image);
    };
  }, [active, current, next]);
  return featured;
}

const AUTO_CLEAR_MS: Partial<Record<UpdateStatus, number>> = { 'up-to-date': 4000, error: 8000 };

export function UpdateBanner() {
  const s = useUpdater();
  const featured = useFeaturedEntry(s.status === 'available', s.currentVersion, s.nextVersion);
  useEffect(() => {
    const delay = AUTO_CLEAR_MS[s.status];
    if (!delay) return;
    const timer = setTimeout(() => useUpdater.getState().clearResult(), delay);
    return () => clearTimeout(timer);
  }, [s.status, s.error]);

  if (!['available', 'downloading', 'ready', 'up-to-date', 'error'].includes(s.status)) return null;
  const tone = s.status === 'error' ? 'warn' : s.status === 'up-to-date' ? 'ok' : 'brand';
  const dismiss = (
    <Button
      variant="ghost"
      size="icon-xs"
      aria-label="Dismiss"
      onClick={() => (s.status === 'available' ? s.dismiss() : s.clearResult())}
    >
      <X size={14} aria-hidden />
    </Button>
  );
  const whatsNew = (
    <Button variant="link" size="xs" onClick={() => openPage(CHANGELOG_PAGE)}>
      What’s new
    </Button>
  );
  let body;
  if (s.status === 'up-to-date') {
    body = (
      <>
        <div className="pw-update-banner__text">
          <strong>Already up to date</strong>
          {s.currentVersion && <span>You’re on Plexiwander {s.currentVersion}.</span>}
        </div>
        {dismiss}
      </>
    );
  } else if (s.status === 'error') {
    body = (
      <>
        <div className="pw-update-banner__text">
          <strong>Couldn’t check for updates</strong>
          {s.error && <span>{s.error}</span>}
        </div>
        <Button variant="outline" size="xs" onClick={() => void s.checkForUpdate(false)}>
          Retry
        </Button>
        {dismiss}
      </>
    );
  } else if (s.status === 'available' && featured) {
    body = (
      <>
        {featured.image ? <img className="pw-update-banner__hero" src={featured.image} alt="" /> : <Sparkles size={18} aria-hidden />}
        <div className="pw-update-banner__text">
          <strong>
            New in {s.nextVersion}: {featured.entry.title}
          </strong>
        </div>
        {whatsNew}
        <Button variant="brand" size="xs" onClick={() => void s.downloadAndInstall()}>
          Update to get it
        </Button>
        {dismiss}
      </>
    );
  } else if (s.status === 'available') {
    const summary = releaseSummary(s.releaseNotes);
    body = (
      <>
        <Download size={18} aria-hidden />
        <div className="pw-update-banner__text">
          <strong>Update available</strong>
          <span>{summary ? `Plexiwander ${s.nextVersion}: ${summary}.` : `Plexiwander ${s.nextVersion} is ready to install.`}</span>
        </div>
        {whatsNew}
        <Button variant="brand" size="xs" onClick={() => void s.downloadAndInstall()}>
          Install
        </Button>
        {dismiss}
      </>
    );
  } else if (s.status === 'downloading') {
    body = <DownloadProgress />;
  } else {
    body = (
      <div className="pw-update-banner__text">
        <strong>Installing {s.nextVersion}</strong>
        <span>Plexiwander will relaunch automatically.</span>
      </div>
    );
  }
  return (
    <div className={clsx('pw-update-banner', `pw-update-banner--${tone}`)} role="status" data-testid="update-banner" data-status={s.status}>
      {body}
    </div>
  );
}

export function DownloadProgress() {
  const next = useUpdater((s) => s.nextVersion);
  const done = useUpdater((s) => s.downloadedBytes);
  const total = useUpdater((s) => s.totalBytes);
  return (
    <div className="pw-update-banner__text pw-update-progress">
      <strong>Downloading Plexiwander {next}</strong>
      <span data-testid="update-amount">{downloadAmount(done, total)}</span>
      <div className="pw-update-progress__track" role="progressbar" aria-label="Download progress" aria-valuenow={total == null ? undefined : Math.round(downloadPercent(done, total))}>
        <div className="pw-update-progress__bar" data-testid="update-bar" style={{ width: `${downloadPercent(done, total)}%` }} />
      </div>
    </div>
  );
}
