// Written by pw_webgen from the back end's record tables (src/converters/wire.h); do not edit.
// Rewrite it with `cmake --build build --target web-modules`.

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
  duration?: string | null;
  endTime?: string | null;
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
  pageSize?: string | null;
  fontFamily?: string | null;
  fontSize?: number | null;
  pageOrientation?: string | null;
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
  overlayPath?: string | null;
  overlayLeft?: number | null;
  overlayTop?: number | null;
  metadataFrom?: string | null;
}

export interface PdfMetadata {
  title?: string | null;
  author?: string | null;
  subject?: string | null;
  keywords?: string | null;
  removeAll?: boolean | null;
}

export interface ConversionResult {
  outputPath: string;
  engine: string;
  durationMs: number;
  notice?: string;
}

export interface ConversionProgress {
  filePath: string;
  progress: number | null;
  stage: string;
  conversionId?: string;
}

export interface FormatResult {
  format: string;
  size: number;
}
