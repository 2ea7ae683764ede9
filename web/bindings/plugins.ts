// The add-on commands the frontend uses, by family.
import { encodePathComponent, invoke, toBytes } from './bridge';

// ---- settings store

export type StoreRid = number;

export function storeLoad(path: string, defaults: Record<string, unknown>): Promise<StoreRid> {
  return invoke<StoreRid>('plugin:store|load', { path, options: { defaults, autoSave: true } });
}

/** An absent key reads as undefined. */
export async function storeGet<T = unknown>(rid: StoreRid, key: string): Promise<T | undefined> {
  const answer = await invoke<[unknown, boolean] | null>('plugin:store|get', { rid, key });
  if (!Array.isArray(answer) || !answer[1]) return undefined;
  return answer[0] as T;
}

export async function storeSet(rid: StoreRid, key: string, value: unknown): Promise<void> {
  await invoke('plugin:store|set', { rid, key, value });
}

// ---- files

export type FilePath = string | URL;

/** File URLs become paths; any other scheme is refused before a call. */
export function toFsPath(path: FilePath): string {
  if (path instanceof URL) {
    if (path.protocol !== 'file:') throw 'Must be a file URL.';
    return decodeURIComponent(path.pathname);
  }
  return path;
}

function fsPath(path: FilePath): Promise<string> {
  try {
    return Promise.resolve(toFsPath(path));
  } catch (err) {
    return Promise.reject(err);
  }
}

export async function mkdir(path: FilePath): Promise<void> {
  await invoke('plugin:fs|mkdir', { path: await fsPath(path), options: { recursive: true } });
}

export async function readFile(path: FilePath): Promise<Uint8Array> {
  return toBytes(await invoke('plugin:fs|read_file', { path: await fsPath(path) }));
}

export async function readTextFile(path: FilePath): Promise<string> {
  return invoke<string>('plugin:fs|read_text_file', { path: await fsPath(path) });
}

/** The bytes travel as the raw body; the target path is a URI-encoded header. */
export async function writeFile(path: FilePath, bytes: Uint8Array | ArrayBuffer): Promise<void> {
  const body = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  await invoke('plugin:fs|write_file', body, { headers: { path: encodePathComponent(await fsPath(path)) } });
}

/** The permission table refuses removal; the refusal is expected and ignored. */
export async function removeQuietly(path: FilePath): Promise<void> {
  try {
    await invoke('plugin:fs|remove', { path: await fsPath(path), options: { recursive: true } });
  } catch {
    /* refused by design */
  }
}

// ---- paths

export type BaseDirectory = 'Download' | 'Temp' | 'Resource';

export function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', path === undefined ? { directory } : { directory, path });
}

export function joinPath(...paths: string[]): Promise<string> {
  return invoke<string>('plugin:path|join', { paths });
}

export const downloadDir = () => resolveDirectory('Download');
export const tempDir = () => resolveDirectory('Temp');
export const resourcePath = (path: string) => resolveDirectory('Resource', path);

// ---- dialogs

export interface FileFilter {
  name: string;
  extensions: string[];
}

export async function openFilesDialog(filters?: FileFilter[]): Promise<string[] | null> {
  const answer = await invoke<string | string[] | null>('plugin:dialog|open', {
    options: filters ? { multiple: true, filters } : { multiple: true },
  });
  if (answer == null) return null;
  return Array.isArray(answer) ? answer : [answer];
}

export async function openFileDialog(filters?: FileFilter[]): Promise<string | null> {
  const answer = await invoke<string | string[] | null>('plugin:dialog|open', {
    options: filters ? { multiple: false, filters } : { multiple: false },
  });
  if (Array.isArray(answer)) return answer[0] ?? null;
  return answer ?? null;
}

export async function openFolderDialog(): Promise<string | null> {
  const answer = await invoke<string | string[] | null>('plugin:dialog|open', {
    options: { directory: true, multiple: false },
  });
  if (Array.isArray(answer)) return answer[0] ?? null;
  return answer ?? null;
}

export interface AskOptions {
  title: string;
  kind?: 'info' | 'warning' | 'error';
  okLabel: string;
  cancelLabel: string;
}

/** A two-button question; true when the OK label comes back. */
export async function ask(message: string, o: AskOptions): Promise<boolean> {
  const answer = await invoke<unknown>('plugin:dialog|message', {
    message,
    title: o.title,
    kind: o.kind ?? 'warning',
    buttons: { ok: o.okLabel, cancel: o.cancelLabel },
  });
  return answer === o.okLabel;
}

// ---- links, process, launch at login, application

export async function openLink(path: string): Promise<void> {
  await invoke('plugin:shell|open', { path });
}

export async function exitApp(): Promise<void> {
  await invoke('plugin:process|exit', { code: 0 });
}

export async function restartApp(): Promise<void> {
  await invoke('plugin:process|restart');
}

export async function enableAutostart(): Promise<void> {
  await invoke('plugin:autostart|enable');
}

export async function disableAutostart(): Promise<void> {
  await invoke('plugin:autostart|disable');
}

export function appVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

// ---- windows (the current window)

export function windowIsFullscreen(): Promise<boolean> {
  return invoke<boolean>('plugin:window|is_fullscreen');
}

export async function windowHide(): Promise<void> {
  await invoke('plugin:window|hide');
}

export async function windowStartDragging(): Promise<void> {
  await invoke('plugin:window|start_dragging');
}

export async function windowSetSize(width: number, height: number): Promise<void> {
  await invoke('plugin:window|set_size', { value: { Logical: { width, height } } });
}

export async function windowCenter(): Promise<void> {
  await invoke('plugin:window|center');
}

/** Native window theme; null follows the system. Failures are ignored. */
export async function windowSetTheme(theme: 'light' | 'dark' | null): Promise<void> {
  await invoke('plugin:window|set_theme', { value: theme }).catch(() => {});
}
