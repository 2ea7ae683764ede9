import { beforeEach, describe, expect, it } from 'vitest';
import {
  decodablePicture,
  dropPreviewCaches,
  inputPreview,
  inputRule,
  outputPreview,
  outputRule,
  pdfPathFor,
  previewKind,
  previewPageCount,
  registerBlobPath,
} from '../../previews/sources';
import { formatTime, pageBadge, pageDpi } from '../../previews/time';
import { onPdfUnlocked, pdfUnlocksOf, rememberPdfPassword } from '../../bindings';
import { deferred, flush, installFakeBridge, type FakeBridge } from './fakeBridge';

const MiB = 1_048_576;

let bridge: FakeBridge;
beforeEach(() => {
  dropPreviewCaches();
  bridge = installFakeBridge();
  Object.assign(bridge.handlers, {
    'plugin:path|resolve_directory': () => '/tmp',
    'plugin:path|join': ({ paths }: { paths: string[] }) => paths.join('/'),
    'plugin:fs|mkdir': () => null,
    'plugin:fs|write_file': () => null,
    'plugin:fs|read_file': () => [1, 2, 3],
    register_media_preview: ({ path }: { path: string }) => `http://127.0.0.1:9/m/${encodeURIComponent(path)}`,
    prepare_video_preview: () => null,
    prepare_audio_preview: () => '/tmp/pw-audio/copy.m4a',
    get_pdf_page_count: () => 4,
  });
});

describe('input source rules', () => {
  it.each([
    ['clip.mp4', 350 * MiB, { via: 'server' }],
    ['clip.mp4', 50 * MiB, { via: 'server' }],
    ['clip.MOV', 300 * MiB, { via: 'server' }],
    ['clip.mkv', 50 * MiB, { via: 'prepared-video' }],
    ['clip.avi', 900 * MiB, { via: 'prepared-video' }],
    ['bundle.zip', 400 * MiB, { via: 'none' }],
    // Audio too large to read whole plays from its prepared copy.
    ['song.flac', 400 * MiB, { via: 'prepared-audio' }],
    ['song.wav', 300 * MiB + 1, { via: 'prepared-audio' }],
    ['song.wav', 300 * MiB, { via: 'read' }],
    ['song.flac', 5 * MiB, { via: 'prepared-audio' }],
    ['song.mp3', 5 * MiB, { via: 'read' }],
    ['song.aif', 5 * MiB, { via: 'read' }],
    ['logo.svg', 1000, { via: 'read', type: 'image/svg+xml' }],
    // Pictures the web view cannot decode come from a copy the back end makes.
    ['scan.TIF', 1000, { via: 'prepared-picture', format: 'png' }],
    ['photo.heic', 1000, { via: 'prepared-picture', format: 'jpg' }],
    ['photo.heic', 300 * MiB + 1, { via: 'none' }],
    ['notes.md', 300 * MiB, { via: 'read' }],
    ['notes.md', 300 * MiB + 1, { via: 'none' }],
  ])('%s of %d bytes -> %o', (name, size, rule) => {
    expect(inputRule(name, size)).toEqual(rule);
  });
});

describe('output source rules', () => {
  it.each([
    ['/o/a.docx', 10, 'text'],
    ['/o/a.srt', 10, 'text'],
    ['/o/a.mkv', 10, 'prepared-video'],
    ['/o/a.mp4', 400 * MiB, 'server'],
    ['/o/a.mp4', 4 * MiB, 'direct'],
    ['/o/a.png', 400 * MiB, 'direct'],
    ['/o/a.heic', 4 * MiB, 'prepared-picture'],
    ['/o/a.tiff', 4 * MiB, 'prepared-picture'],
  ])('%s of %d bytes -> %s', (path, size, via) => {
    expect(outputRule(path, size).via).toBe(via);
  });
});

describe('preview kinds', () => {
  it.each([
    ['a.png', 'input', 'picture'],
    ['a.psd', 'input', 'other'],
    ['a.flac', 'input', 'audio'],
    ['a.wma', 'input', 'audio'],
    ['a.wma', 'output', 'other'],
    ['a.opus', 'output', 'audio'],
    ['a.mkv', 'input', 'video'],
    ['a.wmv', 'input', 'other'],
    ['a.PDF', 'input', 'pdf'],
    ['a.docx', 'output', 'docx'],
    ['a.vtt', 'input', 'text'],
    ['a.markdown', 'output', 'text'],
    ['a.zip', 'input', 'other'],
  ] as const)('%s as %s -> %s', (name, role, kind) => {
    expect(previewKind(name, role)).toBe(kind);
  });
});

