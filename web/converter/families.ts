// Format families: the staging lock and the per-family icons.

export const FORMAT_FAMILIES: Record<string, string[]> = {
  Archive: ['zip', 'tar', 'gz', 'bz2', '7z', 'rar'],
  Audio: ['mp3', 'wav', 'flac', 'aac', 'ogg', 'oga', 'opus', 'm4a', 'wma', 'ac3', 'aiff', 'au', 'caf', 'weba'],
  Document: ['pdf', 'docx', 'doc', 'txt', 'html', 'md', 'odt', 'rtf', 'rst', 'tex', 'docm', 'dot', 'dotx', 'pages', 'srt', 'vtt'],
  Ebook: ['epub', 'mobi', 'azw3', 'fb2', 'pdb', 'lrf', 'azw', 'azw4', 'prc', 'htmlz', 'snb', 'txtz', 'cbz', 'cbr', 'cbc'],
  Embroidery: ['dst'],
  Image: ['png', 'jpg', 'jpeg', 'webp', 'gif', 'avif', 'bmp', 'tiff', 'tif', 'ico', 'svg', 'heic', 'heif', 'jxl', 'psd', 'cr2', 'cr3', 'nef', 'arw', 'dng', 'orf', 'raf', 'rw2', 'raw', 'eps', 'tga', 'ppm', 'xcf'],
  Presentation: ['pptx', 'ppt', 'odp', 'pptm', 'pps', 'ppsx', 'pot', 'potx'],
  Spreadsheet: ['xlsx', 'xls', 'csv', 'ods', 'tsv', 'xlsb', 'xlsm'],
  Video: ['mp4', 'mkv', 'mov', 'avi', 'webm', 'wmv', 'flv', '3gp', 'mpeg', 'm4v', 'mts', 'vob', 'mxf', 'ts'],
};

export const OTHER_FAMILY = 'Other';

export function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

export function extensionOf(path: string): string {
  const name = fileName(path);
  const dot = name.lastIndexOf('.');
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
}

export function familyOf(ext: string): string {
  const e = ext.toLowerCase();
  for (const [family, formats] of Object.entries(FORMAT_FAMILIES)) if (formats.includes(e)) return family;
  return OTHER_FAMILY;
}

export type Category = 'image' | 'audio' | 'video' | 'spreadsheet' | 'presentation' | 'archive' | 'ebook' | 'document' | 'unknown';

// The entry view's category uses its own sets, tested in this order.
const CATEGORY_SETS: Array<[Category, string[]]> = [
  ['image', ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp', 'svg', 'avif', 'ico', 'tiff', 'tif', 'heic', 'heif', 'jxl', 'psd', 'raw', 'cr2', 'nef', 'arw', 'dng', 'orf', 'rw2']],
  ['audio', ['mp3', 'wav', 'flac', 'aac', 'ogg', 'oga', 'opus', 'm4a', 'aiff', 'au', 'wma', 'weba', 'caf', 'ac3']],
  ['video', ['mp4', 'mkv', 'mov', 'webm', 'avi', 'flv', 'wmv', 'mts', 'm2ts', 'ts', 'mpg', 'mpeg', 'm4v', '3gp', '3g2', 'mxf', 'vob', 'dv', 'wtv']],
  ['spreadsheet', ['xls', 'xlsx', 'ods', 'csv', 'tsv']],
  ['presentation', ['ppt', 'pptx', 'odp']],
  ['archive', ['zip', 'tar', 'gz', 'tgz', 'bz2', 'xz', '7z', 'rar']],
  ['ebook', ['epub', 'mobi', 'azw', 'azw3', 'fb2', 'lit', 'pdb', 'lrf', 'cbz', 'cbr', 'cbc']],
  ['document', ['pdf', 'doc', 'docx', 'odt', 'rtf', 'txt', 'md', 'markdown', 'html', 'tex', 'rst']],
];

export function categoryOf(ext: string): Category {
  const e = ext.toLowerCase();
  for (const [category, set] of CATEGORY_SETS) if (set.includes(e)) return category;
  return 'unknown';
}

/** Folder part of a path: the text before its last separator. */
export function folderOf(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return i > 0 ? path.slice(0, i) : i === 0 ? path.slice(0, 1) : '';
}
