// One function per command of the program's own.
import { Channel, invoke, bytesArg, toBytes } from './bridge';
import type {
  DownloadEvent,
  EditRequest,
  FinderRenameSetup,
  PackageManagerInfo,
  ScreenshotMode,
  ToolInfoDto,
  ToolUpdateDto,
  TranscribeStatus,
  UpdateInfo,
} from './types';
import type { ConversionResult, ConvertRequest, FormatResult, PdfMetadata } from './wire';

type Bytes = Uint8Array | ArrayBuffer | number[];

const ignore = () => {};

// ---- Conversion pipeline

/** Undefined members go as null; members the caller omitted stay omitted. */
export function fillNulls(request: object): Record<string, unknown> {
  const copy: Record<string, unknown> = { ...request };
  for (const key of Object.keys(copy)) if (copy[key] === undefined) copy[key] = null;
  return copy;
}

export function convertFile(request: ConvertRequest): Promise<ConversionResult> {
  return invoke<ConversionResult>('convert_file', { request: fillNulls(request) });
}

export async function cancelConversion(filePath: string): Promise<void> {
  await invoke('cancel_conversion', { filePath });
}

export function detectFormat(path: string): Promise<FormatResult> {
  return invoke<FormatResult>('detect_format', { path });
}

export function expandPaths(paths: string[]): Promise<string[]> {
  return invoke<string[]>('expand_paths', { paths });
}

export function getOutputFormats(inputFormat: string): Promise<string[]> {
  return invoke<string[]>('get_output_formats', { inputFormat });
}

export async function showInFolder(path: string): Promise<void> {
  await invoke('show_in_folder', { path });
}

export async function openFile(path: string): Promise<void> {
  await invoke('open_file', { path });
}

export function resolveOutput(path: string, autoOverwrite: boolean): Promise<string> {
  return invoke<string>('resolve_output', { path, autoOverwrite });
}

/** Raw call; screens use the cached `thumbnailUrl` of thumbnails.ts. */
export async function generateThumbnail(inputPath: string): Promise<Uint8Array> {
  return toBytes(await invoke('generate_thumbnail', { inputPath }));
}

export interface WebviewWriteTarget {
  inputPath: string;
  outputPath?: string;
  outputDir?: string;
  autoOverwrite?: boolean;
}

export async function beginWebviewWrite(t: WebviewWriteTarget): Promise<void> {
  const args: Record<string, unknown> = { inputPath: t.inputPath, outputFormat: 'pdf', autoOverwrite: t.autoOverwrite ?? false };
  if (t.outputPath !== undefined) args.outputPath = t.outputPath;
  if (t.outputDir !== undefined) args.outputDir = t.outputDir;
  await invoke('begin_webview_write', args);
}

export function finishWebviewWrite(bytes: Bytes): Promise<string> {
  return invoke<string>('finish_webview_write', { bytes: bytesArg(bytes) });
}

export async function cancelWebviewWrite(): Promise<void> {
  await invoke('cancel_webview_write').catch(ignore);
}

export async function copyImageToClipboard(bytes: Bytes): Promise<void> {
  await invoke('copy_image_to_clipboard', { bytes: bytesArg(bytes) });
}

export function registerMediaPreview(path: string): Promise<string> {
  return invoke<string>('register_media_preview', { path });
}

// ---- Application shell

export async function startupReady(): Promise<void> {
  await invoke('startup_ready').catch(ignore);
}

export async function setOnboardingWindow(active: boolean): Promise<void> {
  await invoke('set_onboarding_window', { active }).catch(ignore);
}

export function osVersion(): Promise<string> {
  return invoke<string>('os_version').then((v) => (typeof v === 'string' ? v : ''), () => '');
}

/** The user's full name as the system knows it, else the login name; "" when the back end cannot tell. */
export function userDisplayName(): Promise<string> {
  return invoke<string>('user_display_name').then((v) => (typeof v === 'string' ? v : ''), () => '');
}

