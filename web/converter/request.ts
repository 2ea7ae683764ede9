// Turns a staged file, its edits and the settings into one conversion request.
import type { ConvertRequest, EveryField, FfmpegOptions, PandocOptions, PdfImageOptions } from '../bindings';
import type { Settings } from '../common/settings';
import { applyAudioEditToOptions, applyVideoEditToOptions, videoEditTargetBytes } from '../editor/mediaEdit';
import { folderOf } from '../common/families';
import type { DocumentEdit, StagedFile } from './staged';

export type { DocumentEdit } from './staged';

export type RequestSettings = Pick<
  Settings,
  | 'defaultImageQuality' | 'defaultPdfCompression' | 'defaultOutputDir' | 'autoOverwrite' | 'defaultOcrLang' | 'transcribeLang'
  | 'defaultVideoCrf' | 'defaultAudioBitrate' | 'defaultPixelFormat' | 'defaultVideoFilters' | 'defaultFfmpegCustomArgs'
  | 'defaultVideoCodec' | 'defaultPreset' | 'defaultVideoBitrate' | 'defaultVideoResolution' | 'defaultAspectRatio'
  | 'defaultStreamMapping' | 'defaultStartTime' | 'defaultDuration' | 'defaultTwoPass' | 'defaultRemoveAudio' | 'defaultFrameRate'
  | 'defaultPdfAlphaHandling' | 'defaultPdfColorSpace' | 'defaultPdfResizeDimensions' | 'defaultPdfPageSelection'
  | 'defaultPdfBackgroundColor' | 'defaultPdfFlatten' | 'defaultPandocCiteproc' | 'defaultPandocNumberSections'
  | 'defaultPandocMetadata' | 'defaultPandocPdfEngine' | 'defaultPandocHighlightStyle' | 'defaultPandocTrackChanges'
  | 'defaultImageFilters' | 'defaultImageMagickCustomArgs' | 'defaultPandocCustomArgs'
>;

export interface RequestPaths {
  /** The file the back end reads: the staged file, or a prepared stand-in. */
  inputPath?: string;
  /** The PDF edit steps ran, so the output folder is always given. */
  pdfStepsRan?: boolean;
}

const text = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

/** Copies only the members that hold a value, so absent ones stay out of the JSON. */
function defined<T extends object>(record: T): T {
  const out = {} as T;
  for (const [k, v] of Object.entries(record)) if (v !== undefined) (out as Record<string, unknown>)[k] = v;
  return out;
}

const OCR_ALIASES: Record<string, string> = { en: 'eng', ch: 'chi_sim', japan: 'jpn' };
const PDF_RASTER_OUTPUTS = new Set(['png', 'jpg', 'jpeg']);

export function buildFfmpegOptions(file: StagedFile, s: RequestSettings): FfmpegOptions {
  const frameRate = text(s.defaultFrameRate) !== undefined ? Number.parseFloat(s.defaultFrameRate) : undefined;
  const every: EveryField<FfmpegOptions> = {
    crf: num(file.crf) ?? (s.defaultVideoCrf !== 23 ? num(s.defaultVideoCrf) : undefined),
    audioBitrate: text(file.audioBitrate) ?? text(s.defaultAudioBitrate),
    sampleRate: num(file.sampleRate),
    pixelFormat: text(s.defaultPixelFormat),
    videoFilter: text(s.defaultVideoFilters),
    customArgs: text(s.defaultFfmpegCustomArgs),
    videoCodec: text(s.defaultVideoCodec),
    preset: text(s.defaultPreset),
    videoBitrate: text(s.defaultVideoBitrate),
    resolution: text(s.defaultVideoResolution),
    aspectRatio: text(s.defaultAspectRatio),
    streamMapping: text(s.defaultStreamMapping),
    startTime: text(s.defaultStartTime),
    duration: text(s.defaultDuration),
    frameRate: frameRate !== undefined && Number.isFinite(frameRate) ? frameRate : undefined,
    twoPass: s.defaultTwoPass === true ? true : undefined,
    removeAudio: s.defaultRemoveAudio === true ? true : undefined,
    // Set by the audio and video edits below, or never sent from here.
    endTime: undefined,
    audioFilter: undefined,
    audioCodec: undefined,
    quality: undefined,
    noVideo: undefined,
    allowStreamCopy: undefined,
  };
  const o = defined(every);
  applyAudioEditToOptions(o, file.audioEdit);
  applyVideoEditToOptions(o, file.videoEdit);
  return o;
}

