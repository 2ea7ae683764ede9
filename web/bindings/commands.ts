// Written by pw_webgen from the command table (src/shell/dispatcher.cpp and the rows the areas
// bring); do not edit. Rewrite it with `cmake --build build --target web-modules`.
// One function per command: its arguments in the row's order, typed as the back end reads them,
// and its answer. What the page does beyond passing arguments is in ./calls.ts.
import { Channel, bytesArg, invoke, toBytes } from './bridge';
import type {
  DownloadEvent,
  EditRequest,
  FinderRenameSetup,
  PackageManagerInfo,
  ToolInfoDto,
  ToolUpdateDto,
  TranscribeStatus,
  UpdateInfo,
} from './records';
import type { ConversionResult, ConvertRequest, FormatResult, PdfMetadata } from './wire';

type Bytes = Uint8Array | ArrayBuffer | number[];

export type PdfQuality = 'screen' | 'ebook' | 'printer' | 'prepress';
export type ScreenshotMode = 'area' | 'window' | 'screen';
export type HapticPattern = 'detent' | 'limit';

export function convertFile(request: ConvertRequest): Promise<ConversionResult> {
  return invoke<ConversionResult>('convert_file', { request });
}

export function estimateOutputSize(request: ConvertRequest): Promise<number | null> {
  return invoke<number | null>('estimate_output_size', { request });
}

export function cancelEstimate(filePath: string): Promise<boolean> {
  return invoke<boolean>('cancel_estimate', { filePath });
}

