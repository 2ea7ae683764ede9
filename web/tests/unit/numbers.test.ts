// Numbers in the user's convention: one formatter and one reader for every field and card of the page.
import { afterEach, describe, expect, it } from 'vitest';
import { formatEstimate, formatFileSize, formatNumber, formatTurn, parseNumber, setNumberLocale } from '../../common/numbers';
import { targetDisplay, targetFromInput } from '../../converter/options';
import { compactLength, formatEditTime, parseEditTime } from '../../editor/editTimes';
import { volumeText } from '../../editor/audio/audioEdit';

afterEach(() => setNumberLocale(null));

describe('numbers under en and de-DE', () => {
  it.each<[string, number, string, string]>([
    ['bytes', 1023, '1,023 B', '1.023 B'],
    ['a kilobyte and a half', 1536, '1.5 KB', '1,5 KB'],
    ['whole megabytes', 5 * 1_048_576, '5 MB', '5 MB'],
    ['gigabytes', 1_610_612_736, '1.5 GB', '1,5 GB'],
    ['thousands of gigabytes', 2048 * 1_073_741_824, '2,048 GB', '2.048 GB'],
  ])('a size of %s: %d reads %s and %s', (_, bytes, en, de) => {
    setNumberLocale('en');
    expect(formatFileSize(bytes)).toBe(en);
    setNumberLocale('de-DE');
    expect(formatFileSize(bytes)).toBe(de);
  });

  it('a count, an estimate, a time and a volume share the size convention under de-DE', () => {
    setNumberLocale('de-DE');
    expect([formatNumber(1_234_567), formatFileSize(1.5 * 1_073_741_824)]).toEqual(['1.234.567', '1,5 GB']);
    expect([formatEstimate(3.45 * 1_048_576), formatEstimate(2 * 1_073_741_824), formatEstimate(622_000)]).toEqual(['3,5 MB', '2,00 GB', '607 KB']);
    expect([formatEditTime(2.5), formatEditTime(3723.4), compactLength(12.5), volumeText(6.5)]).toEqual(['0:02,500', '1:02:03,400', '12,5s', '+6,5 dB']);
    expect([formatTurn(-3.3), formatTurn(2.5), formatTurn(0), formatTurn(-3.25)]).toEqual(['-3,3°', '+2,5°', '0°', '-3,3°']);
  });

  it.each<[string, number | null, number | null]>([
    // typed, under en, under de-DE
    ['1.5', 1.5, 1.5],
    ['1,5', 1.5, 1.5],
    [' 2 ', 2, 2],
    ['1,500', 1500, 1.5],
    ['1.500', 1.5, 1500],
    ['1.234.567', null, 1_234_567],
    ['1,234,567.5', 1_234_567.5, 1_234_567.5],
    ['1.234.567,5', 1_234_567.5, 1_234_567.5],
    ['1 234,5', 1234.5, 1234.5],
    ['-3,5', -3.5, -3.5],
    [',5', 0.5, 0.5],
    ['1,2,3', null, null],
    ['1.2,3', null, null],
    ['1,5 MB', null, null],
    ['abc', null, null],
    ['', null, null],
  ])('%j reads %s under en and %s under de-DE', (text, en, de) => {
    setNumberLocale('en');
    expect(parseNumber(text)).toBe(en);
    setNumberLocale('de-DE');
    expect(parseNumber(text)).toBe(de);
  });

  it('what is shown reads back as the same number in both conventions', () => {
    for (const locale of ['en', 'de-DE', 'fr-FR']) {
      setNumberLocale(locale);
      for (const n of [0, 0.1, 1.5, 12.25, 999.5, 1234.5, 1_048_576.75]) expect(parseNumber(formatNumber(n, { max: 2 }))).toBe(n);
      for (const t of [0, 2.5, 65.25, 3723.4]) expect(parseEditTime(formatEditTime(t))).toBeCloseTo(t, 6);
    }
  });

  it('the size target field under de-DE: "1,5" MB is 1.5 MB, not 1 or 15, and shows as typed', () => {
    setNumberLocale('de-DE');
    expect(targetFromInput('1,5', 'MB')).toBe(1_572_864);
    expect(targetFromInput('1,5', 'KB')).toBe(1536);
    expect(targetFromInput('0,0', 'MB')).toBeNull();
    expect(targetDisplay(1_572_864)).toEqual({ unit: 'MB', value: '1,5' });
    expect(targetDisplay(204_800)).toEqual({ unit: 'KB', value: '200' });
  });

  it('a trim time typed with a decimal comma under de-DE', () => {
    setNumberLocale('de-DE');
    expect(parseEditTime('0:02,5')).toBeCloseTo(2.5, 6);
    expect(parseEditTime('2,5')).toBeCloseTo(2.5, 6);
    expect(parseEditTime('1:02:03,4')).toBeCloseTo(3723.4, 6);
    expect(parseEditTime('0:02,5,1')).toBeNull();
  });
});
