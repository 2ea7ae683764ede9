// What the page does with some commands beyond passing their arguments: failures it goes on
// without, answers it reshapes or asks for once. Each stands in for the generated binding of the
// same name in ./commands.ts (./index.ts exports these in their place).
import * as commands from './commands';
import type { FinderRenameSetup, PackageManagerInfo, ToolUpdateDto, TranscribeStatus } from './records';
import type { ConversionResult, ConvertRequest } from './wire';

const ignore = () => {};

// ---- Conversion pipeline

/** Undefined members go as null; members the caller omitted stay omitted. */
function fillNulls<T extends object>(request: T): T {
  const copy = { ...request } as Record<string, unknown>;
  for (const key of Object.keys(copy)) if (copy[key] === undefined) copy[key] = null;
  return copy as T;
}

export function convertFile(request: ConvertRequest): Promise<ConversionResult> {
  return commands.convertFile(fillNulls(request));
}

/** The bytes the conversion will write, as the back end tells them (null where the page estimates itself). */
export function estimateOutputSize(request: ConvertRequest): Promise<number | null> {
  return commands.estimateOutputSize(fillNulls(request));
}

export interface WebviewWriteTarget {
  inputPath: string;
  outputPath?: string;
  outputDir?: string;
  autoOverwrite?: boolean;
}

/** The page renders PDFs only. */
export async function beginWebviewWrite(t: WebviewWriteTarget): Promise<void> {
  await commands.beginWebviewWrite(t.inputPath, 'pdf', t.outputPath, t.outputDir, t.autoOverwrite ?? false);
}

export async function cancelWebviewWrite(): Promise<void> {
  await commands.cancelWebviewWrite().catch(ignore);
}

// ---- Application shell

export async function startupReady(): Promise<void> {
  await commands.startupReady().catch(ignore);
}

export async function setOnboardingWindow(active: boolean): Promise<void> {
  await commands.setOnboardingWindow(active).catch(ignore);
}

export function osVersion(): Promise<string> {
  return commands.osVersion().then((v) => (typeof v === 'string' ? v : ''), () => '');
}

/** The user's full name as the system knows it, else the login name; "" when the back end cannot tell. */
export function userDisplayName(): Promise<string> {
  return commands.userDisplayName().then((v) => (typeof v === 'string' ? v : ''), () => '');
}

export async function haptic(pattern: commands.HapticPattern): Promise<void> {
  await commands.haptic(pattern).catch(ignore);
}

export async function setCrashReporting(enabled: boolean): Promise<void> {
  await commands.setCrashReporting(enabled).catch(ignore);
}

export function takeOpenedHomes(): Promise<Record<string, string>> {
  return commands.takeOpenedHomes().then(
    (v) => (v && typeof v === 'object' ? v : {}),
    () => ({}),
  );
}

// ---- Tool installation

/** Outdated tools, kept by name. */
export async function checkToolUpdates(): Promise<Record<string, ToolUpdateDto>> {
  const list = await commands.checkToolUpdates();
  const byName: Record<string, ToolUpdateDto> = {};
  for (const u of list ?? []) byName[u.name] = u;
  return byName;
}

export function getPackageManager(): Promise<PackageManagerInfo> {
  return commands.getPackageManager().then(
    (v) => ({ kind: v?.kind ?? null, displayName: v?.displayName ?? null, installUrl: v?.installUrl ?? null }),
    () => ({ kind: null, displayName: null, installUrl: null }),
  );
}

// ---- Image, audio and video

const NO_TRANSCRIBE: TranscribeStatus = { available: false, locales: [], current: null };
let transcribeStatusPromise: Promise<TranscribeStatus> | null = null;

/** Asked once per window; a failure sticks as "not available". */
export function transcribeStatus(): Promise<TranscribeStatus> {
  transcribeStatusPromise ??= commands.transcribeStatus().then(
    (s) => ({
      available: s?.available === true,
      locales: Array.isArray(s?.locales) ? s.locales : [],
      current: s?.current ?? null,
    }),
    () => ({ ...NO_TRANSCRIBE, locales: [] }),
  );
  return transcribeStatusPromise;
}

// ---- Desktop integration

export function quickdropBatchDir(path: string, name: string): Promise<string | null> {
  return commands.quickdropBatchDir(path, name).catch(() => null);
}

export function quickdropDropFolder(): Promise<string | null> {
  return commands.quickdropDropFolder().catch(() => null);
}

export function finderRenameSetup(): Promise<FinderRenameSetup> {
  return commands.finderRenameSetup().catch(() => ({
    showAllExtensions: false,
    extensionWarning: true,
  }));
}
