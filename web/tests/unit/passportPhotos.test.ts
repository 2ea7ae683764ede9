import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument } from 'pdf-lib';
import { describe, expect, it } from 'vitest';
import { outputPixels } from '../../passport/document';
import { DOCUMENT_FLAGS, DOCUMENT_GROUPS, DOCUMENTS, documentById, documentPhrase, paperById, sizeText, startPaper } from '../../passport/documents';
import { droppedPhoto } from '../../passport/host';
import { printDensity, sizedJpeg, withDensity } from '../../passport/jpeg';
import { estimateLight, lightTables, NEUTRAL_LIGHT } from '../../passport/light';
import type { Pixels } from '../../passport/measure';
import { sheetLayout, sheetPdf } from '../../passport/sheet';
import { basicView, closeCutout } from '../../passport/view';

const KB = 1024;

describe('passport documents', () => {
  it('gives each document its file size and limits, deriving the missing ones at 300 dpi', () => {
    const table = Object.fromEntries(DOCUMENTS.map((d) => [d.id, [...outputPixels(d), d.kb ?? null, d.headMm]]));
    expect(table).toEqual({
      'us-passport': [600, 600, null, [25, 35]],
      'us-visa': [600, 600, [0, 240], [25.5, 35]],
      'dv-lottery': [600, 600, [0, 240], [25.5, 35]],
      'uk-passport': [413, 531, null, [29, 34]],
      'schengen-visa': [413, 531, null, [32, 36]],
      'germany-passport': [413, 531, null, [32, 36]],
      'india-passport': [630, 810, [0, 250], [36, 38.2]],
      'india-visa': [600, 600, [10, 300], [25, 35]],
      'india-oci': [600, 600, [0, 200], [25, 35]],
      'china-visa': [420, 560, [40, 120], [28, 33]],
      'vietnam-evisa': [600, 900, [10, 2000], [31, 36]],
      'thailand-evisa': [827, 1063, [0, 3000], [31.5, 36]],
      'indonesia-evoa': [600, 900, [0, 200], [30, 36]],
      '2x2': [600, 600, null, [25, 35]],
      '35x45': [413, 531, null, [32, 36]],
    });
  });

  it('lists every document once, in its group, with a flag; texts follow the document', () => {
    expect(DOCUMENT_GROUPS.flatMap((g) => g.ids)).toEqual(DOCUMENTS.map((d) => d.id));
    expect(DOCUMENTS.every((d) => DOCUMENT_FLAGS[d.id])).toBe(true);
    expect(documentById('nonsense').id).toBe('schengen-visa');
    const us = documentById('us-passport');
    expect([sizeText(us), sizeText(documentById('china-visa'))]).toEqual(['2 x 2 in', '33 x 48 mm']);
    expect([documentPhrase(us), documentPhrase(documentById('2x2'))]).toEqual(['US passport photo', '2 x 2 inch photo']);
    expect(us.backgrounds.map((b) => b.name)).toEqual(['White', 'Off-white']);
    expect([us.bgEditBanned, us.smileOk, documentById('china-visa').earsVisible, documentById('china-visa').topMm]).toEqual([true, true, true, [3, 5]]);
  });

  it('starts on Letter where the language tag names a Letter region, A4 elsewhere', () => {
    const starts = Object.fromEntries(['en-US', 'fr-CA', 'es-MX', 'en-PH', 'en-GB', 'de-DE', 'en', 'not a tag'].map((t) => [t, startPaper(t)]));
    expect(starts).toEqual({ 'en-US': 'letter', 'fr-CA': 'letter', 'es-MX': 'letter', 'en-PH': 'letter', 'en-GB': 'a4', 'de-DE': 'a4', en: 'a4', 'not a tag': 'a4' });
  });

  it('takes the first dropped photo by its extension, typed by it', () => {
    expect(droppedPhoto(['/a/notes.txt', '/a/Me.HEIF', '/a/b.png'])).toEqual({ path: '/a/Me.HEIF', name: 'Me.HEIF', type: 'image/heic' });
    expect(droppedPhoto(['/a/x.webp'])?.type).toBe('image/webp');
    expect(droppedPhoto(['/a/x.jpeg'])?.type).toBe('image/jpeg');
    expect(droppedPhoto(['/a/jpg', '/a/x.gif'])).toBeNull();
  });
});

