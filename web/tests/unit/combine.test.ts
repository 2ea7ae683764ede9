import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { PDFArray, PDFDocument, PDFRawStream, StandardFonts } from 'pdf-lib';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { combineLayout, type CombineLayout, type PictureSize } from '../../editor/combine';
import { createPdfMerge, isMergeable, MERGE_HEAVY_BYTES, MERGE_MAX_BYTES, mergeFilesToPdf, mergeSizeVerdict } from '../../editor/merge';
import { combineOffered, contentType } from '../../converter/staging';
import { useConversion, type StagedFile } from '../../converter/store';
import { installFakeBridge } from './fakeBridge';
// @ts-expect-error: the screens' plain ES module, without type declarations
import { png as makePng } from '../screens/pngFixture.mjs';

const sz = (width: number, height: number): PictureSize => ({ width, height });

describe('combine layout', () => {
  const cases: { name: string; layout: CombineLayout; gap: number; match: boolean; sizes: PictureSize[]; W: number; H: number; rects: [number, number, number, number][] }[] = [
    {
      name: 'side by side, matched to the smallest height',
      layout: 'row', gap: 10, match: true, sizes: [sz(200, 100), sz(100, 50), sz(300, 300)],
      W: 290, H: 70, rects: [[10, 10, 100, 50], [120, 10, 100, 50], [230, 10, 50, 50]],
    },
    {
      name: 'side by side unmatched: sizes kept, top-aligned, height is the tallest plus twice the gap',
      layout: 'row', gap: 4, match: false, sizes: [sz(200, 100), sz(100, 50)],
      W: 312, H: 108, rects: [[4, 4, 200, 100], [208, 4, 100, 50]],
    },
    {
      name: 'stacked, matched to the smallest width',
      layout: 'column', gap: 0, match: true, sizes: [sz(200, 100), sz(100, 50), sz(300, 100)],
      W: 100, H: 133, rects: [[0, 0, 100, 50], [0, 50, 100, 50], [0, 100, 100, 33]],
    },
    {
      name: 'stacked unmatched: left-aligned',
      layout: 'column', gap: 5, match: false, sizes: [sz(200, 100), sz(100, 50)],
      W: 210, H: 165, rects: [[5, 5, 200, 100], [5, 110, 100, 50]],
    },
    {
      name: 'grid of five unmatched: 3 x 2 cells of the largest size, nothing enlarged, each centred',
      layout: 'grid', gap: 10, match: false, sizes: [sz(200, 100), sz(100, 200), sz(50, 50), sz(200, 200), sz(100, 100)],
      W: 640, H: 430, rects: [[10, 60, 200, 100], [270, 10, 100, 200], [505, 85, 50, 50], [10, 220, 200, 200], [270, 270, 100, 100]],
    },
    {
      name: 'grid of three matched: 2 x 2 cells of the smallest size, the bigger ones shrink to fit',
      layout: 'grid', gap: 0, match: true, sizes: [sz(400, 300), sz(200, 100), sz(300, 300)],
      W: 400, H: 200, rects: [[34, 0, 133, 100], [200, 0, 200, 100], [50, 100, 100, 100]],
    },
    {
      name: 'a fractional gap rounds, a negative one is none',
      layout: 'row', gap: -3, match: false, sizes: [sz(10, 10), sz(20, 5)],
      W: 30, H: 10, rects: [[0, 0, 10, 10], [10, 0, 20, 5]],
    },
    { name: 'a gap of 2.6 counts as 3', layout: 'row', gap: 2.6, match: false, sizes: [sz(10, 10)], W: 16, H: 16, rects: [[3, 3, 10, 10]] },
  ];
  it.each(cases)('$name', ({ layout, gap, match, sizes, W, H, rects }) => {
    const got = combineLayout(sizes, layout, gap, match);
    expect({ W: got.width, H: got.height }).toEqual({ W, H });
    expect(got.rects.map((r) => [r.x, r.y, r.w, r.h])).toEqual(rects);
  });

  it('no pictures give a 1 x 1 canvas', () => {
    expect(combineLayout([], 'grid', 20, true)).toEqual({ width: 1, height: 1, rects: [] });
  });
});

