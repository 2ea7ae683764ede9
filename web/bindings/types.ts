// Records exchanged with the back end. Members the back end may leave out are optional.

export interface FfmpegOptions {
  videoCodec?: string | null;
  audioCodec?: string | null;
  crf?: number | null;
  quality?: number | null;
  videoBitrate?: string | null;
  audioBitrate?: string | null;
  resolution?: string | null;
  sampleRate?: number | null;
  noVideo?: boolean | null;
  pixelFormat?: string | null;
  videoFilter?: string | null;
  customArgs?: string | null;
  preset?: string | null;
  frameRate?: number | null;
  aspectRatio?: string | null;
  removeAudio?: boolean | null;
  streamMapping?: string | null;
  startTime?: string | null;
  endTime?: string | null;
  duration?: string | null;
  audioFilter?: string | null;
  twoPass?: boolean | null;
  allowStreamCopy?: boolean | null;
}

export interface PdfImageOptions {
  density?: number | null;
  compression?: number | null;
  alphaHandling?: string | null;
  colorSpace?: string | null;
  resizeDimensions?: string | null;
  pageSelection?: string | null;
  flatten?: boolean | null;
  backgroundColor?: string | null;
}

export interface PandocOptions {
  standalone?: boolean | null;
  citeproc?: boolean | null;
  metadata?: string | null;
  pdfEngine?: string | null;
  numberSections?: boolean | null;
  highlightStyle?: string | null;
  trackChanges?: string | null;
  [key: string]: unknown;
}

export interface ConvertRequest {
  inputPath: string;
  outputFormat: string;
  quality?: number | null;
  width?: number | null;
  height?: number | null;
  videoOptions?: FfmpegOptions | null;
  pdfImageOptions?: PdfImageOptions | null;
  pandocOptions?: PandocOptions | null;
  outputDir?: string | null;
  autoOverwrite?: boolean | null;
  outputPath?: string | null;
  imageFilters?: string | null;
  imageMagickCustomArgs?: string | null;
  pandocCustomArgs?: string | null;
  cropX?: number | null;
  cropY?: number | null;
  cropW?: number | null;
  cropH?: number | null;
  rotate?: number | null;
  flipH?: boolean | null;
  flipV?: boolean | null;
  removeBg?: boolean | null;
  ocrLang?: string | null;
  transcribeLang?: string | null;
  targetBytes?: number | null;
  stripMetadata?: boolean | null;
}

export interface ConversionResult {
  outputPath: string;
  engine: string;
  durationMs: number;
}

export interface ConversionProgress {
  filePath: string;
  progress: number;
  stage?: string;
}

export interface FormatResult {
  format: string;
  size: number;
}

export interface PdfMetadata {
  title?: string | null;
  author?: string | null;
  subject?: string | null;
  keywords?: string | null;
  creator?: string | null;
  producer?: string | null;
  [key: string]: unknown;
}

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
  [key: string]: unknown;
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