export function cancelConversion(filePath: string): Promise<boolean> {
  return invoke<boolean>('cancel_conversion', { filePath });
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

export function resolveOutput(path: string, autoOverwrite: boolean): Promise<string> {
  return invoke<string>('resolve_output', { path, autoOverwrite });
}

export async function showInFolder(path: string): Promise<void> {
  await invoke('show_in_folder', { path });
}

export async function openFile(path: string): Promise<void> {
  await invoke('open_file', { path });
}

export async function generateThumbnail(inputPath: string): Promise<Uint8Array> {
  return toBytes(await invoke('generate_thumbnail', { inputPath }));
}

export function beginWebviewWrite(
  inputPath: string,
  outputFormat: string,
  outputPath?: string | null,
  outputDir?: string | null,
  autoOverwrite?: boolean | null,
): Promise<string> {
  return invoke<string>('begin_webview_write', { inputPath, outputFormat, outputPath, outputDir, autoOverwrite });
}

export function finishWebviewWrite(bytes: Bytes): Promise<string> {
  return invoke<string>('finish_webview_write', { bytes: bytesArg(bytes) });
}

export async function cancelWebviewWrite(): Promise<void> {
  await invoke('cancel_webview_write');
}

export async function copyImageToClipboard(bytes: Bytes): Promise<void> {
  await invoke('copy_image_to_clipboard', { bytes: bytesArg(bytes) });
}

export function registerMediaPreview(path: string): Promise<string> {
  return invoke<string>('register_media_preview', { path });
}

export function compressPdf(inputPath: string, outputPath: string, quality: PdfQuality): Promise<string> {
  return invoke<string>('compress_pdf', { inputPath, outputPath, quality });
}

export function getPdfPageCount(inputPath: string): Promise<number> {
  return invoke<number>('get_pdf_page_count', { inputPath });
}

export function pdfExtractText(inputPath: string, outputPath: string): Promise<string> {
  return invoke<string>('pdf_extract_text', { inputPath, outputPath });
}

export function pdfMerge(inputPaths: string[], outputPath: string): Promise<string> {
  return invoke<string>('pdf_merge', { inputPaths, outputPath });
}

export function pdfReorderPages(
  inputPath: string,
  outputPath: string,
  pageList: number[],
  rotations: Record<number, number>,
): Promise<string> {
  return invoke<string>('pdf_reorder_pages', { inputPath, outputPath, pageList, rotations });
}

export function pdfSetMetadata(
  inputPath: string,
  outputPath: string,
  metadata: PdfMetadata,
): Promise<string> {
  return invoke<string>('pdf_set_metadata', { inputPath, outputPath, metadata });
}

export function pdfSplit(
  inputPath: string,
  start: number,
  end: number,
  outputPath: string,
): Promise<string> {
  return invoke<string>('pdf_split', { inputPath, start, end, outputPath });
}

export async function rememberPdfPassword(inputPath: string, password: string): Promise<void> {
  await invoke('remember_pdf_password', { inputPath, password });
}

export function packPdf(path: string): Promise<number> {
  return invoke<number>('pack_pdf', { path });
}

export async function renderPdfPage(inputPath: string, page: number, dpi: number): Promise<Uint8Array> {
  return toBytes(await invoke('render_pdf_page', { inputPath, page, dpi }));
}

export function prepareAudioPreview(input: string): Promise<string | null> {
  return invoke<string | null>('prepare_audio_preview', { input });
}

export function prepareVideoPreview(input: string): Promise<string | null> {
  return invoke<string | null>('prepare_video_preview', { input });
}

export function removeBackgroundPreview(inputPath: string): Promise<string> {
  return invoke<string>('remove_background_preview', { inputPath });
}

export function transcribeStatus(): Promise<TranscribeStatus> {
  return invoke<TranscribeStatus>('transcribe_status');
}

export function checkAllTools(): Promise<ToolInfoDto[]> {
  return invoke<ToolInfoDto[]>('check_all_tools');
}

export function checkToolUpdates(): Promise<ToolUpdateDto[]> {
  return invoke<ToolUpdateDto[]>('check_tool_updates');
}

export function getPackageManager(): Promise<PackageManagerInfo> {
  return invoke<PackageManagerInfo>('get_package_manager');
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

export function renameWatchApply(): Promise<number> {
  return invoke<number>('rename_watch_apply');
}

export function finderRenameSetup(): Promise<FinderRenameSetup> {
  return invoke<FinderRenameSetup>('finder_rename_setup');
}

export function finderApplyRenameSetup(): Promise<FinderRenameSetup> {
  return invoke<FinderRenameSetup>('finder_apply_rename_setup');
}

export async function openFinder(): Promise<void> {
  await invoke('open_finder');
}

export async function quickdropSetEnabled(enabled: boolean): Promise<void> {
  await invoke('quickdrop_set_enabled', { enabled });
}

export async function quickdropClaim(): Promise<void> {
  await invoke('quickdrop_claim');
}

export async function quickdropDismiss(): Promise<void> {
  await invoke('quickdrop_dismiss');
}

export async function quickdropOpenInApp(
  paths: string[],
  editor?: string | null,
  tab?: string | null,
): Promise<void> {
  await invoke('quickdrop_open_in_app', { paths, editor, tab });
}

export async function quickdropOpenEditor(
  paths: string[],
  editor: string,
  tab?: string | null,
  saveDir?: string | null,
): Promise<void> {
  await invoke('quickdrop_open_editor', { paths, editor, tab, saveDir });
}

export function quickdropTakeEdit(): Promise<EditRequest | null> {
  return invoke<EditRequest | null>('quickdrop_take_edit');
}

export function quickdropBatchDir(path: string, name: string): Promise<string> {
  return invoke<string>('quickdrop_batch_dir', { path, name });
}

export function quickdropDropFolder(): Promise<string | null> {
  return invoke<string | null>('quickdrop_drop_folder');
}

export async function screenshotCapture(mode: ScreenshotMode): Promise<void> {
  await invoke('screenshot_capture', { mode });
}

export async function screenshotDiscard(path: string): Promise<void> {
  await invoke('screenshot_discard', { path });
}

export async function screenshotOpenInApp(
  path: string,
  bytes: Bytes,
  saveDir?: string | null,
): Promise<void> {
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

export function checkForUpdate(): Promise<UpdateInfo | null> {
  return invoke<UpdateInfo | null>('check_for_update');
}

export async function installUpdate(onEvent: (message: DownloadEvent) => void): Promise<void> {
  const channel = new Channel<DownloadEvent>();
  channel.onmessage = onEvent;
  await invoke('install_update', { onEvent: channel });
}

export function printPdf(path: string): Promise<boolean> {
  return invoke<boolean>('print_pdf', { path });
}

export function clearConversionCache(): Promise<number> {
  return invoke<number>('clear_conversion_cache');
}

export function osVersion(): Promise<string> {
  return invoke<string>('os_version');
}

export function userDisplayName(): Promise<string> {
  return invoke<string>('user_display_name');
}

export async function setOnboardingWindow(active: boolean): Promise<void> {
  await invoke('set_onboarding_window', { active });
}

export async function startupReady(): Promise<void> {
  await invoke('startup_ready');
}

export async function setCrashReporting(enabled: boolean): Promise<void> {
  await invoke('set_crash_reporting', { enabled });
}

export function takeOpenedFiles(): Promise<string[]> {
  return invoke<string[]>('take_opened_files');
}

export function takeOpenedHomes(): Promise<Record<string, string>> {
  return invoke<Record<string, string>>('take_opened_homes');
}

export async function haptic(pattern: HapticPattern): Promise<void> {
  await invoke('haptic', { pattern });
}

export async function traySetLaunchAtLogin(enabled: boolean): Promise<void> {
  await invoke('tray_set_launch_at_login', { enabled });
}
