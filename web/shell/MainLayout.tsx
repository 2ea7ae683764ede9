// The main window's frame around "/" and "/settings".
import { MessageSquare, Settings as SettingsIcon } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { Link, Outlet, useNavigate } from 'react-router';
import { openFilesDialog, useBackendEvent } from '../bindings';
import { useConversion } from '../converter/store';
import { installIndicatorLabel, useTools } from '../converter/tools';
import { createHandoffQueue } from './handoff';
import { askHandoff, HandoffDialog } from './HandoffDialog';
import { UpdateButton } from '../updates/UpdateBanner';
import { openFeedback } from '../updates/site';
import { useSettings } from '../common/settings';
import { ariaShortcut, isTypingTarget, matchesShortcut, shortcutCaps } from '../common/shortcuts';
import { Button, Tooltip } from '../common/ui';

function useApplicationShortcuts(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isTypingTarget(e.target)) return;
      const store = useConversion.getState();
      if (matchesShortcut(e, 'openFile')) {
        e.preventDefault();
        openFilesDialog()
          .then((paths) => {
            if (paths && paths.length > 0) return store.addFilesFromPaths(paths);
          })
          .catch((err) => console.error('Open dialog failed:', err));
      } else if (matchesShortcut(e, 'convert')) {
        e.preventDefault();
        const ready = store.files.some(
          (f) => f.outputFormat && f.outputPath && f.status !== 'completed' && f.status !== 'failed',
        );
        if (ready) store.startQueue();
      } else if (matchesShortcut(e, 'settings')) {
        e.preventDefault();
        window.location.hash = '#/settings';
      } else if (matchesShortcut(e, 'stop') && store.isProcessing()) {
        e.preventDefault();
        store.stopQueue();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
}

function useOpenedFilesHandoff(): void {
  const navigate = useNavigate();
  const navigateRef = useRef(navigate);
  navigateRef.current = navigate;
  // One serialised queue for the layout's life.
  const [handoff] = useState(() =>
    createHandoffQueue({
      files: () => useConversion.getState().files,
      lockedFamily: () => useConversion.getState().lockedFamily,
      clearFiles: () => useConversion.getState().clearFiles(),
      addFilesFromPaths: (paths) => useConversion.getState().addFilesFromPaths(paths),
      updateFile: (path, patch) => useConversion.getState().updateFile(path, patch),
      ask: askHandoff,
      goHome: () => navigateRef.current('/'),
    }),
  );
  useEffect(() => {
    void handoff();
  }, [handoff]);
  useBackendEvent('files-opened', () => void handoff());
}

const RING = 2 * Math.PI * 6;

/** Shown while a tool installs or waits; leads to the Tools section. */
function InstallIndicator() {
  const label = useTools((s) => installIndicatorLabel(s.installing, s.queued));
  const pct = useTools((s) => {
    const first = Object.keys(s.installing).find((t) => s.installing[t]);
    const p = first ? s.progress[first]?.progress : undefined;
    return p !== undefined && p >= 0 ? Math.min(p, 100) : null;
  });
  if (!label) return null;
  return (
    <Tooltip content={label} side="bottom">
      <Link
        to="/settings"
        state={{ section: 'tools' }}
        className="pw-btn pw-btn--ghost pw-btn--size-icon pw-install-ring"
        aria-label={label}
        data-testid="install-indicator"
      >
        <svg width={16} height={16} viewBox="0 0 16 16" aria-hidden className={pct === null ? 'animate-spin-fast' : undefined}>
          <circle className="pw-install-ring__track" cx={8} cy={8} r={6} />
          <circle
            className="pw-install-ring__arc"
            cx={8}
            cy={8}
            r={6}
            transform="rotate(-90 8 8)"
            strokeDasharray={pct === null ? `${RING * 0.75} ${RING}` : RING}
            strokeDashoffset={pct === null ? 0 : RING * (1 - pct / 100)}
          />
        </svg>
      </Link>
    </Tooltip>
  );
}

export function MainLayout() {
  const loaded = useSettings((s) => s.loaded);
  useEffect(() => {
    if (!useSettings.getState().loaded) void useSettings.getState().load();
  }, [loaded]);
  useEffect(() => useTools.getState().init(), []);
  useApplicationShortcuts();
  useOpenedFilesHandoff();

  return (
    <div className="pw-main">
      <header className="pw-titlestrip" data-drag-region />
      <div className="pw-content">
        <Outlet />
        <div className="pw-topright">
          <InstallIndicator />
          <UpdateButton />
          <Tooltip content={`Settings · ${shortcutCaps('settings').join('+')}`} side="bottom">
            <Link to="/settings" className="pw-btn pw-btn--ghost pw-btn--size-icon" aria-label="Settings" aria-keyshortcuts={ariaShortcut('settings')}>
              <SettingsIcon size={16} aria-hidden />
            </Link>
          </Tooltip>
        </div>
        <Tooltip content="Send feedback" side="left">
          <Button variant="outline" size="icon" className="pw-feedback-button" aria-label="Send feedback" onClick={openFeedback}>
            <MessageSquare size={16} aria-hidden />
          </Button>
        </Tooltip>
      </div>
      <HandoffDialog />
    </div>
  );
}