describe('passport JPEG sizing', () => {
  /** An encoder whose file shrinks by a fixed amount per quality step; it records what it was asked. */
  const encoder = (bytesAt: (q: number) => number) => {
    const asked: number[] = [];
    const encode = async (q: number) => {
      asked.push(q);
      return new Uint8Array(Math.round(bytesAt(q)));
    };
    return { asked, encode };
  };

  it('steps the quality down from 0.92 until the file is under the limit', async () => {
    // 300 KB at 0.92, 30 KB less per step: 0.78 is the first under 240 KB.
    const e = encoder((q) => (300 - ((0.92 - q) / 0.07) * 30) * KB);
    const { bytes, quality } = await sizedJpeg(e.encode, [0, 240]);
    expect(e.asked).toEqual([0.92, 0.85, 0.78]);
    expect(quality).toBe(0.78);
    expect(bytes.length).toBeLessThanOrEqual(240 * KB);
  });

  it('never goes below 0.36 and keeps the last file even when it is still too large', async () => {
    const e = encoder(() => 500 * KB);
    const { bytes, quality } = await sizedJpeg(e.encode, [0, 240]);
    expect(e.asked).toEqual([0.92, 0.85, 0.78, 0.71, 0.64, 0.57, 0.5, 0.43, 0.36]);
    expect([quality, bytes.length]).toEqual([0.36, 500 * KB]);
  });

  it('encodes a file under the minimum again at full quality, and one without limits once', async () => {
    const plain = encoder((q) => (q === 1 ? 45 : 30) * KB);
    expect((await sizedJpeg(plain.encode, [40, 120])).quality).toBe(1);
    expect(plain.asked).toEqual([0.92, 1]);
    const free = encoder(() => 900 * KB);
    expect((await sizedJpeg(free.encode)).quality).toBe(0.92);
    expect(free.asked).toEqual([0.92]);
  });
});

describe('passport print sheet', () => {
  it('fits as many tiles as each paper holds, in the orientation that holds more', () => {
    const counts = (id: string) =>
      (['4x6', 'letter', 'a4'] as const).map((p) => {
        const l = sheetLayout(documentById(id), paperById(p));
        return `${l.count}${l.landscape ? 'L' : 'P'}`;
      });
    expect(Object.fromEntries(['2x2', 'uk-passport', '35x45', 'china-visa', 'vietnam-evisa', 'indonesia-evoa'].map((id) => [id, counts(id)]))).toEqual({
      '2x2': ['2L', '12L', '15L'],
      'uk-passport': ['8L', '28L', '28L'],
      '35x45': ['8L', '28L', '28L'],
      'china-visa': ['4L', '25P', '25P'],
      'vietnam-evisa': ['4P', '18L', '18L'],
      'indonesia-evoa': ['4P', '18L', '18L'],
    });
  });

  it('centres the block across, keeps it inside the margins and puts the inch bar below it when there is room', () => {
    for (const p of ['4x6', 'letter', 'a4'] as const)
      for (const d of DOCUMENTS) {
        const l = sheetLayout(d, paperById(p));
        const margin = Math.round((paperById(p).marginMm / 25.4) * 300);
        const blockW = l.cols * l.tileW + (l.cols - 1) * l.gap;
        const blockH = l.rows * l.tileH + (l.rows - 1) * l.gap;
        const where = `${d.id} on ${p}`;
        expect(Math.abs(l.left - (l.width - blockW - l.left)), where).toBeLessThanOrEqual(1);
        expect(l.left, where).toBeGreaterThanOrEqual(margin);
        expect(l.top, where).toBeGreaterThanOrEqual(margin);
        expect(l.top + blockH, where).toBeLessThanOrEqual(l.height - margin);
        const space = l.height - (l.top + blockH) - margin;
        expect(l.ruler !== null, where).toBe(space >= 41);
        if (l.ruler) expect([l.ruler.x, l.ruler.y], where).toEqual([l.left, l.top + blockH + l.gap]);
      }
    // US sizes at 300 dpi: tiles of 600 px with an 18 px gap on a 1800 x 1200 sheet.
    const four = sheetLayout(documentById('us-passport'), paperById('4x6'));
    expect([four.width, four.height, four.tileW, four.gap, four.left, four.top]).toEqual([1800, 1200, 600, 18, 291, 35 + Math.floor((1200 - 70 - 600 - 71) / 2)]);
  });

  it('makes one PDF page of the paper in points, in the sheet’s orientation', async () => {
    const jpeg = Uint8Array.from(atob('/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQYGBcUFhYaHSUfGhsjHBYWICwgIyYnKSopGR8tMC0oMCUoKSj/wAALCAAIAAgBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAAAP/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8AP//Z'), (c) => c.charCodeAt(0));
    const pages: Record<string, number[]> = {};
    for (const [id, p] of [['us-passport', 'letter'], ['china-visa', 'a4'], ['us-passport', '4x6']] as const) {
      const layout = sheetLayout(documentById(id), paperById(p));
      const pdf = await PDFDocument.load(await sheetPdf(jpeg, layout, paperById(p)));
      pages[`${id} ${p}`] = [pdf.getPageCount(), ...Object.values(pdf.getPage(0).getSize()).map((v) => Math.round(v * 10) / 10)];
    }
    expect(pages).toEqual({ 'us-passport letter': [1, 792, 612], 'china-visa a4': [1, 595.3, 841.9], 'us-passport 4x6': [1, 432, 288] });
  });
});

