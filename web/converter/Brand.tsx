// The name and version at the top of the tool rail; it opens the maker's site.
import { useEffect, useState } from 'react';
import { appVersion, openLink } from '../bindings';
import { Tooltip } from '../common/ui';
import { MAKER_SITE } from '../updates/site';

export function Brand({ collapsed }: { collapsed: boolean }) {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    appVersion().then(setVersion, () => {});
  }, []);
  return (
    <Tooltip content="plexiwander.app" side={collapsed ? 'right' : 'bottom'}>
      <button
        type="button"
        className="pw-brand"
        // What it shows first (the collapsed rail shows the picture alone), then what it does.
        aria-label={collapsed ? 'Open plexiwander.app' : `Plexiwander${version ? ` v${version}` : ''}: open plexiwander.app`}
        onClick={() => void openLink(MAKER_SITE).catch(() => {})}
      >
        <img src="/icon-192.png" width={28} height={28} alt="" />
        {!collapsed && (
          <span className="pw-brand__word">
            <b>Plexiwander</b>{' '}
            {version && <span className="pw-brand__version">v{version}</span>}
          </span>
        )}
      </button>
    </Tooltip>
  );
}