export function buildPandocOptions(file: StagedFile, s: RequestSettings): PandocOptions {
  const edit: DocumentEdit = file.documentEdit ?? {};
  const every: EveryField<PandocOptions> = {
    standalone: true,
    citeproc: s.defaultPandocCiteproc === true ? true : undefined,
    numberSections: s.defaultPandocNumberSections === true ? true : undefined,
    metadata: text(s.defaultPandocMetadata),
    pdfEngine: text(s.defaultPandocPdfEngine),
    highlightStyle: text(s.defaultPandocHighlightStyle),
    trackChanges: text(s.defaultPandocTrackChanges),
    pageSize: edit.pageSize && edit.pageSize !== 'auto' ? edit.pageSize : undefined,
    fontFamily: text(edit.fontFamily),
    fontSize: num(edit.fontSize),
    pageOrientation: text(edit.orientation),
  };
  return defined(every);
}

function buildPdfImageOptions(file: StagedFile, s: RequestSettings): PdfImageOptions {
  const edit: DocumentEdit = file.documentEdit ?? {};
  const every: EveryField<PdfImageOptions> = {
    density: num(edit.imageDpi) ?? 150,
    compression: s.defaultPdfCompression,
    alphaHandling: text(s.defaultPdfAlphaHandling),
    colorSpace: text(s.defaultPdfColorSpace),
    resizeDimensions: text(s.defaultPdfResizeDimensions),
    pageSelection: text(s.defaultPdfPageSelection),
    backgroundColor: text(s.defaultPdfBackgroundColor),
    flatten: s.defaultPdfFlatten === true ? true : undefined,
  };
  return defined(every);
}

/** The output folder: the settings' folder, else the file's own, else the back end's choice (beside the input). */
export function outputFolder(file: StagedFile, s: Pick<Settings, 'defaultOutputDir'>, always = false): string | undefined {
  return text(s.defaultOutputDir) ?? text(file.sourceDir) ?? (always ? folderOf(file.path) : undefined);
}

export function buildConvertRequest(file: StagedFile, outputFormat: string, s: RequestSettings, paths: RequestPaths = {}): ConvertRequest {
  const input = file.format.toLowerCase();
  const out = outputFormat.toLowerCase();
  const pdfRaster = input === 'pdf' && PDF_RASTER_OUTPUTS.has(out);
  const ocr = text(file.ocrLang);
  const every: EveryField<ConvertRequest> = {
    inputPath: paths.inputPath ?? file.path,
    outputFormat,
    quality: pdfRaster ? s.defaultPdfCompression : num(file.quality) ?? s.defaultImageQuality,
    width: num(file.width),
    height: num(file.height),
    videoOptions: buildFfmpegOptions(file, s),
    pdfImageOptions: pdfRaster ? buildPdfImageOptions(file, s) : undefined,
    pandocOptions: buildPandocOptions(file, s),
    outputDir: outputFolder(file, s, paths.pdfStepsRan === true),
    autoOverwrite: s.autoOverwrite,
    outputPath: text(file.outputPath),
    imageFilters: text(file.imageFilters) ?? text(s.defaultImageFilters),
    imageMagickCustomArgs: text(file.customArgs) ?? text(s.defaultImageMagickCustomArgs),
    pandocCustomArgs: text(file.customArgs) ?? text(s.defaultPandocCustomArgs),
    cropX: num(file.cropX),
    cropY: num(file.cropY),
    cropW: num(file.cropW),
    cropH: num(file.cropH),
    rotate: num(file.rotate),
    flipH: typeof file.flipH === 'boolean' ? file.flipH : undefined,
    flipV: typeof file.flipV === 'boolean' ? file.flipV : undefined,
    removeBg: typeof file.removeBg === 'boolean' ? file.removeBg : undefined,
    ocrLang: ocr !== undefined ? OCR_ALIASES[ocr] ?? ocr : text(s.defaultOcrLang),
    transcribeLang: text(s.transcribeLang),
    targetBytes: num(file.targetBytes) ?? videoEditTargetBytes(file.videoEdit),
    stripMetadata: typeof file.stripMetadata === 'boolean' ? file.stripMetadata : undefined,
    // The picture's marks, drawn when the request is prepared (editor/render.ts).
    overlayPath: undefined,
    overlayLeft: undefined,
    overlayTop: undefined,
    metadataFrom: undefined,
  };
  return every;
}