export function clearConversionCache(): Promise<number> {
  return invoke<number>('clear_conversion_cache');
}

export async function haptic(pattern: 'detent' | 'limit'): Promise<void> {
  await invoke('haptic', { pattern }).catch(ignore);
}

export async function setCrashReporting(enabled: boolean): Promise<void> {
  await invoke('set_crash_reporting', { enabled }).catch(ignore);
}

export function takeOpenedFiles(): Promise<string[]> {
  return invoke<string[]>('take_opened_files');
}

export function takeOpenedHomes(): Promise<Record<string, string>> {
  return invoke<Record<string, string>>('take_opened_homes').then(
    (v) => (v && typeof v === 'object' ? v : {}),
    () => ({}),
  );
}

export async function traySetLaunchAtLogin(enabled: boolean): Promise<void> {
  await invoke('tray_set_launch_at_login', { enabled });
}

export function checkForUpdate(): Promise<UpdateInfo | null> {
  return invoke<UpdateInfo | null>('check_for_update');
}

/** Download events arrive on a channel, strictly in order. */
export async function installUpdate(onEvent: (e: DownloadEvent) => void): Promise<void> {
  const channel = new Channel<DownloadEvent>();
  channel.onmessage = onEvent;
  await invoke('install_update', { onEvent: channel });
}

export async function printPdf(path: string): Promise<void> {
  await invoke('print_pdf', { path });
}

// ---- Tool installation

export function checkAllTools(): Promise<ToolInfoDto[]> {
  return invoke<ToolInfoDto[]>('check_all_tools');
}

/** Outdated tools, kept by name. */
export async function checkToolUpdates(): Promise<Record<string, ToolUpdateDto>> {
  const list = await invoke<ToolUpdateDto[]>('check_tool_updates');
  const byName: Record<string, ToolUpdateDto> = {};
  for (const u of list ?? []) byName[u.name] = u;
  return byName;
}

export function getPackageManager(): Promise<PackageManagerInfo> {
  return invoke<PackageManagerInfo>('get_package_manager').then(
    (v) => ({ kind: v?.kind ?? null, displayName: v?.displayName ?? null, installUrl: v?.installUrl ?? null }),
    () => ({ kind: null, displayName: null, installUrl: null }),
  );
}

export async function installTool(toolName: string): Promise<void> {
  await invoke('install_tool', { toolName });
}

export async function updateTool(toolName: string): Promise<void> {
  await invoke('update_tool', { toolName });
}

export async function uninstallTool(toolName: string): Promise<void> {
  await invoke('uninstall_tool', { toolName });
}

// ---- Image, audio and video

export function removeBackgroundPreview(inputPath: string): Promise<string> {
  return invoke<string>('remove_background_preview', { inputPath });
}

export function prepareAudioPreview(input: string): Promise<string | null> {
  return invoke<string | null>('prepare_audio_preview', { input });
}

export function prepareVideoPreview(input: string): Promise<string | null> {
  return invoke<string | null>('prepare_video_preview', { input });
}

const NO_TRANSCRIBE: TranscribeStatus = { available: false, locales: [], current: null };
let transcribeStatusPromise: Promise<TranscribeStatus> | null = null;

/** Asked once per window; a failure sticks as "not available". */
export function transcribeStatus(): Promise<TranscribeStatus> {
  transcribeStatusPromise ??= invoke<TranscribeStatus>('transcribe_status').then(
    (s) => ({
      available: s?.available === true,
      locales: Array.isArray(s?.locales) ? s.locales : [],
      current: s?.current ?? null,
    }),
    () => ({ ...NO_TRANSCRIBE, locales: [] }),
  );
  return transcribeStatusPromise;
}

// ---- PDF

export async function renderPdfPageBytes(inputPath: string, page: number, dpi: number): Promise<Uint8Array> {
  return toBytes(await invoke('render_pdf_page', { inputPath, page, dpi }));
}

