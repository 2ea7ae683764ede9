// Screenshot shortcuts with their recorders, the application shortcuts and the convert wheel's keys.
import clsx from 'clsx';
import { X } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { screenshotOpenKeyboardSettings, type ScreenshotMode } from '../bindings';
import { isWayland, SHORTCUTS_NEED_X11, WHEEL_NEEDS_X11 } from '../common/session';
import { useSettings } from '../common/settings';
import { SHORTCUTS, shortcutCaps, type ShortcutId } from '../common/shortcuts';
import { Button, Kbd } from '../common/ui';
import { acceleratorCaps, captureShortcuts, recorderStep, type CaptureMode } from './accelerators';
import { Row, Section } from './controls';

const CAPTURE_ROWS: Array<[CaptureMode, string]> = [
  ['area', 'Capture an area'],
  ['window', 'Capture a window'],
  ['screen', 'Capture the whole screen'],
];

const WHEEL_KEYS: Array<[string, string[]]> = [
  ['Open the convert wheel', ['Shift']],
  ['Open the tools wheel', ['Shift', 'Alt']],
  ['Switch between them', ['Alt']],
  ['Close the wheel', ['Esc']],
];

interface RecorderProps {
  label: string;
  value: string;
  failed: boolean;
  onStart(): void;
  onStop(): void;
  onStore(value: string): void;
}

function ShortcutRecorder({ label, value, failed, onStart, onStop, onStore }: RecorderProps) {
  const [listening, setListening] = useState(false);
  const caps = acceleratorCaps(value);

  const start = () => {
    setListening(true);
    onStart();
  };
  const stop = () => {
    setListening(false);
    onStop();
  };

  // While recording, every key goes to the recorder first and nowhere else.
  useEffect(() => {
    if (!listening) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      const step = recorderStep(e);
      if (step.kind === 'keep') return;
      if (step.kind === 'store') onStore(step.value);
      stop();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  });

  let text: React.ReactNode;
  let aria: string;
  if (listening) {
    text = 'Type the shortcut';
    aria = `Type the shortcut for ${label}`;
  } else if (value) {
    text = <Kbd caps={caps} />;
    aria = `${label}: ${caps.join(' ')}. Click to change`;
  } else {
    text = 'Record shortcut';
    aria = `Record shortcut for ${label}`;
  }
  return (
    <div className={clsx('pw-recorder', listening && 'is-listening', failed && 'is-failed')} data-testid={`recorder-${label}`}>
      <button
        type="button"
        className="pw-recorder__field"
        aria-label={aria}
        aria-pressed={listening}
        onClick={() => (listening ? stop() : start())}
        onBlur={() => listening && stop()}
      >
        {text}
      </button>
      {value && !listening && (
        <Button variant="ghost" size="icon-xs" aria-label={`Clear the ${label} shortcut`} onClick={() => onStore('')}>
          <X size={12} aria-hidden />
        </Button>
      )}
    </div>
  );
}

function ScreenshotsGroup() {
  const shortcuts = useSettings((s) => s.screenshotShortcuts);
  const [failed, setFailed] = useState<ScreenshotMode[]>([]);
  const calls = useMemo(() => captureShortcuts(setFailed), []);
  return (
    <Section title="Screenshots">
      {CAPTURE_ROWS.map(([mode, label]) => {
        const bad = failed.includes(mode);
        return (
          <Row
            key={mode}
            label={label}
            description={
              bad ? (
                // No shortcut registers on Wayland; saying another app holds it would mislead.
                <span className="pw-set-error">{isWayland() ? SHORTCUTS_NEED_X11 : 'Another app is using this shortcut. Try a different one.'}</span>
              ) : undefined
            }
            control={
              <ShortcutRecorder
                label={label}
                value={shortcuts[mode] ?? ''}
                failed={bad}
                onStart={calls.suspend}
                onStop={calls.stopped}
                onStore={(v) => void calls.store(mode, v)}
              />
            }
          />
        );
      })}
      <Row
        label="Use Print Screen"
        description="Your desktop keeps Print Screen for its own screenshots. Turn those off under Screenshots in Keyboard Shortcuts, then record them here."
        control={
          <Button variant="outline" size="sm" onClick={() => void screenshotOpenKeyboardSettings().catch(() => {})}>
            Open Keyboard Shortcuts
          </Button>
        }
      />
    </Section>
  );
}

export function ShortcutsSection() {
  return (
    <>
      <ScreenshotsGroup />
      <Section title="Keyboard shortcuts">
        {(Object.keys(SHORTCUTS) as ShortcutId[]).map((id) => (
          <Row key={id} label={SHORTCUTS[id].label} control={<Kbd caps={shortcutCaps(id)} />} />
        ))}
      </Section>
      <Section title="Convert wheel">
        {isWayland() && <Row label="Not available in this session" description={WHEEL_NEEDS_X11} />}
        {WHEEL_KEYS.map(([label, caps]) => (
          <Row key={label} label={label} description="While dragging a file" control={<Kbd caps={caps} />} />
        ))}
      </Section>
    </>
  );
}
