// Written by pw_webgen from the records the command table's rows take and answer and the back
// end's events carry, each declared beside its writer (src/shell/dispatcher.cpp, bridge_records);
// do not edit. Rewrite it with `cmake --build build --target web-modules`.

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
  installedVersion: string | null;
  latestVersion: string | null;
  managed: boolean;
}

export interface PackageManagerInfo {
  kind: string | null;
  displayName: string | null;
  installUrl: string | null;
}

export interface UpdateInfo {
  version: string;
  currentVersion: string;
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

export interface InstallProgress {
  tool: string;
  stage: 'installing' | 'complete';
  progress: number;
  message: string;
}

export interface ShowPayload {
  paths: string[];
  format: string;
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