describe('what merges into a PDF', () => {
  it.each([
    ['a.pdf', 'application/pdf', true],
    ['scan', 'image/tiff', true],
    ['Photo.HEIC', '', true],
    ['x.Tif', '', true],
    ['notes.pdf.txt', 'text/plain', false],
    ['song.mp3', 'audio/mpeg', false],
    ['pdf', '', false],
    ['archive.zip', '', false],
  ])('%s (%s): %s', (name, type, want) => {
    expect(isMergeable({ name, type })).toBe(want);
  });

  afterEach(() => vi.unstubAllGlobals());

  it.each([
    [0, 'ok'],
    [MERGE_HEAVY_BYTES, 'ok'],
    [MERGE_HEAVY_BYTES + 1, 'heavy'],
    [MERGE_MAX_BYTES, 'heavy'],
    [MERGE_MAX_BYTES + 1, 'too-big'],
  ])('%d bytes: %s', (bytes, verdict) => {
    expect(mergeSizeVerdict(bytes)).toBe(verdict);
  });

  it('a machine with 4 GB halves both limits', () => {
    vi.stubGlobal('navigator', { deviceMemory: 4 });
    expect([MERGE_HEAVY_BYTES / 2, MERGE_HEAVY_BYTES / 2 + 1, MERGE_MAX_BYTES / 2 + 1].map(mergeSizeVerdict)).toEqual(['ok', 'heavy', 'too-big']);
    vi.stubGlobal('navigator', { deviceMemory: 8 });
    expect(mergeSizeVerdict(MERGE_MAX_BYTES / 2 + 1)).toBe('heavy');
  });
});

const png = (w: number, h: number): Uint8Array => new Uint8Array(makePng(w, h, () => [200, 200, 200]) as Buffer);

async function pdf(pages: [number, number][], text: string): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (const size of pages) doc.addPage(size).drawText(text, { x: 20, y: 20, size: 12, font });
  return doc.save();
}

const A4: [number, number] = [595.28, 841.89];
const file = (bytes: Uint8Array, name: string, type = '') => new File([bytes as BlobPart], name, { type });
const sizes = async (bytes: Uint8Array) => (await PDFDocument.load(bytes)).getPages().map((p) => [Math.round(p.getWidth()), Math.round(p.getHeight())]);

