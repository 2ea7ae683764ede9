// The six face families the editor writes with: metric-compatible stand-ins for common fonts, shipped
// as the application's assets under /e/.

export type FaceFamily = 'arimo' | 'tinos' | 'carlito' | 'caladea' | 'gelasio' | 'cousine';

export interface Face {
  family: FaceFamily;
  bold: boolean;
  italic: boolean;
  /** The asset's file name, "{family}-regular.ttf" and so on. */
  file: string;
  /** The name people know the font by. */
  label: string;
}

export const FACE_LABELS: Record<FaceFamily, string> = {
  arimo: 'Arial',
  tinos: 'Times New Roman',
  carlito: 'Calibri',
  caladea: 'Cambria',
  gelasio: 'Georgia',
  cousine: 'Courier New',
};

export const FACE_FAMILIES = Object.keys(FACE_LABELS) as FaceFamily[];

export function faceFile(family: FaceFamily, bold: boolean, italic: boolean): string {
  const style = bold && italic ? 'bolditalic' : bold ? 'bold' : italic ? 'italic' : 'regular';
  return `${family}-${style}.ttf`;
}

export function makeFace(family: FaceFamily, bold = false, italic = false): Face {
  return { family, bold, italic, file: faceFile(family, bold, italic), label: FACE_LABELS[family] };
}

export function faceUrl(face: Pick<Face, 'file'>): string {
  return `/e/${face.file}`;
}

/** The CSS font family the same file is registered under on screen. */
export function screenFontFamily(face: Pick<Face, 'file'>): string {
  return `pw-edit-${face.file.replace(/\.ttf$/, '')}`;
}

const FONT_FLAG_FIXED_PITCH = 1 << 0;
const FONT_FLAG_SERIF = 1 << 1;
const FONT_FLAG_ITALIC = 1 << 6;
const FONT_FLAG_FORCE_BOLD = 1 << 18;

/** "ABCDEF+TimesNewRomanPS-BoldMT" → "times new roman ps-bold". */
export function normaliseFontName(name: string): string {
  return name
    .replace(/^[A-Z]{6}\+/, '')
    .replace(/(PSMT|PS|MT)$/, '')
    .replace(/([a-z])([A-Z])/g, '$1 $2')
    .toLowerCase();
}

const FAMILY_PATTERNS: [RegExp, FaceFamily][] = [
  [/calibri|carlito|lato/, 'carlito'],
  [/cambria|caladea/, 'caladea'],
  [/georgia|gelasio/, 'gelasio'],
  [/courier|cousine|consolas|menlo|monaco|mono/, 'cousine'],
  [/times|tinos|liberation serif|garamond|book antiqua|palatino|cmr|serif/, 'tinos'],
  [/arial|helvetica|arimo|liberation sans|verdana|tahoma|segoe|roboto|sans/, 'arimo'],
];

/** The face that stands in for a PDF font, from its name and its descriptor flags. */
export function faceForFont(fontName: string, fontFlags: number): Face {
  const name = normaliseFontName(fontName);
  const bold = (fontFlags & FONT_FLAG_FORCE_BOLD) !== 0 || /bold|black|heavy|semibold|demibold/.test(name);
  const italic = (fontFlags & FONT_FLAG_ITALIC) !== 0 || /italic|oblique/.test(name);
  let family = FAMILY_PATTERNS.find(([pattern]) => pattern.test(name))?.[1];
  if (!family) family = fontFlags & FONT_FLAG_FIXED_PITCH ? 'cousine' : fontFlags & FONT_FLAG_SERIF ? 'tinos' : 'arimo';
  return makeFace(family, bold, italic);
}
