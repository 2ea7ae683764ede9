// Generated from the converter registry (src/converters/registry.cpp) by
// src/webgen/formats_module.cpp. Do not edit: change the registry and run
// `cmake --build build --target web-modules`; a test holds the two together.

export interface EngineFamily {
  name: string;
  /** Every format the family reads. */
  reads: string[];
  /** The managed tool these inputs need set up, or null. */
  setupTool: string | null;
  /** Inputs whose outputs in pageOutputs the page renders itself. */
  pageInputs: string[];
  pageOutputs: string[];
  /** Speech transcription adds its outputs when available. */
  transcribed: boolean;
}

export const ENGINE_FAMILIES: EngineFamily[] = [
  {
    name: 'image',
    reads: ['png', 'jpg', 'jpeg', 'webp', 'avif', 'jxl', 'gif', 'bmp', 'tiff', 'tif', 'ico', 'svg', 'heic', 'heif', 'jfif', 'tga', 'ppm', 'psd', 'psb', 'xcf', 'eps', 'ps', 'wmf', 'raw', 'cr2', 'nef', 'arw', 'dng', 'cr3', 'crw', 'erf', 'mos', 'mrw', 'orf', 'raf', 'rw2', 'x3f'],
    setupTool: null,
    pageInputs: [],
    pageOutputs: [],
    transcribed: false,
  },
  {
    name: 'video',
    reads: ['mp4', 'mkv', 'avi', 'mov', 'webm', 'flv', 'wmv', '3gp', '3g2', 'mpeg', 'mpg', 'm4v', 'mts', 'm2ts', 'ts', 'vob', 'dv', 'mxf', 'wtv'],
    setupTool: 'ffmpeg',
    pageInputs: [],
    pageOutputs: [],
    transcribed: true,
  },
  {
    name: 'audio',
    reads: ['mp3', 'wav', 'flac', 'aac', 'ogg', 'm4a', 'opus', 'aiff', 'wma', 'ac3', 'au', 'caf', 'oga', 'weba'],
    setupTool: 'ffmpeg',
    pageInputs: [],
    pageOutputs: [],
    transcribed: true,
  },
  {
    name: 'markup',
    reads: ['md', 'markdown', 'rst', 'tex'],
    setupTool: 'pandoc',
    pageInputs: ['md', 'markdown'],
    pageOutputs: ['pdf'],
    transcribed: false,
  },
  {
    name: 'text',
    reads: ['txt', 'rtf', 'html'],
    setupTool: null,
    pageInputs: ['txt', 'html'],
    pageOutputs: ['pdf'],
    transcribed: false,
  },
  {
    name: 'word',
    reads: ['docx', 'odt'],
    setupTool: null,
    pageInputs: [],
    pageOutputs: [],
    transcribed: false,
  },
  {
    name: 'doc',
    reads: ['doc'],
    setupTool: null,
    pageInputs: [],
    pageOutputs: [],
    transcribed: false,
  },
  {
    name: 'office',
    reads: ['dot', 'docm', 'dotx', 'xlsx', 'xlsm', 'xlsb', 'xls', 'csv', 'tsv', 'ods', 'pptx', 'pptm', 'ppsx', 'potx', 'ppt', 'pps', 'pot', 'odp', 'otp', 'pages'],
    setupTool: 'soffice',
    pageInputs: [],
    pageOutputs: [],
    transcribed: false,
  },
  {
    name: 'pdf',
    reads: ['pdf'],
    setupTool: null,
    pageInputs: [],
    pageOutputs: [],
    transcribed: false,
  },
  {
    name: 'epub',
    reads: ['epub'],
    setupTool: 'pandoc',
    pageInputs: [],
    pageOutputs: [],
    transcribed: false,
  },
  {
    name: 'ebook',
    reads: ['mobi', 'azw', 'azw3', 'azw4', 'fb2', 'lit', 'pdb', 'pml', 'prc', 'lrf', 'snb', 'tcr', 'rb', 'cbz', 'cbr', 'cbc', 'txtz', 'htmlz'],
    setupTool: 'ebook-convert',
    pageInputs: [],
    pageOutputs: [],
    transcribed: false,
  },
  {
    name: 'archive',
    reads: ['zip', 'tar', 'gz', 'gzip', 'bz2'],
    setupTool: null,
    pageInputs: [],
    pageOutputs: [],
    transcribed: false,
  },
  {
    name: 'embroidery',
    reads: ['dst'],
    setupTool: null,
    pageInputs: [],
    pageOutputs: [],
    transcribed: false,
  },
];