describe('loading sources', () => {
  it('asks the preview server once per path, until a reset', async () => {
    const path = '/v/big.mp4';
    const first = await inputPreview(path, 'big.mp4', 350 * MiB);
    await inputPreview(path, 'big.mp4', 350 * MiB);
    expect(first?.url).toBe('http://127.0.0.1:9/m/%2Fv%2Fbig.mp4');
    expect(bridge.callsOf('register_media_preview')).toHaveLength(1);
    dropPreviewCaches();
    await inputPreview(path, 'big.mp4', 350 * MiB);
    expect(bridge.callsOf('register_media_preview')).toHaveLength(2);
  });

  it('a size learnt after staging moves the file to its proper source', async () => {
    expect((await inputPreview('/a/late.mp3', 'late.mp3', 0))?.blob?.type).toBe('');
    // Too large to read whole: its prepared copy instead.
    expect((await inputPreview('/a/late.mp3', 'late.mp3', 400 * MiB))?.blob?.type).toBe('audio/mp4');
    expect(bridge.callsOf('prepare_audio_preview').map((c) => c.args)).toEqual([{ input: '/a/late.mp3' }]);
  });

  it('a small playable video is never read into the page, and plays from the preview server', async () => {
    const source = await inputPreview('/v/a.webm', 'a.webm', 10 * MiB);
    expect(source?.url).toBe('http://127.0.0.1:9/m/%2Fv%2Fa.webm');
    expect(bridge.callsOf('plugin:fs|read_file')).toHaveLength(0);
  });

  it('a null or failed preview answer gives no preview', async () => {
    expect(await inputPreview('/v/a.mkv', 'a.mkv', MiB)).toBeNull();
    bridge.handlers['plugin:fs|read_file'] = () => {
      throw 'permission denied';
    };
    expect(await inputPreview('/d/a.txt', 'a.txt', 10)).toBeNull();
  });

  it('other audio plays from its prepared copy as audio/mp4', async () => {
    const source = await inputPreview('/a/song.flac', 'song.flac', MiB);
    expect(bridge.callsOf('plugin:fs|read_file').map((c) => c.args.path)).toEqual(['/tmp/pw-audio/copy.m4a']);
    expect(source?.blob?.type).toBe('audio/mp4');
    expect(source?.path).toBe('/a/song.flac');
  });

  // The media stack cannot play asset URLs and the page may not fetch them.
  it.each([
    ['/o/a b.jpg', 'asset://localhost/%2Fo%2Fa%20b.jpg?v=7'],
    ['/o/a.pdf', 'asset://localhost/%2Fo%2Fa.pdf?v=7'],
    ['/o/a b.mp3', 'blob'],
    ['/o/a.mp4', 'http://127.0.0.1:9/m/%2Fo%2Fa.mp4'],
  ])('an output %s the page holds no bytes for comes from %s', async (outputPath, from) => {
    const source = await outputPreview({ outputPath, size: 3, completedAt: 7 });
    if (from === 'blob') expect(source?.blob).toBeInstanceOf(Blob);
    else expect(source?.url).toBe(from);
  });

  it('text outputs are read once per run, and a rerun into the same path is read again', async () => {
    const out = { outputPath: '/o/a.txt', size: 3, completedAt: 1 };
    await outputPreview(out);
    await outputPreview(out);
    await outputPreview({ ...out, completedAt: 2 });
    expect(bridge.callsOf('plugin:fs|read_file')).toHaveLength(2);
  });
});

