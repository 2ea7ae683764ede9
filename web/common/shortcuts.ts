// Application shortcuts. On Linux "Mod" is the Control key and its cap reads "Ctrl".

export type ShortcutId = 'openFile' | 'palette' | 'convert' | 'settings' | 'stop';

export interface Shortcut {
  id: ShortcutId;
  label: string;
  mod?: boolean;
  alt?: boolean;
  shift?: boolean;
  key: string;
}

export const SHORTCUTS: Record<ShortcutId, Shortcut> = {
  openFile: { id: 'openFile', label: 'Open file', mod: true, key: 'o' },
  palette: { id: 'palette', label: 'Find a tool or command', mod: true, key: 'k' },
  convert: { id: 'convert', label: 'Convert', mod: true, key: 'Enter' },
  settings: { id: 'settings', label: 'Settings', mod: true, key: ',' },
  stop: { id: 'stop', label: 'Stop conversion', key: 'Escape' },
};

export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// Punctuation comes from the physical key so that Shift or a layout does not change it.
const CODE_KEYS: Record<string, string> = {
  Comma: ',',
  Period: '.',
  Equal: '=',
  Minus: '-',
  Slash: '/',
  BracketLeft: '[',
  BracketRight: ']',
};

export function pressedKey(e: KeyLike): string {
  const fromCode = e.code ? CODE_KEYS[e.code] : undefined;
  if (fromCode) return fromCode;
  return e.key.length === 1 ? e.key.toLowerCase() : e.key;
}

/** The Super key (the platform's other modifier) never matches; Mod is Control. */
export function matchesShortcut(e: KeyLike, id: ShortcutId): boolean {
  const s = SHORTCUTS[id];
  if (e.metaKey) return false;
  if (e.ctrlKey !== Boolean(s.mod)) return false;
  if (e.altKey !== Boolean(s.alt)) return false;
  if (e.shiftKey !== Boolean(s.shift)) return false;
  return pressedKey(e).toLowerCase() === s.key.toLowerCase();
}

const KEY_CAPS: Record<string, string> = {
  Enter: 'Enter',
  Escape: 'Esc',
  ArrowUp: '↑',
  ArrowDown: '↓',
  Backspace: 'Backspace',
  ' ': 'Space',
};

export function shortcutCaps(id: ShortcutId): string[] {
  const s = SHORTCUTS[id];
  const caps: string[] = [];
  if (s.mod) caps.push('Ctrl');
  if (s.alt) caps.push('Alt');
  if (s.shift) caps.push('Shift');
  caps.push(KEY_CAPS[s.key] ?? (s.key.length === 1 ? s.key.toUpperCase() : s.key));
  return caps;
}

/** Linux shortcut texts join their caps with "+", as in "Ctrl+K". */
export function shortcutText(id: ShortcutId): string {
  return shortcutCaps(id).join('+');
}

/** The value for `aria-keyshortcuts`. */
export function ariaShortcut(id: ShortcutId): string {
  const s = SHORTCUTS[id];
  const parts: string[] = [];
  if (s.mod) parts.push('Control');
  if (s.alt) parts.push('Alt');
  if (s.shift) parts.push('Shift');
  parts.push(s.key.length === 1 ? s.key.toUpperCase() : s.key);
  return parts.join('+');
}

/** Keys typed into fields, lists and editable text stay theirs. */
export function isTypingTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== 'string') return false;
  const tag = el.tagName.toLowerCase();
  return tag === 'input' || tag === 'textarea' || tag === 'select' || el.isContentEditable === true;
}