export const TRANSCRIPTION_OUTPUTS = ['txt', 'srt', 'vtt', 'docx'];

export const FIT_TO_SIZE_OUTPUTS = ['jpg', 'jpeg', 'webp', 'heic', 'heif'];

/** Names that spell one format, the usual one first. */
export const FORMAT_SPELLINGS = [['jpg', 'jpeg', 'jfif'], ['tif', 'tiff'], ['heic', 'heif'], ['mpeg', 'mpg']];

/** Staging lock, output picker columns and icons, in the order shown. */
export const PAGE_FAMILIES = {
  Archive: ['zip', 'tar', 'gz', 'bz2', '7z', 'rar'],
  Audio: ['mp3', 'wav', 'flac', 'aac', 'ogg', 'oga', 'opus', 'm4a', 'wma', 'ac3', 'aiff', 'au', 'caf', 'weba'],
  Document: ['pdf', 'docx', 'doc', 'txt', 'html', 'md', 'odt', 'rtf', 'rst', 'tex', 'docm', 'dot', 'dotx', 'pages', 'srt', 'vtt'],
  Ebook: ['epub', 'mobi', 'azw3', 'fb2', 'pdb', 'lrf', 'azw', 'azw4', 'prc', 'htmlz', 'snb', 'txtz', 'cbz', 'cbr', 'cbc'],
  Embroidery: ['dst'],
  Image: ['png', 'jpg', 'jpeg', 'webp', 'gif', 'avif', 'bmp', 'tiff', 'tif', 'ico', 'svg', 'heic', 'heif', 'jxl', 'psd', 'cr2', 'cr3', 'nef', 'arw', 'dng', 'orf', 'raf', 'rw2', 'raw', 'eps', 'tga', 'ppm', 'xcf'],
  Presentation: ['pptx', 'ppt', 'odp', 'otp', 'pptm', 'pps', 'ppsx', 'pot', 'potx'],
  Spreadsheet: ['xlsx', 'xls', 'csv', 'ods', 'tsv', 'xlsb', 'xlsm'],
  Video: ['mp4', 'mkv', 'mov', 'avi', 'webm', 'wmv', 'flv', '3gp', 'mpeg', 'm4v', 'mts', 'vob', 'mxf', 'ts'],
};

