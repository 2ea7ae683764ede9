export * from './types';
export * from './wire';
export * from './records';
export * from './commands';
// The page's own handling of some commands stands in for the plain bindings of the same name.
export {
  beginWebviewWrite,
  cancelWebviewWrite,
  checkToolUpdates,
  convertFile,
  estimateOutputSize,
  finderRenameSetup,
  getPackageManager,
  haptic,
  osVersion,
  quickdropBatchDir,
  quickdropDropFolder,
  setCrashReporting,
  setOnboardingWindow,
  startupReady,
  takeOpenedHomes,
  transcribeStatus,
  userDisplayName,
  type WebviewWriteTarget,
} from './calls';
export * from './plugins';
export * from './events';
export * from './assets';
export * from './thumbnails';
export * from './media';
// A PDF page from a path or from bytes in memory, in place of the plain bindings that take a path.
export { getPdfPageCount, renderPdfPage } from './media';
// Told to the views of the file, which draw its pages again.
export { onPdfUnlocked, pdfUnlocksOf, rememberPdfPassword } from './pdfUnlocks';
export { toBytes, errorText, currentWindowLabel, desktopSession, displayName } from './bridge';
export type { DragDropEvent, UnlistenFn } from './bridge';