/** Where a page draws its one picture: [x, y, width, height] from the content stream's transforms. */
async function drawnAt(bytes: Uint8Array, index: number): Promise<number[]> {
  const doc = await PDFDocument.load(bytes);
  const contents = doc.getPage(index).node.Contents()!;
  const streams = contents instanceof PDFArray ? contents.asArray().map((r) => doc.context.lookup(r)) : [contents];
  const text = streams.map((st) => inflateSync(Buffer.from((st as PDFRawStream).contents)).toString()).join('\n');
  const cms = [...text.matchAll(/([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+) cm/g)].map((m) => m.slice(1).map(Number));
  const [x, y] = [cms.reduce((v, m) => v + m[4], 0), cms.reduce((v, m) => v + m[5], 0)];
  const scale = cms.find((m) => m[0] !== 1 || m[3] !== 1)!;
  return [x, y, scale[0], scale[3]].map((v) => Math.round(v * 100) / 100);
}

describe('merging into one PDF', () => {
  it('keeps the order; a picture after a PDF becomes a page of the first page size with the picture fitted', async () => {
    const a = await pdf([A4, A4], 'first');
    const b = await pdf([[300, 300]], 'second');
    const result = await mergeFilesToPdf([file(a, 'a.pdf', 'application/pdf'), file(png(100, 50), 'wide.png', 'image/png'), file(b, 'b.pdf')]);
    expect(result).toMatchObject({ addedPages: 2, totalPages: 4 });
    expect(await sizes(result.bytes)).toEqual([[595, 842], [595, 842], [595, 842], [300, 300]]);
    // 100 x 50 on A4: the page's full width, centred on its height.
    expect(await drawnAt(result.bytes, 2)).toEqual([0, 272.13, 595.28, 297.64]);
  });

  it('a picture first starts an empty document whose first page is the picture, pixels as points', async () => {
    const result = await mergeFilesToPdf([file(png(120, 80), 'first.png'), file(await pdf([A4], 'x'), 'doc.pdf')]);
    expect(result).toMatchObject({ addedPages: 2, totalPages: 2 });
    expect(await sizes(result.bytes)).toEqual([[120, 80], [595, 842]]);
  });

  it('a PDF is known by its bytes whatever it is called, and junk before "%PDF" is allowed', async () => {
    const a = await pdf([A4], 'x');
    const b = await pdf([[200, 200]], 'y');
    const padded = new Uint8Array([...new TextEncoder().encode('junk\n'), ...b]);
    const result = await mergeFilesToPdf([file(a, 'scan.png', 'image/png'), file(padded, 'upload.bin')]);
    expect(await sizes(result.bytes)).toEqual([[595, 842], [200, 200]]);
  });

  it('an encrypted PDF is refused by name rather than copied into unreadable pages', async () => {
    // Encrypted by qpdf with an owner password only, so any reader opens it without asking.
    const dir = mkdtempSync(join(tmpdir(), 'pw-merge-'));
    try {
      writeFileSync(join(dir, 'plain.pdf'), await pdf([A4], 'secret'));
      const encrypted = (streams: string) => {
        const out = join(dir, `locked-${streams}.pdf`);
        const r = spawnSync('qpdf', [`--object-streams=${streams}`, '--encrypt', '', 'owner', '256', '--', join(dir, 'plain.pdf'), out]);
        expect(r.status, String(r.stderr)).toBe(0);
        return new Uint8Array(readFileSync(out));
      };
      const plain = file(await pdf([A4], 'open'), 'open.pdf');
      const text = 'locked.pdf is encrypted, so its pages cannot be combined. Save a copy without its password first.';
      for (const streams of ['disable', 'generate']) {
        const locked = file(encrypted(streams), 'locked.pdf', 'application/pdf');
        await expect(mergeFilesToPdf([locked, plain]), `first, object streams ${streams}`).rejects.toBe(text);
        await expect(mergeFilesToPdf([plain, locked]), `appended, object streams ${streams}`).rejects.toBe(text);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it.each([
    [[], 'Nothing to merge.'],
    [[file(new Uint8Array([71, 73, 70, 56, 57, 97]), 'anim.gif', 'image/gif')], 'anim.gif is not a PNG or JPEG.'],
    [[file(new Uint8Array([1, 2, 3]), '', 'image/webp')], 'That file is not a PNG or JPEG.'],
  ])('fails plainly: %#', async (files, message) => {
    // Node has neither createImageBitmap nor a canvas, so other pictures cannot be re-encoded.
    await expect(mergeFilesToPdf(files as File[])).rejects.toBe(message);
  });
});

describe('the page editor merge state', () => {
  const base = () => pdf([A4, A4, A4], 'base');

  it('appends pages after the current order, labels the undo, and undo brings back bytes and order', async () => {
    const original = await base();
    let order: number[] = [3, 1];
    const m = createPdfMerge(() => ({ loadBase: () => original, pageOrder: order, onPageOrderChange: (o) => (order = o) }));
    await m.addFiles([file(await pdf([A4, A4], 'x'), 'more.pdf'), file(new Uint8Array([1]), 'notes.txt', 'text/plain')]);
    expect(m.get()).toMatchObject({ merging: false, heavy: false, error: null, addedPages: [4, 5], undoLabel: 'Added 2 pages from more.pdf', rev: 1 });
    expect(order).toEqual([3, 1, 4, 5]);
    expect(await sizes(m.get().bytes!)).toHaveLength(5);
    // The next merge builds on the merged bytes, not the original.
    await m.addFiles([file(png(10, 10), 'a.png'), file(png(10, 10), '', 'image/png')]);
    expect(m.get()).toMatchObject({ addedPages: [6, 7], undoLabel: 'Added 2 pages from 2 files' });
    expect(order).toEqual([3, 1, 4, 5, 6, 7]);
    m.undo();
    expect(order).toEqual([3, 1, 4, 5]);
    expect(m.get()).toMatchObject({ addedPages: [], undoLabel: null, rev: 3 });
    expect(await sizes(m.get().bytes!)).toHaveLength(5);
  });

  it('an empty order counts from 1; one nameless file reads "1 file"', async () => {
    const original = await base();
    let order: number[] = [];
    const m = createPdfMerge(() => ({ loadBase: () => null, flush: async () => original, pageOrder: order, onPageOrderChange: (o) => (order = o) }));
    await m.addFiles([file(png(10, 10), '', 'image/png')]);
    expect(order).toEqual([1, 2, 3, 4]);
    expect(m.get().undoLabel).toBe('Added 1 page from 1 file');
  });

  it.each([
    ['nothing mergeable', () => null, [file(new Uint8Array([1]), 'a.txt', 'text/plain')], 'Add PDFs or images.'],
    ['no base yet', () => null, [file(png(4, 4), 'a.png')], 'The original PDF is still loading.'],
    ['a broken PDF', () => new TextEncoder().encode('%PDF-1.7 broken'), [file(png(4, 4), 'a.png')], /./],
  ])('%s: the error shows and the previous document stays', async (_name, loadBase, files, error) => {
    const m = createPdfMerge(() => ({ loadBase, pageOrder: [], onPageOrderChange: () => {} }));
    await m.addFiles(files as File[]);
    expect(m.get().error).toMatch(error);
    expect(m.get()).toMatchObject({ bytes: null, merging: false, rev: 0 });
  });

  it('a total above the limit is refused before merging', async () => {
    const big = { name: 'huge.pdf', type: 'application/pdf', size: MERGE_MAX_BYTES } as File;
    const m = createPdfMerge(() => ({ loadBase: () => new Uint8Array(2 * 1_048_576), pageOrder: [], onPageOrderChange: () => {} }));
    await m.addFiles([big]);
    expect(m.get().error).toBe('That would make about 502 MB in one document, which is more than this can hold in memory. Add fewer files at a time.');
  });
});

describe('the batch combine offer', () => {
  const staged = (path: string, over: Partial<StagedFile> = {}): StagedFile => ({ name: path.split('/').pop()!, path, size: 1, format: path.split('.').pop()!, ...over });
  it.each([
    ['two PDFs', ['/a.pdf', '/b.pdf'], {}, true],
    ['PDFs and pictures', ['/a.jpg', '/b.pdf', '/c.PNG'], {}, true],
    ['pictures only', ['/a.jpg', '/b.png'], {}, false],
    ['one PDF', ['/a.pdf'], {}, false],
    ['a PDF and a document', ['/a.pdf', '/b.docx'], {}, false],
    ['one has a result', ['/a.pdf', '/b.pdf'], { result: { outputPath: '/a.png', engine: 'gs', durationMs: 1 } }, false],
    ['one converts', ['/a.pdf', '/b.pdf'], { status: 'converting' }, false],
  ] as const)('%s: %s', (_name, paths, over, want) => {
    expect(combineOffered(paths.map((p, i) => staged(p, i === 0 ? (over as Partial<StagedFile>) : {})))).toBe(want);
  });

  it('types a staged file by its bytes first', () => {
    expect(contentType(new TextEncoder().encode('%PDF-1.4'), 'png')).toBe('application/pdf');
    expect(contentType(new Uint8Array([255, 216, 255, 224]), 'png')).toBe('image/jpeg');
    expect(contentType(new Uint8Array([0, 0]), 'webp')).toBe('image/webp');
  });
});

describe('PDFs and pictures share a batch', () => {
  beforeEach(() => {
    const bridge = installFakeBridge();
    Object.assign(bridge.handlers, {
      detect_format: ({ path }: { path: string }) => ({ format: path.split('.').pop(), size: 42 }),
      expand_paths: ({ paths }: { paths: string[] }) => paths,
    });
    useConversion.setState({ files: [], lockedFamily: null, mixedFamilyError: null });
  });

  it.each([
    ['a PDF, then pictures', [['/a.pdf'], ['/b.jpg', '/c.png']], ['/a.pdf', '/b.jpg', '/c.png'], null],
    ['a picture, then a PDF', [['/b.jpg', '/a.pdf']], ['/b.jpg', '/a.pdf'], null],
    ['a document other than a PDF stays out once pictures are in', [['/a.pdf', '/b.jpg', '/c.docx']], ['/a.pdf', '/b.jpg'], 'docx'],
    ['a picture stays out of a batch of documents', [['/a.docx', '/b.jpg']], ['/a.docx'], 'jpg'],
    ['audio stays out of a PDF batch', [['/a.pdf', '/b.mp3']], ['/a.pdf'], 'mp3'],
  ])('%s', async (_name, drops, want, refused) => {
    for (const paths of drops) await useConversion.getState().addFilesFromPaths(paths);
    const s = useConversion.getState();
    expect(s.files.map((f) => f.path)).toEqual(want);
    expect(s.mixedFamilyError?.droppedExt ?? null).toBe(refused);
  });
});
