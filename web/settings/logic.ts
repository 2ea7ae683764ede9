// The settings screen's rules that are worth testing apart from its markup.
import type { Settings } from '../common/settings';

export type SectionId = 'general' | 'shortcuts' | 'tools' | 'privacy' | 'about';

export const SECTIONS: Array<[SectionId, string]> = [
  ['general', 'General'],
  ['shortcuts', 'Shortcuts'],
  ['tools', 'Tools'],
  ['privacy', 'Privacy'],
  ['about', 'About'],
];

/** The section a navigation asks for, or "general". */
export function sectionFromState(state: unknown): SectionId {
  const wanted = state && typeof state === 'object' ? (state as { section?: unknown }).section : undefined;
  return SECTIONS.some(([id]) => id === wanted) ? (wanted as SectionId) : 'general';
}

export function normaliseTheme(theme: unknown): 'system' | 'light' | 'dark' {
  return theme === 'light' || theme === 'dark' ? theme : 'system';
}

/** The new list, or null when the folder is already watched (nothing to send). */
export function watchFolderAdded(folders: string[], folder: string): string[] | null {
  return folders.includes(folder) ? null : [...folders, folder];
}

export const watchFolderRemoved = (folders: string[], folder: string): string[] => folders.filter((f) => f !== folder);

export interface LoginItemDeps {
  update<K extends keyof Settings>(key: K, value: Settings[K]): Promise<void>;
  enable(): Promise<void>;
  disable(): Promise<void>;
  tray(enabled: boolean): Promise<void>;
}

/** Stores the choice at once; a failing login-item or tray call puts the switch back. */
export async function setLaunchAtLogin(on: boolean, deps: LoginItemDeps): Promise<void> {
  void deps.update('launchAtLogin', on);
  try {
    await (on ? deps.enable() : deps.disable());
    await deps.tray(on);
  } catch (err) {
    console.error('Failed to update the login item:', err);
    void deps.update('launchAtLogin', !on);
  }
}

export function cacheMessage(result: number | Error): string {
  if (result instanceof Error) return 'Could not clear cache. Try again after conversions finish.';
  return result > 0 ? 'Cache cleared.' : 'Nothing to clear.';
}

