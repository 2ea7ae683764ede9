// The documents the tool makes photos for, the background colours offices accept, and the papers a
// print sheet goes on.
import type { BackgroundColour, DocumentSpec } from './document';

export const BACKGROUNDS = {
  white: { name: 'White', hex: '#ffffff' },
  offWhite: { name: 'Off-white', hex: '#f6f5f0' },
  lightGrey: { name: 'Light grey', hex: '#e4e4e2' },
  cream: { name: 'Cream', hex: '#f3eedf' },
  lightBlue: { name: 'Light blue', hex: '#dfe8f1' },
} satisfies Record<string, BackgroundColour>;

export const BACKGROUND_CHOICES: BackgroundColour[] = Object.values(BACKGROUNDS);

const { white, offWhite, lightGrey, cream, lightBlue } = BACKGROUNDS;
const INCH = 50.8;

export const DOCUMENTS: DocumentSpec[] = [
  { id: 'us-passport', label: 'US passport', widthMm: INCH, heightMm: INCH, headMm: [25, 35], px: [600, 600], backgrounds: [white, offWhite], bgEditBanned: true, smileOk: true },
  { id: 'us-visa', label: 'US visa (DS-160)', widthMm: INCH, heightMm: INCH, headMm: [25.5, 35], px: [600, 600], kb: [0, 240], backgrounds: [white, offWhite], bgEditBanned: true },
  { id: 'dv-lottery', label: 'Green card lottery (DV)', widthMm: INCH, heightMm: INCH, headMm: [25.5, 35], px: [600, 600], kb: [0, 240], backgrounds: [white, offWhite], bgEditBanned: true },
  { id: 'uk-passport', label: 'UK passport', widthMm: 35, heightMm: 45, headMm: [29, 34], backgrounds: [lightGrey, cream], bgEditBanned: true },
  { id: 'schengen-visa', label: 'Schengen visa', widthMm: 35, heightMm: 45, headMm: [32, 36], backgrounds: [white, lightGrey], bgEditBanned: true },
  { id: 'germany-passport', label: 'German passport (at a mission abroad)', widthMm: 35, heightMm: 45, headMm: [32, 36], backgrounds: [lightGrey, white], bgEditBanned: true },
  { id: 'india-passport', label: 'Indian passport (abroad)', widthMm: 35, heightMm: 45, headMm: [36, 38.2], px: [630, 810], kb: [0, 250], backgrounds: [white], bgEditBanned: false },
  { id: 'india-visa', label: 'Indian visa', widthMm: INCH, heightMm: INCH, headMm: [25, 35], px: [600, 600], kb: [10, 300], backgrounds: [white], bgEditBanned: false },
  { id: 'india-oci', label: 'OCI card', widthMm: INCH, heightMm: INCH, headMm: [25, 35], px: [600, 600], kb: [0, 200], backgrounds: [lightBlue, lightGrey], bgEditBanned: false },
  { id: 'china-visa', label: 'Chinese visa', widthMm: 33, heightMm: 48, headMm: [28, 33], topMm: [3, 5], px: [420, 560], kb: [40, 120], backgrounds: [white], bgEditBanned: false, earsVisible: true },
  { id: 'vietnam-evisa', label: 'Vietnam e-Visa', widthMm: 40, heightMm: 60, headMm: [31, 36], px: [600, 900], kb: [10, 2000], backgrounds: [white], bgEditBanned: false },
  { id: 'thailand-evisa', label: 'Thailand e-Visa', widthMm: 35, heightMm: 45, headMm: [31.5, 36], px: [827, 1063], kb: [0, 3000], backgrounds: [white, lightGrey], bgEditBanned: false },
  { id: 'indonesia-evoa', label: 'Indonesia e-VOA (Bali)', widthMm: 40, heightMm: 60, headMm: [30, 36], px: [600, 900], kb: [0, 200], backgrounds: [white, lightGrey], bgEditBanned: false },
  { id: '2x2', label: '2 x 2 inch photo', widthMm: INCH, heightMm: INCH, headMm: [25, 35], px: [600, 600], backgrounds: [white, offWhite], bgEditBanned: false },
  { id: '35x45', label: '35 x 45 mm photo', widthMm: 35, heightMm: 45, headMm: [32, 36], backgrounds: [white, lightGrey], bgEditBanned: false },
];

