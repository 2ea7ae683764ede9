// Page entry: every window loads this page and gets the screen tree for its label.
import { createRoot } from 'react-dom/client';
import { currentWindowLabel, onEvent } from '../bindings';
import { useOnboarding } from '../common/onboarding';
import { startCrashReporting } from '../updates/crash';
import { MainApp } from './App';
import { installHapticSink, startSliderHaptics } from './haptics';
import { receiveEditorIntent } from '../common/intents';
import { useSettings } from '../common/settings';
import { applyAppearance } from '../common/theme';
import { onFirstUse } from '../common/firstUse';
import './styles.css';

// The Convert Wheel's windows and the editor window draw nothing the main window needs.
const EditorWindow = onFirstUse(() => import('../editor/EditorWindow').then((m) => m.EditorWindow));
const WheelWindow = onFirstUse(() => import('../wheel/WheelWindow').then((m) => m.WheelWindow));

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