describe('decodable copies of HEIC and TIFF pictures', () => {
  const until = async (met: () => boolean) => {
    for (let i = 0; i < 100 && !met(); i++) await flush();
    expect(met()).toBe(true);
  };

  it('are written over, one per kind, each decode in its turn, a failed one holding up none', async () => {
    let running = 0;
    const converts = [deferred<null>(), deferred<null>(), deferred<null>()];
    bridge.handlers.convert_file = () => {
      running++;
      const next = converts[bridge.callsOf('convert_file').length - 1];
      return next.promise.finally(() => running--);
    };
    const heic = (n: number) => new Blob([new Uint8Array([0, 0, 0, n])]);
    const shown = [decodablePicture(heic(1), 'IMG 1.HEIC'), decodablePicture(heic(2), 'IMG 2.heic'), decodablePicture(heic(3), 'scan.tif')];
    await flush();
    expect(bridge.callsOf('convert_file')).toHaveLength(1);
    converts[0].reject(new Error('conversion failed: bad file'));
    await expect(shown[0]).rejects.toThrow('bad file');
    await until(() => bridge.callsOf('convert_file').length === 2);
    expect(running).toBe(1);
    converts[1].resolve(null);
    expect((await shown[1]).type).toBe('image/jpeg');
    await until(() => bridge.callsOf('convert_file').length === 3);
    converts[2].resolve(null);
    expect((await shown[2]).type).toBe('image/png');
    const requests = bridge.callsOf('convert_file').map((c) => c.args.request as { inputPath: string; outputPath: string });
    const names = new Set(requests.flatMap((r) => [r.inputPath, r.outputPath]));
    expect(names.size).toBe(4);
    expect([...names].every((n) => /^\/tmp\/pw-preview-[^/]+\.(heic|jpg|tif|png)$/.test(n))).toBe(true);
  });

  it('any other picture is shown as it is, with no copy', async () => {
    const png = new Blob([new Uint8Array([137, 80])]);
    expect(await decodablePicture(png, 'a.png')).toBe(png);
    expect(bridge.calls).toHaveLength(0);
  });
});

describe('PDF pages from blobs', () => {
  it('a blob read from a file renders from that file; an unknown one is written once', async () => {
    const known = registerBlobPath(new Blob([new Uint8Array([37, 80])]), '/d/report.pdf');
    expect(await pdfPathFor({ path: '/x', blob: known })).toBe('/d/report.pdf');

    const loose = new Blob([new Uint8Array([37, 80, 68, 70])]);
    const a = await pdfPathFor({ path: '/o/out.pdf', blob: loose });
    const b = await pdfPathFor({ path: '/o/out.pdf', blob: loose });
    expect(a).toBe(b);
    expect(a).toMatch(/^\/tmp\/plexiwander-pages-\d+-\d+\/document\.pdf$/);
    expect(bridge.callsOf('plugin:fs|write_file')).toHaveLength(1);
    expect(await previewPageCount({ path: '/o/out.pdf', blob: loose })).toBe(4);
    expect(bridge.callsOf('get_pdf_page_count')[0].args.inputPath).toBe(a);
  });
});

describe('a locked PDF given its password', () => {
  it('its views are told once the password opens it, and not for a wrong one or another file', async () => {
    bridge.handlers.remember_pdf_password = ({ password }: { password: string }) => {
      if (password !== 'Prüfer') throw new Error('the password does not open this PDF');
      return null;
    };
    const told: number[] = [];
    const off = onPdfUnlocked(() => told.push(pdfUnlocksOf('/d/locked.pdf')));
    await expect(rememberPdfPassword('/d/locked.pdf', 'wrong')).rejects.toThrow();
    expect(told).toEqual([]);
    await rememberPdfPassword('/d/locked.pdf', 'Prüfer');
    off();
    await rememberPdfPassword('/d/locked.pdf', 'Prüfer');
    expect(told).toEqual([1]);
    expect([pdfUnlocksOf('/d/locked.pdf'), pdfUnlocksOf('/d/other.pdf')]).toEqual([2, 0]);
  });
});

describe('player and page figures', () => {
  it.each([
    [0, '0:00'],
    [59.9, '0:59'],
    [61, '1:01'],
    [3600, '1:00:00'],
    [3725, '1:02:05'],
    [-3, '0:00'],
    [Number.NaN, '0:00'],
    [Number.POSITIVE_INFINITY, '0:00'],
  ])('%d s -> %s', (s, text) => {
    expect(formatTime(s)).toBe(text);
  });

  it('page dpi stays within 48..300 and follows the drawn width', () => {
    expect(pageDpi(900, 1)).toBe(Math.ceil(888 / 8.27));
    expect(pageDpi(900, 2)).toBe(Math.ceil(1776 / 8.27));
    expect(pageDpi(100, 1)).toBe(48);
    expect(pageDpi(900, 4)).toBe(300);
    expect([pageBadge(1), pageBadge(3)]).toEqual(['1 page', '3 pages']);
  });
});
