// The settings screen: a section list at the left, the chosen section at the right.
import clsx from 'clsx';
import { ArrowLeft } from 'lucide-react';
import { useEffect, useState } from 'react';
import { Link, useLocation } from 'react-router';
import { appVersion } from '../bindings';
import { useTools } from '../converter/tools';
import { useSettings } from '../common/settings';
import { Button } from '../common/ui';
import { openFeedback } from '../updates/site';
import { AboutSection } from './AboutSection';
import { GeneralSection } from './GeneralSection';
import { SECTIONS, sectionFromState, type SectionId } from './logic';
import { PrivacySection } from './PrivacySection';
import { ShortcutsSection } from './ShortcutsSection';
import { ToolsSection } from './ToolsSection';
import './settings.css';

export function SettingsScreen() {
  const location = useLocation();
  const [section, setSection] = useState<SectionId>(() => sectionFromState(location.state));
  // A later navigation that names a section switches to it.
  useEffect(() => {
    if (location.state) setSection(sectionFromState(location.state));
  }, [location.key]);
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    if (!useSettings.getState().loaded) void useSettings.getState().load();
    useTools.getState().init();
    appVersion().then(
      (v) => setVersion(typeof v === 'string' ? v : null),
      () => {},
    );
  }, []);
  const label = SECTIONS.find(([id]) => id === section)![1];
  return (
    <div className="pw-settings" data-testid="screen-settings">
      <aside className="pw-settings__nav">
        <Link to="/" className="pw-btn pw-btn--ghost pw-btn--size-sm pw-settings__back">
          <ArrowLeft size={14} aria-hidden /> Back
        </Link>
        <nav aria-label="Settings sections">
          {SECTIONS.map(([id, text]) => (
            <button
              key={id}
              type="button"
              className={clsx('pw-settings__navitem', id === section && 'is-current')}
              aria-current={id === section ? 'page' : undefined}
              onClick={() => setSection(id)}
            >
              {text}
            </button>
          ))}
        </nav>
        <Button variant="outline" size="sm" className="pw-settings__feedback" onClick={openFeedback}>
          Send feedback
        </Button>
      </aside>
      <main className="pw-settings__body" data-testid={`settings-${section}`}>
        <h2>{label}</h2>
        {section === 'general' && <GeneralSection />}
        {section === 'shortcuts' && <ShortcutsSection />}
        {section === 'tools' && <ToolsSection />}
        {section === 'privacy' && <PrivacySection />}
        {section === 'about' && <AboutSection version={version} />}
      </main>
    </div>
  );
}
