// Appearance and motion applied to the html element.
import { windowSetTheme } from '../bindings';

export type Appearance = 'system' | 'light' | 'dark';

export function normaliseTheme(value: unknown): Appearance {
  return value === 'light' || value === 'dark' ? value : 'system';
}

const DARK_QUERY = '(prefers-color-scheme: dark)';

function setDark(dark: boolean): void {
  document.documentElement.classList.toggle('dark', dark);
}

/** Applies a theme; for "system" it follows the media query until the returned stop is called. */
export function applyAppearance(theme: unknown, native = true): () => void {
  const value = normaliseTheme(theme);
  if (native) void windowSetTheme(value === 'system' ? null : value);
  if (value !== 'system') {
    setDark(value === 'dark');
    return () => {};
  }
  const mq = window.matchMedia(DARK_QUERY);
  setDark(mq.matches);
  const follow = (e: MediaQueryListEvent) => setDark(e.matches);
  mq.addEventListener('change', follow);
  return () => mq.removeEventListener('change', follow);
}

export function applyReduceMotion(on: boolean): void {
  if (on) document.documentElement.setAttribute('data-reduce-motion', 'true');
  else document.documentElement.removeAttribute('data-reduce-motion');
}