/** The entry view's categories, tested in this order. */
export const PAGE_CATEGORIES = [
  ['image', ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp', 'svg', 'avif', 'ico', 'tiff', 'tif', 'heic', 'heif', 'jxl', 'psd', 'raw', 'cr2', 'nef', 'arw', 'dng', 'orf', 'rw2']],
  ['audio', ['mp3', 'wav', 'flac', 'aac', 'ogg', 'oga', 'opus', 'm4a', 'aiff', 'au', 'wma', 'weba', 'caf', 'ac3']],
  ['video', ['mp4', 'mkv', 'mov', 'webm', 'avi', 'flv', 'wmv', 'mts', 'm2ts', 'ts', 'mpg', 'mpeg', 'm4v', '3gp', '3g2', 'mxf', 'vob', 'dv', 'wtv']],
  ['spreadsheet', ['xls', 'xlsx', 'ods', 'csv', 'tsv']],
  ['presentation', ['ppt', 'pptx', 'odp', 'otp']],
  ['archive', ['zip', 'tar', 'gz', 'tgz', 'bz2', 'xz', '7z', 'rar']],
  ['ebook', ['epub', 'mobi', 'azw', 'azw3', 'fb2', 'lit', 'pdb', 'lrf', 'cbz', 'cbr', 'cbc']],
  ['document', ['pdf', 'doc', 'docx', 'odt', 'rtf', 'txt', 'md', 'markdown', 'html', 'tex', 'rst']],
] as const;

/** The tool families: one-file dialog filters and the Convert Wheel. */
export const TOOL_FAMILIES = {
  image: ['png', 'jpg', 'jpeg', 'webp', 'avif', 'jxl', 'gif', 'bmp', 'tiff', 'tif', 'ico', 'svg', 'heic', 'heif', 'jfif', 'tga', 'ppm', 'psd', 'psb', 'xcf', 'eps', 'ps', 'wmf', 'raw', 'cr2', 'nef', 'arw', 'dng', 'cr3', 'crw', 'erf', 'mos', 'mrw', 'orf', 'raf', 'rw2', 'x3f'],
  video: ['mp4', 'mkv', 'avi', 'mov', 'webm', 'flv', 'wmv', '3gp', '3g2', 'mpeg', 'mpg', 'm4v', 'mts', 'm2ts', 'ts', 'vob', 'dv', 'mxf', 'wtv'],
  audio: ['mp3', 'wav', 'flac', 'aac', 'ogg', 'm4a', 'opus', 'aiff', 'wma', 'ac3', 'au', 'caf', 'oga', 'weba'],
  pdf: ['pdf'],
  doc: ['docx', 'doc', 'odt', 'rtf', 'md', 'txt', 'html', 'rst', 'tex'],
};

/** Facts about formats, each a column of the formats it holds for (see registry.h, Trait). */
export type FormatTrait =
  | 'picture'
  | 'pageCopyJpeg'
  | 'pageCopyPng'
  | 'webVideo'
  | 'webAudio'
  | 'textPreview'
  | 'subtitles'
  | 'photo'
  | 'rawCamera'
  | 'ocrOutput'
  | 'tesseractReads'
  | 'tracerReads'
  | 'holdsPictures'
  | 'mayHoldFrames'
  | 'opaque'
  | 'pdfPagePicture'
  | 'compressible'
  | 'copiesAsPicture'
  | 'losslessPicture'
  | 'losslessAudio'
  | 'audioPreview'
  | 'videoPreview'
  | 'marksLaidOver';

export const FORMAT_TRAITS: Record<FormatTrait, string[]> = {
  picture: ['png', 'jpg', 'jpeg', 'jfif', 'webp', 'gif', 'avif', 'bmp', 'svg', 'ico', 'heic', 'heif', 'tiff', 'tif'],
  pageCopyJpeg: ['heic', 'heif'],
  pageCopyPng: ['tif', 'tiff'],
  webVideo: ['mp4', 'webm', 'mov', 'ogg', 'ogv', 'm4v', '3gp'],
  webAudio: ['mp3', 'm4a', 'mp4', 'aac', 'wav', 'aiff', 'aif', 'caf'],
  textPreview: ['md', 'markdown', 'html', 'txt', 'srt', 'vtt'],
  subtitles: ['srt', 'vtt'],
  photo: ['jpg', 'jpeg', 'png', 'heic', 'heif', 'webp'],
  rawCamera: ['raw', 'cr2', 'nef', 'arw', 'dng', 'cr3', 'crw', 'erf', 'mos', 'mrw', 'orf', 'raf', 'rw2', 'x3f'],
  ocrOutput: ['txt', 'md', 'docx'],
  tesseractReads: ['png', 'jpg', 'jpeg', 'jfif', 'gif', 'webp', 'tif', 'tiff', 'ppm'],
  tracerReads: ['png', 'jpg', 'jpeg', 'webp', 'bmp', 'gif', 'tif', 'tiff'],
  holdsPictures: ['gif', 'webp', 'tif', 'tiff', 'pdf'],
  mayHoldFrames: ['gif', 'webp', 'tif', 'tiff', 'heic', 'heif'],
  opaque: ['jpg', 'jpeg', 'bmp', 'pdf'],
  pdfPagePicture: ['png', 'jpg', 'jpeg', 'tif', 'tiff'],
  compressible: ['pdf', 'jpg', 'jpeg', 'png', 'webp', 'avif', 'mp4', 'mov', 'mkv', 'webm'],
  copiesAsPicture: ['jpg', 'jpeg', 'png', 'webp', 'avif', 'bmp', 'heic', 'heif', 'tiff', 'tif'],
  losslessPicture: ['bmp', 'tiff', 'tif'],
  losslessAudio: ['wav', 'flac', 'aiff'],
  audioPreview: ['mp3', 'wav', 'flac', 'aac', 'ogg', 'opus', 'm4a', 'oga', 'weba'],
  videoPreview: ['mp4', 'webm', 'mov', 'mkv', 'avi', '3gp', '3g2', 'm4v'],
  marksLaidOver: ['jpg', 'jpeg', 'jfif', 'png', 'bmp'],
};
