// Page entry: every window loads this page and gets the screen tree for its label.
import { createRoot } from 'react-dom/client';
import { currentWindowLabel, onEvent } from '../bindings';
import { useOnboarding } from '../settings/onboarding';
import { EditorWindow } from '../editor/EditorWindow';
import { startCrashReporting } from '../updates/crash';
import { WheelWindow } from '../wheel/WheelWindow';
import { MainApp } from './App';
import { installHapticSink, startSliderHaptics } from './haptics';
import { receiveEditorIntent } from '../common/intents';
import { useSettings } from '../common/settings';
import { applyAppearance } from '../common/theme';
import './styles.css';

// The state containers start loading as soon as the scripts run.
void useSettings.getState().load();
void useOnboarding.getState().init();

function windowLabel(): string {
  try {
    return currentWindowLabel() || 'main';
  } catch {
    return 'main';
  }
}

function boot(): void {
  startCrashReporting();
  const label = windowLabel();
  applyAppearance('system', false);
  if (navigator.userAgent.includes('Macintosh') && label === 'main') {
    document.documentElement.setAttribute('data-titlebar', 'overlay');
  }
  installHapticSink();
  startSliderHaptics();
  if (label !== 'quickdrop' && label !== 'quickdrop-editor') {
    onEvent('quickdrop://editor', receiveEditorIntent).catch((err) => console.error('Could not listen for editor intents:', err));
  }
  const root = createRoot(document.getElementById('root')!);
  if (label === 'quickdrop') root.render(<WheelWindow />);
  else if (label === 'quickdrop-editor') root.render(<EditorWindow />);
  else root.render(<MainApp />);
}

boot();