describe('passport light', () => {
  it('leaves neutral light alone and warms red up and blue down', () => {
    const [r, g, b] = lightTables(NEUTRAL_LIGHT);
    expect([r, g, b].every((t) => t.every((v, i) => v === i))).toBe(true);
    const [wr, wg, wb] = lightTables({ ...NEUTRAL_LIGHT, warmth: 1 });
    expect([wr[128] > 128, wg[128] === 128, wb[128] < 128]).toEqual([true, true, true]);
    const bright = lightTables({ ...NEUTRAL_LIGHT, brightness: 0.5 })[1];
    expect([bright[0], bright[128] > 128, bright[255]]).toEqual([0, true, 255]);
  });

  it('estimates gains from a bluish wall and brightens a dim face', () => {
    // 200 x 250: a bluish wall, a dim face filling the oval where the basic view puts a face.
    const w = 200;
    const h = 250;
    const doc = documentById('schengen-visa');
    const view = basicView(doc, w, h);
    const data = new Uint8ClampedArray(w * h * 4);
    for (let y = 0; y < h; y++)
      for (let x = 0; x < w; x++) {
        const face = (x - w / 2) ** 2 / 65 ** 2 + (y - view.y + 6) ** 2 / 90 ** 2 <= 1;
        data.set(face ? [70, 60, 55, 255] : [180, 195, 225, 255], (y * w + x) * 4);
      }
    const l = estimateLight({ width: w, height: h, data }, 1, view, doc)!;
    expect(l.gains[0]).toBeGreaterThan(1);
    expect(l.gains[2]).toBeLessThan(1);
    expect(l.brightness).toBeGreaterThan(0);
    expect(l.fill).toBeGreaterThan(0.12);
    expect([l.contrast, l.warmth]).toEqual([0.22, 0]);
  });
});

