// Numbers as the user reads and types them: the locale's decimal separator and grouping, through Intl.
// What goes to the back end stays a plain number (or a "."-decimal text made from one).

let fixedLocale: string | null = null;

/** The user's locale ("de-DE" under de_DE.UTF-8), or "en" when the web view reports none it knows. */
export function userLocale(): string {
  if (fixedLocale) return fixedLocale;
  const asked = typeof navigator === 'undefined' ? undefined : navigator.language;
  try {
    if (asked && Intl.NumberFormat.supportedLocalesOf([asked]).length > 0) return asked;
  } catch {
    // A malformed tag: fall through.
  }
  return 'en';
}

/** Tests and the screen suite pin the locale; null goes back to the web view's. */
export function setNumberLocale(locale: string | null): void {
  fixedLocale = locale;
  formats.clear();
}

interface Digits {
  /** Fraction digits always shown (default 0). */
  min?: number;
  /** Fraction digits at most (default `min`, or 0). */
  max?: number;
  /** Thousands separators (default true). */
  grouping?: boolean;
}

const formats = new Map<string, Intl.NumberFormat>();
function numberFormat(digits: Digits): Intl.NumberFormat {
  const locale = userLocale();
  const min = digits.min ?? 0;
  const max = Math.max(min, digits.max ?? min);
  const key = `${locale}|${min}|${max}|${digits.grouping !== false}`;
  let f = formats.get(key);
  if (!f) {
    f = new Intl.NumberFormat(locale, { minimumFractionDigits: min, maximumFractionDigits: max, useGrouping: digits.grouping !== false });
    formats.set(key, f);
  }
  return f;
}

/** `n` in the user's convention: formatNumber(1234.5, { max: 1 }) is "1.234,5" under de-DE. */
export function formatNumber(n: number, digits: Digits = {}): string {
  return numberFormat(digits).format(Number.isFinite(n) ? n : 0);
}

function separators(): { decimal: string; group: string } {
  const parts = numberFormat({ min: 1 }).formatToParts(11111.5);
  return { decimal: parts.find((p) => p.type === 'decimal')?.value ?? '.', group: parts.find((p) => p.type === 'group')?.value ?? ',' };
}

/** The locale's decimal separator: "," under de-DE. */
export const decimalSeparator = () => separators().decimal;

const SPACES = /[\s\u00a0\u202f'’]/g;
const PLAIN = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)$/;

/**
 * A typed number, or null when the text is none. The locale's decimal separator is the decimal point and
 * its grouping may be typed; the other mark is read as a decimal point too, unless it stands exactly where
 * thousands separators do ("1,5" is 1.5 in English as in German, "1.500" is 1500 under de-DE). With both
 * marks typed, the last one is the decimal point.
 */
export function parseNumber(text: string): number | null {
  let t = text.trim().replace(SPACES, '').replace(/\u2212/g, '-');
  if (!t) return null;
  const dots = t.split('.').length - 1;
  const commas = t.split(',').length - 1;
  if (dots > 0 && commas > 0) {
    const decimal = t.lastIndexOf('.') > t.lastIndexOf(',') ? '.' : ',';
    const group = decimal === '.' ? ',' : '.';
    if (t.split(decimal).length > 2 || !groupedWhole(t.slice(0, t.lastIndexOf(decimal)), group)) return null;
    t = t.split(group).join('').replace(decimal, '.');
  } else if (dots + commas > 0) {
    const mark = dots > 0 ? '.' : ',';
    const { decimal } = separators();
    if (mark !== decimal && groupedWhole(t, mark)) t = t.split(mark).join('');
    else if (dots + commas === 1) t = t.replace(mark, '.');
    else return null;
  }
  if (!PLAIN.test(t)) return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

/** "1.234.567" with `group` ".": digits in threes after a first group of one to three. */
function groupedWhole(t: string, group: string): boolean {
  const g = group === '.' ? '\\.' : group;
  return new RegExp(`^[+-]?\\d{1,3}(?:${g}\\d{3})+$`).test(t);
}

/** A straightening turn with its sign: "+2,5°", "-3,3°" under de-DE, "0°" with none. */
export function formatTurn(degrees: number): string {
  return `${degrees > 0 ? '+' : ''}${formatNumber(degrees, { max: 1, grouping: false })}°`;
}

const KIB = 1024;
const MIB = 1_048_576;
const GIB = 1_073_741_824;

/** "512 B", "1,5 KB", "2 MB" (under de-DE): powers of 1024, at most one decimal. */
export function formatFileSize(bytes: number): string {
  const b = Number.isFinite(bytes) ? Math.max(0, bytes) : 0;
  if (b < KIB) return `${formatNumber(Math.round(b))} B`;
  if (b < MIB) return `${formatNumber(b / KIB, { max: 1 })} KB`;
  if (b < GIB) return `${formatNumber(b / MIB, { max: 1 })} MB`;
  return `${formatNumber(b / GIB, { max: 1 })} GB`;
}

/** The editors' estimates: two decimals in GB, one in MB, none in KB ("1,50 GB", "3,0 MB", "608 KB"). */
export function formatEstimate(bytes: number): string {
  const b = Number.isFinite(bytes) ? Math.max(0, bytes) : 0;
  if (b >= GIB) return `${formatNumber(b / GIB, { min: 2 })} GB`;
  if (b >= MIB) return `${formatNumber(b / MIB, { min: 1 })} MB`;
  if (b >= KIB) return `${formatNumber(b / KIB)} KB`;
  return `${formatNumber(Math.round(b))} B`;
}
