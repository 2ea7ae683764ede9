// The main window's frame around "/" and "/settings".
import { Settings as SettingsIcon } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { Link, Outlet, useNavigate } from 'react-router';
import { openFilesDialog, useBackendEvent } from '../bindings';
import { useConversion } from '../converter/store';
import { createHandoffQueue } from './handoff';
import { askHandoff, HandoffDialog } from './HandoffDialog';
import { useSettings } from './settings';
import { ariaShortcut, isTypingTarget, matchesShortcut, shortcutCaps } from './shortcuts';
import { Tooltip } from './ui';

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

export function MainLayout() {
  const loaded = useSettings((s) => s.loaded);
  useEffect(() => {
    if (!useSettings.getState().loaded) void useSettings.getState().load();
  }, [loaded]);
  useApplicationShortcuts();
  useOpenedFilesHandoff();

  return (
    <div className="pw-main">
      <header className="pw-titlestrip" data-drag-region />
      <div className="pw-content">
        <Outlet />
        <div className="pw-topright">
          <Tooltip content={`Settings · ${shortcutCaps('settings').join('+')}`} side="bottom">
            <Link to="/settings" className="pw-btn pw-btn--ghost pw-btn--size-icon" aria-label="Settings" aria-keyshortcuts={ariaShortcut('settings')}>
              <SettingsIcon size={16} aria-hidden />
            </Link>
          </Tooltip>
        </div>
      </div>
      <HandoffDialog />
    </div>
  );
}
