// Records exchanged with the back end. Members the back end may leave out are optional. The
// conversion records are declared by the back end's tables and written into ./wire.ts.

/**
 * A record with every member named, `undefined` where the page sends nothing. Builders declare
 * what they send with it, so a member the back end gains fails the type check until each says.
 */
export type EveryField<T> = { [K in keyof Required<T>]: {} extends Pick<T, K> ? T[K] | undefined : T[K] };

export interface TranscribeStatus {
  available: boolean;
  locales: string[];
  current: string | null;
}

export interface ToolInfoDto {
  name: string;
  available: boolean;
  version: string | null;
  source: string;
  canInstall: boolean;
  canUninstall: boolean;
}

export interface ToolUpdateDto {
  name: string;
  installedVersion: string;
  latestVersion: string | null;
  managed: boolean;
}

export interface PackageManagerInfo {
  kind: string | null;
  displayName: string | null;
  installUrl: string | null;
}

export interface InstallProgress {
  tool: string;
  stage: 'installing' | 'complete';
  progress: number;
  message: string;
}

export interface UpdateInfo {
  version: string;
  currentVersion?: string;
  notes: string | null;
  pubDate: string | null;
}

export type DownloadEvent =
  | { event: 'started'; data: { contentLength: number | null } }
  | { event: 'progress'; data: { chunkLength: number } }
  | { event: 'finished' };

export interface FinderRenameSetup {
  showAllExtensions: boolean;
  extensionWarning: boolean;
}

export interface EditRequest {
  paths: string[];
  editor: string;
  tab: string | null;
  saveDir: string | null;
}

export interface ShowPayload {
  paths: string[];
  format: string | null;
  formats: string[];
  outputs: string[];
  tools: boolean;
}

export interface EditorIntent {
  editor: string;
  tab: string | null;
}

export type StageCard =
  | { kind: 'converting'; caption: string; progress: number; done: number; total: number; current: string }
  | { kind: 'done'; outputPath: string; count: number; folder: string | null; replaced: boolean }
  | { kind: 'error'; message: string };

export type ScreenshotMode = 'area' | 'window' | 'screen';