describe('passport cut-out', () => {
  // A person drawn in opacities, one row a line, with the chin at row 1: head and shoulders, the
  // wall dipping between the neck and the right shoulder, a hole in the shirt, soft edges.
  const PERSON = [
    '.  .  .  255 255 .  .  .  .',
    '.  .  .  255 255 .  .  .  .',
    '.  80 255 255 255 .  .  200 .',
    '.  255 255 .  255 255 255 255 .',
    '.  255 255 255 255 255 255 255 100',
  ].map((row) => row.trim().split(/\s+/).map((v) => (v === '.' ? 0 : Number(v))));
  const [w, h] = [PERSON[0].length, PERSON.length];
  const pixelsFrom = (pick: (x: number, y: number) => number[]): Pixels => ({
    width: w,
    height: h,
    data: Uint8ClampedArray.from({ length: w * h * 4 }, (_, i) => pick((i >> 2) % w, Math.floor((i >> 2) / w))[i % 4]),
  });
  // The photo's pixels are all 90 grey; the cut-out's colours are 200 where it is partly see-through.
  const photo = pixelsFrom(() => [90, 90, 90, 255]);
  const cut = pixelsFrom((x, y) => [200, 200, 200, PERSON[y][x]]);

  it('closes the holes in the clothes below the chin, but not the wall beside the neck', () => {
    const out = closeCutout(photo, cut, 1);
    const alpha = Array.from({ length: h }, (_, y) => Array.from({ length: w }, (_, x) => out.data[(y * w + x) * 4 + 3]));
    expect(alpha).toEqual([
      [0, 0, 0, 255, 255, 0, 0, 0, 0],
      [0, 0, 0, 255, 255, 0, 0, 0, 0],
      [0, 80, 255, 255, 255, 0, 0, 255, 0],
      [0, 255, 255, 255, 255, 255, 255, 255, 0],
      [0, 255, 255, 255, 255, 255, 255, 255, 100],
    ]);
  });

  it('keeps the cut-out’s own colours on its soft edges and the photo’s elsewhere', () => {
    const out = closeCutout(photo, cut, 1);
    const grey = (x: number, y: number) => out.data[(y * w + x) * 4];
    // Soft edges (80, 200, 100), a solid pixel, the closed hole.
    expect([grey(1, 2), grey(7, 2), grey(8, 4), grey(3, 0), grey(3, 3)]).toEqual([200, 200, 200, 90, 90]);
  });
});

describe('passport print density', () => {
  const identify = (bytes: Uint8Array) => {
    const dir = mkdtempSync(join(tmpdir(), 'pw-density-'));
    const file = join(dir, 'p.jpg');
    writeFileSync(file, bytes);
    try {
      return execFileSync('identify', ['-format', '%x %y %[units] %[EXIF:XResolution] %[EXIF:YResolution] %[EXIF:ResolutionUnit]', file], { encoding: 'utf8' });
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  };

  it('prints each document at its own size: the density its pixels need across and down', () => {
    const density = Object.fromEntries(DOCUMENTS.map((d) => [d.id, printDensity(outputPixels(d), [d.widthMm, d.heightMm])]));
    expect(density['uk-passport']).toEqual([300, 300]);
    expect(density['us-passport']).toEqual([300, 300]);
    expect(density['india-passport']).toEqual([457, 457]);
    // Its pixels are not in the proportion of its print size.
    expect(density['china-visa']).toEqual([323, 296]);
  });

  it('writes the density into the JFIF header and EXIF of a 72 dpi JPEG, keeping its picture', () => {
    const dir = mkdtempSync(join(tmpdir(), 'pw-density-'));
    const file = join(dir, 'in.jpg');
    execFileSync('convert', ['-size', '413x531', 'gradient:red-blue', '-density', '72', '-units', 'PixelsPerInch', file]);
    const before = new Uint8Array(readFileSync(file));
    rmSync(dir, { recursive: true, force: true });
    expect(identify(before).split(' ').slice(0, 3).join(' ')).toBe('72 72 PixelsPerInch');
    const after = withDensity(before, [300, 300]);
    expect(identify(after)).toBe('300 300 PixelsPerInch 300/1 300/1 2');
    // Written again (a re-encode at another quality), it still has one header of each.
    const again = withDensity(after, [323, 296]);
    expect(identify(again)).toBe('323 296 PixelsPerInch 323/1 296/1 2');
    expect(again.length).toBe(after.length);
    expect(() => withDensity(new Uint8Array([1, 2, 3]), [300, 300])).toThrow();
  });
});
