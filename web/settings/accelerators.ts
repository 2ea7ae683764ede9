// Screenshot shortcuts as the settings store keeps them: the held modifiers among Control, Alt, Shift and
// Command (the Super key here), then the key code, joined with "+" ("Control+Shift+Digit4").
import { screenshotShortcutsApply, screenshotShortcutsSuspend, type ScreenshotMode } from '../bindings';
import { set, useSettings, type ScreenshotShortcuts } from '../common/settings';

export type CaptureMode = keyof ScreenshotShortcuts;

export interface KeyPress {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

const MODIFIER_CODES = ['Meta', 'Control', 'Alt', 'Shift', 'OS'];
const FUNCTION_KEY = /^F\d{1,2}$/;
// The desktop's own screenshot key; recordable alone like a function key, so the key the
// desktop gives up can be taken over.
const LONE_KEYS = new Set(['PrintScreen']);

/** The accelerator of a key press, or null when it makes none. */
export function acceleratorFor(e: KeyPress): string | null {
  if (!e.code || MODIFIER_CODES.some((m) => e.code.startsWith(m))) return null;
  if (!e.ctrlKey && !e.altKey && !e.metaKey && !FUNCTION_KEY.test(e.code) && !LONE_KEYS.has(e.code)) return null;
  const parts: string[] = [];
  if (e.ctrlKey) parts.push('Control');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  if (e.metaKey) parts.push('Command');
  parts.push(e.code);
  return parts.join('+');
}

export type RecorderStep = { kind: 'stop' } | { kind: 'store'; value: string } | { kind: 'keep' };

/** What a key typed while recording does. */
export function recorderStep(e: KeyPress): RecorderStep {
  if (e.code === 'Escape') return { kind: 'stop' };
  if ((e.code === 'Backspace' || e.code === 'Delete') && !e.metaKey && !e.ctrlKey && !e.altKey) return { kind: 'store', value: '' };
  const value = acceleratorFor(e);
  return value ? { kind: 'store', value } : { kind: 'keep' };
}

const MODIFIER_CAPS: Array<[string, string]> = [
  ['Control', 'Ctrl'],
  ['Alt', 'Alt'],
  ['Shift', 'Shift'],
  ['Command', 'Super'],
];

const KEY_CAPS: Record<string, string> = {
  Space: 'Space',
  Enter: 'Enter',
  Tab: 'Tab',
  Backspace: 'Backspace',
  ArrowUp: '↑',
  ArrowDown: '↓',
  ArrowLeft: '←',
  ArrowRight: '→',
  Comma: ',',
  Period: '.',
  Slash: '/',
  Semicolon: ';',
  Quote: "'",
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Minus: '-',
  Equal: '=',
  Backquote: '`',
  PrintScreen: 'Print',
};

/** The key caps of an accelerator, modifiers first in their fixed order. */
export function acceleratorCaps(accelerator: string): string[] {
  if (!accelerator) return [];
  const parts = accelerator.split('+');
  const key = parts[parts.length - 1];
  const held = new Set(parts.slice(0, -1));
  const caps = MODIFIER_CAPS.filter(([m]) => held.has(m)).map(([, cap]) => cap);
  caps.push(KEY_CAPS[key] ?? key.replace(/^(Key|Digit)/, ''));
  return caps;
}

/** The map with `mode` set to `value`; another mode holding the same value is cleared. */
export function withShortcut(current: ScreenshotShortcuts, mode: CaptureMode, value: string): ScreenshotShortcuts {
  const next = { ...current, [mode]: value };
  if (value)
    for (const other of Object.keys(next) as CaptureMode[]) if (other !== mode && next[other] === value) next[other] = '';
  return next;
}

/**
 * The recorder's calls to the back end. Every end of recording re-applies the shortcuts (the suspended
 * ones come back), and a stored value applies again once it is written; only the answer of the latest
 * apply call becomes the failed list, so an early answer cannot overwrite a later one.
 */
export function captureShortcuts(onFailed: (modes: ScreenshotMode[]) => void) {
  let latest = 0;
  const apply = () => {
    const call = ++latest;
    screenshotShortcutsApply().then(
      (modes) => call === latest && onFailed(Array.isArray(modes) ? modes : []),
      () => {},
    );
  };
  return {
    /** Recording starts: the registered shortcuts let the keys through to the page. */
    suspend: () => void screenshotShortcutsSuspend().catch(() => {}),
    stopped: apply,
    async store(mode: CaptureMode, value: string): Promise<void> {
      const next = withShortcut(useSettings.getState().screenshotShortcuts, mode, value);
      useSettings.getState().setState({ screenshotShortcuts: next });
      try {
        await set('screenshotShortcuts', next);
      } catch (err) {
        console.error('Failed to save setting "screenshotShortcuts":', err);
      }
      apply();
    },
  };
}