export type Flag = 'us' | 'gb' | 'eu' | 'de' | 'in' | 'cn' | 'vn' | 'th' | 'id' | 'photo';

export const DOCUMENT_GROUPS: { label: string; ids: string[] }[] = [
  { label: 'United States', ids: ['us-passport', 'us-visa', 'dv-lottery'] },
  { label: 'United Kingdom', ids: ['uk-passport'] },
  { label: 'Europe', ids: ['schengen-visa', 'germany-passport'] },
  { label: 'India', ids: ['india-passport', 'india-visa', 'india-oci'] },
  { label: 'China', ids: ['china-visa'] },
  { label: 'Southeast Asia', ids: ['vietnam-evisa', 'thailand-evisa', 'indonesia-evoa'] },
  { label: 'Any document', ids: ['2x2', '35x45'] },
];

export const DOCUMENT_FLAGS: Record<string, Flag> = {
  'us-passport': 'us',
  'us-visa': 'us',
  'dv-lottery': 'us',
  'uk-passport': 'gb',
  'schengen-visa': 'eu',
  'germany-passport': 'de',
  'india-passport': 'in',
  'india-visa': 'in',
  'india-oci': 'in',
  'china-visa': 'cn',
  'vietnam-evisa': 'vn',
  'thailand-evisa': 'th',
  'indonesia-evoa': 'id',
  '2x2': 'photo',
  '35x45': 'photo',
};

export const START_DOCUMENT = 'schengen-visa';

export function documentById(id: string): DocumentSpec {
  return DOCUMENTS.find((d) => d.id === id) ?? DOCUMENTS.find((d) => d.id === START_DOCUMENT)!;
}

/** A length as the labels show it: "2 in" for two inches, else millimetres. */
export const lengthText = (mm: number) => (mm === INCH ? '2 in' : `${mm} mm`);

export const sizeText = (d: DocumentSpec) => (d.widthMm === INCH && d.heightMm === INCH ? '2 x 2 in' : `${d.widthMm} x ${d.heightMm} mm`);

/** "accepted for {phrase}.": the label, with " photo" unless it already ends so. */
export const documentPhrase = (d: DocumentSpec) => (d.label.endsWith('photo') ? d.label : `${d.label} photo`);

export interface Paper {
  id: '4x6' | 'letter' | 'a4';
  label: string;
  hint: string;
  /** Width and height in millimetres, portrait. */
  mm: [number, number];
  marginMm: number;
}

export const PAPERS: Paper[] = [
  { id: '4x6', label: '4x6 photo', hint: 'Photo kiosk or photo printer', mm: [101.6, 152.4], marginMm: 3 },
  { id: 'letter', label: 'Letter', hint: 'Home printer (US, Canada)', mm: [215.9, 279.4], marginMm: 10 },
  { id: 'a4', label: 'A4', hint: 'Home printer', mm: [210, 297], marginMm: 10 },
];

export const paperById = (id: Paper['id']) => PAPERS.find((p) => p.id === id)!;

const LETTER_REGIONS = new Set(['US', 'CA', 'MX', 'PH']);

/** Letter where the language tag's region uses it, A4 elsewhere. */
export function startPaper(languageTag: string): Paper['id'] {
  let region: string | undefined;
  try {
    region = new Intl.Locale(languageTag).region;
  } catch {
    region = undefined;
  }
  return region && LETTER_REGIONS.has(region.toUpperCase()) ? 'letter' : 'a4';
}
