// The converter home's frame: tool rail, palette and the staging area still to be built.
import { Contact } from 'lucide-react';
import { useEffect, useMemo } from 'react';
import { useNavigate } from 'react-router';
import { appVersion, openFilesDialog, openFolderDialog, openLink } from '../bindings';
import { CommandPalette, type PaletteEntry } from '../shell/CommandPalette';
import { useCapabilities } from '../shell/capabilities';
import { subscribeEditorIntents, takeEditorIntent, type PendingIntent } from '../shell/intents';
import { Placeholder } from '../shell/Placeholder';
import { useSettings } from '../shell/settings';
import { shortcutCaps } from '../shell/shortcuts';
import { ToolRail } from '../shell/ToolRail';
import { Tooltip } from '../shell/ui';
import type { Tool } from './catalog';
import { fileName } from './families';
import { useConversion } from './store';
import { useState } from 'react';

// The maker's web site is a build setting.
const MAKER_SITE: string = import.meta.env.VITE_MAKER_SITE ?? 'https://plexiwander.app';

function Brand({ collapsed }: { collapsed: boolean }) {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    appVersion().then(setVersion, () => {});
  }, []);
  return (
    <Tooltip content="plexiwander.app" side={collapsed ? 'right' : 'bottom'}>
      <button type="button" className="pw-brand" aria-label="Open plexiwander.app" onClick={() => void openLink(MAKER_SITE).catch(() => {})}>
        <img src="/icon-192.png" width={28} height={28} alt="" />
        {!collapsed && (
          <span className="pw-brand__word">
            <b>Plexiwander</b>
            {version && <span className="pw-brand__version">v{version}</span>}
          </span>
        )}
      </button>
    </Tooltip>
  );
}

export function ConverterHome() {
  const navigate = useNavigate();
  const collapsed = useSettings((s) => s.toolRailCollapsed);
  const update = useSettings((s) => s.update);
  const files = useConversion((s) => s.files);
  const capabilities = useCapabilities();
  const [, setIntent] = useState<PendingIntent | null>(null);

  useEffect(() => {
    setIntent(takeEditorIntent());
    return subscribeEditorIntents(setIntent);
  }, []);

  const converting = files.find((f) => f.status === 'converting');
  const blockedReason = converting ? `Converting ${converting.name}. Cancel it to start something else.` : null;

  const addPaths = (paths: string[] | string | null) => {
    if (!paths) return;
    void useConversion.getState().addFilesFromPaths(Array.isArray(paths) ? paths : [paths]);
  };

  const commands: PaletteEntry[] = useMemo(
    () => [
      { id: 'app/open', label: 'Open a file', group: 'App', keys: shortcutCaps('openFile'), run: () => void openFilesDialog().then(addPaths, () => {}) },
      { id: 'app/folder', label: 'Open a folder', group: 'App', run: () => void openFolderDialog().then(addPaths, () => {}) },
      { id: 'app/passport', label: 'Passport or visa photo', group: 'Tools', run: () => {} },
      { id: 'app/settings', label: 'Settings', group: 'App', keys: shortcutCaps('settings'), run: () => navigate('/settings') },
      { id: 'app/clear', label: 'Clear staged files', group: 'App', run: () => useConversion.getState().clearFiles() },
    ],
    [navigate],
  );

  const runTool = (_tool: Tool) => () => {};

  return (
    <div className="pw-home" data-testid="screen-home">
      <ToolRail
        onPick={() => {}}
        collapsed={collapsed}
        onToggleCollapsed={(v) => void update('toolRailCollapsed', v)}
        onOpenSettings={() => navigate('/settings')}
        renderBrand={(c) => <Brand collapsed={c} />}
        blockedReason={blockedReason}
        extraRows={[{ id: 'passport', label: 'Passport photo', icon: Contact, onClick: () => {} }]}
        capabilities={capabilities}
        fillHeight
      />
      <Placeholder title="Converter" testId="converter-placeholder">
        <p>Drop files here, or open them, to pick an output format, adjust options and convert.</p>
        {files.length > 0 && (
          <ul className="pw-staged" data-testid="staged-files">
            {files.map((f) => (
              <li key={f.path}>{fileName(f.path)}</li>
            ))}
          </ul>
        )}
      </Placeholder>
      <CommandPalette commands={commands} onRunTool={runTool} blockedReason={blockedReason} capabilities={capabilities} />
    </div>
  );
}
