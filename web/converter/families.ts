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