export function getPdfPageCountAt(inputPath: string): Promise<number> {
  return invoke<number>('get_pdf_page_count', { inputPath });
}

/** The back end keeps the password in memory and opens the file with it wherever it reads it. */
export async function rememberPdfPassword(inputPath: string, password: string): Promise<void> {
  await invoke('remember_pdf_password', { inputPath, password });
}

export async function pdfReorderPages(
  inputPath: string,
  outputPath: string,
  pageList: number[],
  rotations: Record<number, number>,
): Promise<void> {
  await invoke('pdf_reorder_pages', { inputPath, outputPath, pageList, rotations });
}

export type PdfQuality = 'screen' | 'ebook' | 'printer' | 'prepress';

export async function compressPdf(inputPath: string, outputPath: string, quality: PdfQuality): Promise<void> {
  await invoke('compress_pdf', { inputPath, outputPath, quality });
}

export async function pdfSetMetadata(inputPath: string, outputPath: string, metadata: PdfMetadata): Promise<void> {
  await invoke('pdf_set_metadata', { inputPath, outputPath, metadata });
}

export async function pdfSplit(inputPath: string, start: number, end: number, outputPath: string): Promise<void> {
  await invoke('pdf_split', { inputPath, start, end, outputPath });
}

// ---- Desktop integration

export async function quickdropSetEnabled(enabled: boolean): Promise<void> {
  await invoke('quickdrop_set_enabled', { enabled });
}

export async function quickdropClaim(): Promise<void> {
  await invoke('quickdrop_claim');
}

export async function quickdropDismiss(): Promise<void> {
  await invoke('quickdrop_dismiss');
}

export async function quickdropOpenInApp(paths: string[], tool?: { editor: string; tab: string | null }): Promise<void> {
  await invoke('quickdrop_open_in_app', tool ? { paths, editor: tool.editor, tab: tool.tab } : { paths });
}

export async function quickdropOpenEditor(paths: string[], editor: string, tab: string | null): Promise<void> {
  await invoke('quickdrop_open_editor', { paths, editor, tab });
}

export function quickdropTakeEdit(): Promise<EditRequest | null> {
  return invoke<EditRequest | null>('quickdrop_take_edit');
}

export function quickdropBatchDir(path: string, name: string): Promise<string | null> {
  return invoke<string | null>('quickdrop_batch_dir', { path, name }).catch(() => null);
}

export function quickdropDropFolder(): Promise<string | null> {
  return invoke<string | null>('quickdrop_drop_folder').catch(() => null);
}

export async function screenshotDiscard(path: string): Promise<void> {
  await invoke('screenshot_discard', { path });
}

export async function screenshotOpenInApp(path: string, bytes: Bytes, saveDir: string | null): Promise<void> {
  await invoke('screenshot_open_in_app', { path, bytes: bytesArg(bytes), saveDir });
}

export function screenshotShortcutsApply(): Promise<ScreenshotMode[]> {
  return invoke<ScreenshotMode[]>('screenshot_shortcuts_apply');
}

export async function screenshotShortcutsSuspend(): Promise<void> {
  await invoke('screenshot_shortcuts_suspend');
}

export async function screenshotOpenKeyboardSettings(): Promise<void> {
  await invoke('screenshot_open_keyboard_settings');
}

/** Rejects on failure so the caller can log it in its own words. */
export async function renameWatchApply(): Promise<void> {
  await invoke('rename_watch_apply');
}

export function finderRenameSetup(): Promise<FinderRenameSetup> {
  return invoke<FinderRenameSetup>('finder_rename_setup').catch(() => ({
    showAllExtensions: false,
    extensionWarning: true,
  }));
}

export function finderApplyRenameSetup(): Promise<FinderRenameSetup> {
  return invoke<FinderRenameSetup>('finder_apply_rename_setup');
}

export async function openFinder(): Promise<void> {
  await invoke('open_finder');
}
