import { beforeEach, describe, expect, it, vi } from 'vitest';
import { buildConvertRequest, type RequestSettings } from '../../converter/request';
import { mapErrorText } from '../../converter/errors';
import { shortenFileName } from '../../common/names';
import { controlFor, estimateAll, estimateSize, isPictureOutput, sizeToldByBackEnd, targetFromInput } from '../../converter/options';
import { editedOutputSize } from '../../converter/OptionsCard';
import { batchFormatPlan, compressTarget, ensureOutputLists, fileFormat, pickerFamilies, searchFormats, sharedOutputs, useOutputLists } from '../../converter/outputs';
import { pdfQualityPreset } from '../../editor/document/pdfSteps';
import { carryBatchFormat, pickFormat, resetToastText, safePastedName } from '../../converter/staging';
import { useConversion, type StagedFile } from '../../converter/store';
import { withWebviewWriteSlot } from '../../converter/writeSlot';
import { SETTINGS_DEFAULTS, useSettings } from '../../common/settings';
import { warningToast } from '../../common/toasts';
import { deferred, flush, installFakeBridge, type FakeBridge } from './fakeBridge';

vi.mock('../../common/toasts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../common/toasts')>()),
  warningToast: vi.fn(),
}));

const settings = (over: Partial<RequestSettings> = {}): RequestSettings => ({ ...SETTINGS_DEFAULTS, ...over });
const staged = (path: string, over: Partial<StagedFile> = {}): StagedFile => ({
  name: path.split('/').pop()!,
  path,
  size: 1000,
  format: path.split('.').pop()!,
  ...over,
});

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
  Object.assign(bridge.handlers, {
    'plugin:path|resolve_directory': () => '/tmp/',
    'plugin:fs|mkdir': () => null,
    'plugin:fs|read_file': () => [1, 2, 3],
    'plugin:fs|remove': () => {
      throw 'forbidden';
    },
    detect_format: ({ path }: { path: string }) => ({ format: path.split('.').pop(), size: 42 }),
    expand_paths: ({ paths }: { paths: string[] }) => paths,
    cancel_conversion: () => true,
  });
  useConversion.setState({ files: [], lockedFamily: null, mixedFamilyError: null, processing: false, queueTotal: 0, toolRequiredForConversion: null });
  useSettings.setState({ ...structuredClone(SETTINGS_DEFAULTS) });
});

describe('staging', () => {
  it('a folder is replaced by the files it holds', async () => {
    bridge.handlers.expand_paths = () => ['/d/a.png', '/d/b.jpg'];
    await useConversion.getState().addFilesFromPaths(['/d']);
    expect(useConversion.getState().files.map((f) => f.path)).toEqual(['/d/a.png', '/d/b.jpg']);
    expect(useConversion.getState().lockedFamily).toBe('Image');
  });

  it('PNG then MP3 stages only the PNG and reports the image family', async () => {
    await useConversion.getState().addFilesFromPaths(['/a.png']);
    await useConversion.getState().addFilesFromPaths(['/b.mp3']);
    const s = useConversion.getState();
    expect(s.files.map((f) => f.path)).toEqual(['/a.png']);
    expect(s.mixedFamilyError).toEqual({ droppedExt: 'mp3', expectedFamily: 'Image' });
  });

  it('Other then JPEG stages both and locks Image; a repeated path stays one record', async () => {
    await useConversion.getState().addFilesFromPaths(['/x.weird', '/y.jpeg', '/y.jpeg']);
    const s = useConversion.getState();
    expect(s.files.map((f) => f.path)).toEqual(['/x.weird', '/y.jpeg']);
    expect(s.lockedFamily).toBe('Image');
    await flush();
    expect(useConversion.getState().files[1]).toMatchObject({ format: 'jpeg', size: 42 });
  });

  it('refuses staging while a file converts', async () => {
    useConversion.setState({ files: [staged('/a.png', { status: 'converting' })] });
    await useConversion.getState().addFilesFromPaths(['/b.png']);
    expect(useConversion.getState().files).toHaveLength(1);
    expect(bridge.callsOf('expand_paths')).toHaveLength(0);
  });

  it.each([
    ['photo.png', 'photo.png'],
    ['../../etc/passwd', 'passwd'],
    ['a\\b\\c.txt', 'c.txt'],
    ['', null],
    ['.', null],
    ['..', null],
    ['dir/..', null],
  ])('pasted name %j keeps %j', (name, expected) => {
    expect(safePastedName(name)).toBe(expected);
  });

  it('reset toasts: none for one plain file, a count for several, a note when edits are lost', () => {
    expect(resetToastText([staged('/a.png')])).toBeNull();
    expect(resetToastText([staged('/a.png'), staged('/b.png'), staged('/c.png')])).toEqual({ title: 'Cleared 3 files', description: undefined });
    expect(resetToastText([staged('/a.mp3', { audioEdit: { trimStart: 1 } })])).toEqual({ title: 'Cleared', description: 'Your edits went with it.' });
    expect(resetToastText([staged('/a.mp3', { audioEdit: {}, status: 'completed' })])).toBeNull();
  });
});

describe('output picker', () => {
  it('offers in a batch only what every list shares, in the first list order', () => {
    const lists = { png: ['jpg', 'webp', 'gif', 'pdf'], webp: ['gif', 'png', 'jpg'] };
    expect(sharedOutputs([staged('/a.png'), staged('/b.webp')], lists)).toEqual(['jpg', 'gif']);
    expect(sharedOutputs([staged('/a.png'), staged('/b.heic')], { ...lists, heic: [] })).toEqual([]);
  });

  it('groups by family, hides unknown formats and searches across families', () => {
    const offered = ['pdf', 'jpg', 'mp3', 'weirdo', 'png'];
    expect(pickerFamilies(offered)).toEqual([
      { family: 'Audio', formats: ['mp3'] },
      { family: 'Document', formats: ['pdf'] },
      { family: 'Image', formats: ['png', 'jpg'] },
    ]);
    expect(searchFormats(offered, 'P')).toEqual(['mp3', 'pdf', 'png', 'jpg']);
    expect(searchFormats(offered, 'weird')).toEqual([]);
  });

  it.each([
    ['jpeg', ['png', 'jpg'], 'jpg'],
    ['pdf', ['pdf', 'docx'], 'pdf'],
    ['gif', ['gif', 'png'], null],
    ['png', ['jpg'], null],
  ])('compress for %s among %j -> %s', (ext, offered, expected) => {
    expect(compressTarget(ext, offered as string[])).toBe(expected);
  });
});

describe('a batch that has a format', () => {
  const ready = (lists: Record<string, string[]>) => ({ lists, status: Object.fromEntries(Object.keys(lists).map((k) => [k, 'ready' as const])) });
  const first = staged('/p/a.png', { outputFormat: 'jpg', status: 'completed' });
  it.each([
    ['nothing chosen: nothing to give', [staged('/p/a.png'), staged('/p/b.png')], ready({ png: ['jpg'] }), { format: null, take: [], waiting: [], cannot: [] }],
    ['formats that disagree: none shown, nothing given', [first, staged('/p/b.png', { outputFormat: 'webp' }), staged('/p/c.png')], ready({ png: ['jpg', 'webp'] }), { format: null, take: [], waiting: [], cannot: [] }],
    ['an added file whose list offers it takes it', [first, staged('/p/b.webp')], ready({ png: ['jpg'], webp: ['jpg', 'png'] }), { format: 'jpg', take: ['/p/b.webp'], waiting: [], cannot: [] }],
    ['an added file whose list is loading or not asked for waits', [first, staged('/p/b.webp'), staged('/p/c.gif')], { lists: { png: ['jpg'] }, status: { png: 'ready' as const, webp: 'loading' as const } }, { format: 'jpg', take: [], waiting: ['/p/b.webp', '/p/c.gif'], cannot: [] }],
    ['an added file whose list lacks it, or came empty, cannot', [first, staged('/p/b.psd'), staged('/p/c.xcf')], ready({ png: ['jpg'], psd: ['png'], xcf: [] }), { format: 'jpg', take: [], waiting: [], cannot: ['/p/b.psd', '/p/c.xcf'] }],
  ])('%s', (_name, files, outputs, plan) => {
    expect(batchFormatPlan(files, outputs)).toEqual(plan);
  });

  it('two files dropped after one converted take its format, and Convert makes their outputs beside the first', async () => {
    useOutputLists.setState({ lists: {}, status: {} });
    const LISTS: Record<string, string[]> = { png: ['jpg', 'webp', 'png'], webp: ['png', 'jpg'] };
    bridge.handlers.get_output_formats = ({ inputFormat }: { inputFormat: string }) => LISTS[inputFormat] ?? [];
    bridge.handlers.convert_file = ({ request }: any) => ({ outputPath: request.inputPath.replace(/\.\w+$/, '.jpg'), engine: 'sips', durationMs: 1 });
    // What the home does whenever the staging changes.
    const keepInStep = async () => {
      ensureOutputLists(useConversion.getState().files.map(fileFormat));
      await flush();
      carryBatchFormat(useConversion.getState().files, useOutputLists.getState());
    };
    const store = useConversion.getState();
    await store.addFilesFromPaths(['/p/a.png']);
    await keepInStep();
    pickFormat(useConversion.getState().files, useOutputLists.getState().lists, 'jpg');
    await store.convertSingleFile('/p/a.png', 'jpg');
    await store.addFilesFromPaths(['/p/b.png', '/p/c.webp']);
    await keepInStep();
    expect(useConversion.getState().files.map((f) => f.outputFormat)).toEqual(['jpg', 'jpg', 'jpg']);
    await store.convertBatch();
    const files = useConversion.getState().files;
    expect(files.map((f) => [f.status, f.result?.outputPath])).toEqual([
      ['completed', '/p/a.jpg'],
      ['completed', '/p/b.jpg'],
      ['completed', '/p/c.jpg'],
    ]);
    expect(bridge.callsOf('convert_file').map((c) => [c.args.request.inputPath, c.args.request.outputFormat])).toEqual([
      ['/p/a.png', 'jpg'],
      ['/p/b.png', 'jpg'],
      ['/p/c.webp', 'jpg'],
    ]);
  });
});

describe('buildConvertRequest', () => {
  it('a picture whose slider never moved converts at the default quality 80', () => {
    const r = buildConvertRequest(staged('/a.png'), 'jpg', settings());
    expect(r.quality).toBe(80);
    expect(r.pdfImageOptions).toBeUndefined();
    expect(r.pandocOptions).toEqual({ standalone: true });
    expect(r.videoOptions).toEqual({ audioBitrate: '192k' });
    expect(r.outputDir).toBeUndefined();
  });

  it.each<[string, Partial<StagedFile>, string, Partial<RequestSettings>, (r: ReturnType<typeof buildConvertRequest>) => void]>([
    ['GIF with an untouched frame rate sends no frameRate', {}, 'gif', {}, (r) => expect(r.videoOptions).not.toHaveProperty('frameRate')],
    ['GIF at 15 fps', { videoEdit: { fps: 15 } }, 'gif', {}, (r) => expect(r.videoOptions?.frameRate).toBe(15)],
    ['DOCX without a page size sends none', { format: 'docx' }, 'pdf', {}, (r) => expect(r.pandocOptions).not.toHaveProperty('pageSize')],
    ['DOCX with Auto sends none', { format: 'docx', documentEdit: { pageSize: 'auto' } }, 'pdf', {}, (r) => expect(r.pandocOptions).not.toHaveProperty('pageSize')],
    ['DOCX with Letter', { format: 'docx', documentEdit: { pageSize: 'letter', orientation: 'landscape' } }, 'pdf', {}, (r) => expect(r.pandocOptions).toMatchObject({ pageSize: 'letter', pageOrientation: 'landscape' })],
    ['crf 23 is not sent', {}, 'mp4', { defaultVideoCrf: 23 }, (r) => expect(r.videoOptions).not.toHaveProperty('crf')],
    ['crf 20 is sent', {}, 'mp4', { defaultVideoCrf: 20 }, (r) => expect(r.videoOptions?.crf).toBe(20)],
    ['PDF to JPEG sends density 150 and the PDF compression', { format: 'pdf' }, 'jpeg', { defaultPdfCompression: 70 }, (r) => {
      expect(r.pdfImageOptions).toEqual({ density: 150, compression: 70 });
      expect(r.quality).toBe(70);
    }],
    ['PDF to PDF without edits has no image options', { format: 'pdf' }, 'pdf', {}, (r) => expect(r.pdfImageOptions).toBeUndefined()],
    ['OCR "japan" goes as "jpn"', { ocrLang: 'japan' }, 'txt', {}, (r) => expect(r.ocrLang).toBe('jpn')],
    ['no OCR language takes the default', {}, 'txt', {}, (r) => expect(r.ocrLang).toBe('eng')],
    ['Fit off carries no target', { targetBytes: undefined }, 'jpg', {}, (r) => expect(r.targetBytes).toBeUndefined()],
    ['the file folder is used without a default folder', { sourceDir: '/home/u/in' }, 'jpg', {}, (r) => expect(r.outputDir).toBe('/home/u/in')],
    ['the default folder wins', { sourceDir: '/home/u/in' }, 'jpg', { defaultOutputDir: '/out' }, (r) => expect(r.outputDir).toBe('/out')],
    ['file custom args reach both tools', { customArgs: '-x' }, 'jpg', { defaultImageMagickCustomArgs: '-y' }, (r) => expect([r.imageMagickCustomArgs, r.pandocCustomArgs]).toEqual(['-x', '-x'])],
    ['a video size target goes as targetBytes, no bitrate guessed here', { videoEdit: { targetSizeMB: 2, durationSec: 11 } }, 'mp4', {}, (r) => {
      expect(r.targetBytes).toBe(2_097_152);
      expect(r.videoOptions).not.toHaveProperty('videoBitrate');
    }],
    ['a video edit trims and mutes', { videoEdit: { trimStart: 1.5, trimEnd: 4, muteAudio: true, quality: 'high' } }, 'mp4', { defaultDuration: '10' }, (r) =>
      expect(r.videoOptions).toEqual({ audioBitrate: '192k', startTime: '1.500', endTime: '4.000', crf: 18, removeAudio: true })],
  ])('%s', (_name, over, out, s, check) => {
    check(buildConvertRequest(staged('/in/a.' + (over.format ?? 'mp4'), over), out, settings(s)));
  });

  it('after PDF edit steps the output folder is the input folder and the input the steps output', () => {
    const r = buildConvertRequest(staged('/docs/a.pdf'), 'png', settings(), { inputPath: '/tmp/plexiwander/x/a.pdf', pdfStepsRan: true });
    expect(r.inputPath).toBe('/tmp/plexiwander/x/a.pdf');
    expect(r.outputDir).toBe('/docs');
  });
});

describe('options', () => {
  it.each([
    ['mp4', 'srt', 'transcript'],
    ['pdf', 'pdf', 'pdfQuality'],
    ['pdf', 'png', 'pdfDpi'],
    ['pdf', 'jpeg', 'noOptions'],
    ['xlsx', 'pdf', 'orientation'],
    ['md', 'pdf', 'theme'],
    ['wav', 'mp3', 'mp3'],
    ['mp4', 'flac', 'losslessAudio'],
    ['flac', 'ogg', 'noOptions'],
    ['mp4', 'gif', 'gifFps'],
    ['mov', 'mp4', 'videoQuality'],
    ['png', 'tiff', 'losslessImage'],
    ['png', 'webp', 'compression'],
  ])('%s to %s shows %s', (input, out, control) => {
    expect(controlFor(input, out, {})).toBe(control);
  });

  // Every picture becomes text through recognition, not only the ones tesseract reads itself.
  it.each(['png', 'gif', 'tiff', 'heic', 'avif'])('%s made text gets no picture options', (input) => {
    expect(isPictureOutput(input, 'png')).toBe(true);
    for (const out of ['txt', 'md', 'docx']) {
      expect(isPictureOutput(input, out)).toBe(false);
      expect(controlFor(input, out, { targetBytes: 100_000 })).not.toBe('fit');
    }
  });

  it('estimates a batch from every file, and leaves video to the back end', () => {
    const small = { extension: 'png', sizeBytes: 100_000 };
    const large = { extension: 'jpg', sizeBytes: 3_000_000 };
    expect(estimateAll([small, large], 'webp')).toBe(estimateSize('png', 'webp', small)! + estimateSize('jpg', 'webp', large)!);
    expect(estimateAll([small, { extension: 'txt', sizeBytes: 1 }], 'mp3')).toBeNull();
    for (const out of ['mp4', 'gif', 'webm']) expect(estimateSize('avi', out, { extension: 'avi', sizeBytes: 5_000_000 })).toBeNull();
  });

  it.each<[string, string, string, { targetBytes?: number; pdfSteps?: boolean }, boolean]>([
    ['a photo made PNG', 'jpg', 'png', {}, true],
    ['a photo made WebP', 'jpg', 'webp', {}, true],
    ['a photo under a size target', 'jpg', 'jpg', { targetBytes: 204_800 }, false],
    ['a photo made a PDF', 'jpg', 'pdf', {}, false],
    ["a PDF's pages made PNG", 'pdf', 'png', {}, true],
    ["a PDF's pages made JPG", 'pdf', 'jpg', {}, true],
    ['a PDF whose pages were edited', 'pdf', 'png', { pdfSteps: true }, false],
    ['a PDF made a PDF', 'pdf', 'pdf', {}, false],
    ['a video', 'avi', 'mp4', {}, true],
    ['a document', 'docx', 'pdf', {}, false],
  ])('the back end tells the size of %s', (_, input, output, { pdfSteps, ...entry }, told) => {
    expect(sizeToldByBackEnd(input, output, entry, pdfSteps)).toBe(told);
  });

  it('estimates', () => {
    expect(estimateSize('png', 'jpg', { extension: 'png', sizeBytes: 100_000 })).toBe(Math.round(100_000 * (0.15 + 0.85 * 0.7)));
    expect(estimateSize('png', 'png', { extension: 'png', sizeBytes: 1, quality: 100 }, { w: 100, h: 100 })).toBe(13_000);
    expect(estimateSize('mp3', 'wav', { extension: 'mp3', sizeBytes: 1 })).toBeNull();
    expect(estimateSize('pdf', 'pdf', { extension: 'pdf', sizeBytes: 1 })).toBeNull();
    expect(estimateSize('txt', 'pdf', { extension: 'txt', sizeBytes: 10 })).toBe(1024);
  });

  it.each([
    ['1.5', 'MB', 1_572_864],
    ['200', 'KB', 204_800],
    ['0', 'MB', null],
    ['', 'KB', null],
  ] as const)('typing %s %s sets %s', (v, unit, bytes) => {
    expect(targetFromInput(v, unit)).toBe(bytes);
  });
});

describe('the options card header', () => {
  const photo = (patch: Partial<StagedFile>): StagedFile => ({ name: 'p.jpg', path: '/p.jpg', size: 1, format: 'jpg', ...patch });
  it.each<[string, Partial<StagedFile>, { w: number; h: number } | null]>([
    ['no edit', {}, null],
    ['a crop', { cropX: 10, cropY: 20, cropW: 300, cropH: 200 }, { w: 300, h: 200 }],
    ['a quarter turn', { rotate: 90 }, { w: 600, h: 800 }],
    ['half the size', { imageResize: { percent: 50 } }, { w: 400, h: 300 }],
    ['a crop made smaller', { cropX: 0, cropY: 0, cropW: 400, cropH: 400, imageResize: { width: 100, height: 100, keepShape: true } }, { w: 100, h: 100 }],
  ])('%s of an 800 × 600 picture', (_, patch, out) => expect(editedOutputSize(photo(patch), { w: 800, h: 600 })).toEqual(out));
});

describe('mapErrorText', () => {
  const long = 'x'.repeat(300);
  it.each([
    ['tool not found: pandoc', "Markdown and LaTeX aren't set up yet. Install it and this conversion will run.", true],
    ['tool not found: ebook-convert', "E-books aren't set up yet. Install it and this conversion will run.", true],
    ['tool not found: gs', "PDF compression isn't set up yet. Install it and this conversion will run.", true],
    ['tool not found: frobnicate', 'A converter this file needs is not set up yet.', true],
    ['conversion failed: /usr/bin/magick exited with signal 9', 'ImageMagick crashed while processing this file. Retry, or try a different output format.', true],
    ['process exited with signal 11', 'The converter crashed while processing this file. Retry, or try a different output format.', true],
    ['ffprobe: error while loading: Library not loaded', 'FFmpeg is installed but broken — a library it needs is missing. Reinstall ffmpeg with your package manager, then retry.', true],
    ['Output file does not contain any stream', 'This file has no audio track.', true],
    ['failed: TRANSCRIBE_NO_SPEECH', 'No speech was found in this file.', true],
    ['I/O error: No space left on device', 'Your disk is full. Free up some space and retry.', true],
    ['I/O error: Permission denied (os error 13)', "Plexiwander doesn't have permission to write the output file.", true],
    ['unsupported conversion: png -> mp3', 'unsupported conversion: png -> mp3', false],
    [long, 'x'.repeat(140) + '…', true],
    // A tool's own report, as the back end hands it on, becomes plain words.
    [
      'conversion failed: process exited with exit status: 1: Error: the picture is cut short or damaged, so it cannot be read (VipsJpeg: Premature end of JPEG file)',
      "The file is damaged or incomplete, so it can't be read. If it was downloaded or copied, get a fresh copy and retry.",
      true,
    ],
    ['conversion failed: the input is not a valid JPEG file', "This file isn't what its name says: its content is not a JPEG file. Open it in the program that made it and save it again, or pick the right file.", true],
    // A report that names no format says so in words, never the word "valid" as the format.
    ['conversion failed: the input is not a valid picture', "This file isn't what its name says: its content is not such a file. Open it in the program that made it and save it again, or pick the right file.", true],
    ['conversion failed: magick: not a TIFF file', "This file isn't what its name says: its content is not a TIFF file. Open it in the program that made it and save it again, or pick the right file.", true],
    ['conversion failed: process exited with exit status: 1: [mov,mp4] moov atom not found', "The file is damaged or incomplete, so it can't be read. If it was downloaded or copied, get a fresh copy and retry.", true],
    ['conversion failed: input file not found: /home/u/a.png', 'The file is no longer where it was. It may have been moved, renamed or deleted: add it again and retry.', true],
    ['conversion failed: process exited with exit status: 2: frobnicated the widget', "The converter couldn't convert this file. Retry, or try a different output format; the technical details say what went wrong.", true],
    ['conversion failed: /usr/bin/ffmpeg: process exited with exit status: 1: Conversion failed!', "FFmpeg couldn't convert this file. Retry, or try a different output format; the technical details say what went wrong.", true],
  ])('%s', (text, summary, withDetail) => {
    const m = mapErrorText(text);
    expect(m.summary).toBe(summary);
    expect(m.detail).toBe(withDetail ? text : undefined);
  });

  it('an unknown transcription code falls through to the general rules', () => {
    expect(mapErrorText('TRANSCRIBE_SOMETHING_NEW').summary).toBe('TRANSCRIBE_SOMETHING_NEW');
  });

  it('a gs word is found but "gs" inside another word is not', () => {
    expect(mapErrorText('gs: exited with signal 6').summary).toMatch(/^Ghostscript crashed/);
    expect(mapErrorText('settings exited with signal 6').summary).toMatch(/^The converter crashed/);
  });
});

describe('names and sizes', () => {
  it.each([
    ['my__holiday   photo.jpg', 'my holiday photo.jpg'],
    ['a-b.png', 'a - b.png'],
    ['x'.repeat(50) + '.pdf', 'x'.repeat(39) + '….pdf'],
    ['noext', 'noext'],
  ])('shortens %j', (name, shown) => {
    expect(shortenFileName(name)).toBe(shown);
  });
});

describe('queue', () => {
  function stage(n: number, ext = 'png', out = 'jpg') {
    useConversion.setState({ files: Array.from({ length: n }, (_, i) => staged(`/in/f${i}.${ext}`, { outputFormat: out })) });
  }

  it('12 files at parallel 5 never run more than 5 at once, and all complete', async () => {
    useSettings.setState({ maxParallelConversions: 5 });
    stage(12);
    let running = 0;
    let peak = 0;
    bridge.handlers.convert_file = async ({ request }: any) => {
      running++;
      peak = Math.max(peak, running);
      await new Promise((r) => setTimeout(r, 2));
      running--;
      return { outputPath: request.inputPath.replace('.png', '.jpg'), engine: 'sips', durationMs: 1 };
    };
    await useConversion.getState().convertBatch();
    expect(peak).toBe(5);
    expect(useConversion.getState().files.every((f) => f.status === 'completed')).toBe(true);
    expect(useConversion.getState().processing).toBe(false);
  });

  it('a result with a notice completes and tells it in a warning', async () => {
    stage(2, 'tar', 'zip');
    bridge.handlers.convert_file = ({ request }: any) => ({
      outputPath: request.inputPath.replace('.tar', '.zip'),
      engine: 'in_process',
      durationMs: 1,
      ...(request.inputPath.endsWith('f1.tar') ? { notice: 'Left out of the archive: ./fifo (a named pipe)' } : {}),
    });
    vi.mocked(warningToast).mockClear();
    await useConversion.getState().convertBatch();
    expect(useConversion.getState().files.map((f) => f.status)).toEqual(['completed', 'completed']);
    expect(vi.mocked(warningToast).mock.calls).toEqual([
      ['f1.tar converted with a note', 'Left out of the archive: ./fifo (a named pipe)', 10000],
    ]);
  });

  it('parallel 0 still converts one at a time; a failure does not stop the others', async () => {
    useSettings.setState({ maxParallelConversions: 0 });
    stage(4);
    let running = 0;
    let peak = 0;
    bridge.handlers.convert_file = async ({ request }: any) => {
      running++;
      peak = Math.max(peak, running);
      await flush();
      running--;
      if (request.inputPath.endsWith('f2.png')) throw 'conversion failed: bad header';
      return { outputPath: '/out/x.jpg', engine: 'sips', durationMs: 1 };
    };
    await useConversion.getState().convertBatch();
    expect(peak).toBe(1);
    expect(useConversion.getState().files.map((f) => f.status)).toEqual(['completed', 'completed', 'failed', 'completed']);
    expect(useConversion.getState().files[2].error).toBe("The file is damaged or incomplete, so it can't be read. If it was downloaded or copied, get a fresh copy and retry.");
  });

  it('cancelling a batch leaves running files pending and starts no further file', async () => {
    useSettings.setState({ maxParallelConversions: 2 });
    stage(5);
    const calls: Array<ReturnType<typeof deferred<unknown>>> = [];
    bridge.handlers.convert_file = () => {
      const d = deferred<unknown>();
      calls.push(d);
      return d.promise;
    };
    const run = useConversion.getState().convertBatch();
    await flush();
    await flush();
    expect(calls).toHaveLength(2);
    useConversion.getState().cancelBatch();
    expect(bridge.callsOf('cancel_conversion').map((c) => c.args.filePath)).toEqual(['/in/f0.png', '/in/f1.png']);
    calls.forEach((d) => d.reject('conversion failed: killed'));
    await run;
    expect(calls).toHaveLength(2);
    expect(useConversion.getState().files.map((f) => f.status)).toEqual(['pending', 'pending', undefined, undefined, undefined]);
    expect(useConversion.getState().files[0].error).toBeUndefined();
  });

  it('a missing tool fails with its message and records the tool', async () => {
    stage(1, 'md', 'docx');
    bridge.handlers.convert_file = () => {
      throw 'tool not found: pandoc';
    };
    await useConversion.getState().convertSingleFile('/in/f0.md', 'docx');
    expect(useConversion.getState().toolRequiredForConversion).toEqual({ fileId: '/in/f0.md', tool: 'pandoc' });
  });

  it.each([['svg'], ['zip']])('%s to itself is refused at once', async (ext) => {
    stage(1, ext, ext);
    await useConversion.getState().convertSingleFile(`/in/f0.${ext}`, ext);
    expect(useConversion.getState().files[0]).toMatchObject({ status: 'failed', error: 'Re-processing is not supported for this format' });
    expect(bridge.callsOf('convert_file')).toHaveLength(0);
  });

  it('a PDF with a page order, quality 60 and a title goes reorder, compress "ebook", metadata, then a web-view write', async () => {
    useConversion.setState({ files: [staged('/docs/r.pdf', { outputFormat: 'pdf', documentEdit: { pageOrder: [2, 1], imageQuality: 60, metadata: { title: 'T' } } })] });
    for (const cmd of ['pdf_reorder_pages', 'compress_pdf', 'pdf_set_metadata', 'begin_webview_write']) bridge.handlers[cmd] = () => null;
    bridge.handlers.finish_webview_write = () => '/docs/r_1.pdf';
    await useConversion.getState().convertSingleFile('/docs/r.pdf', 'pdf');
    const order = bridge.calls.map((c) => c.cmd).filter((c) => /pdf_|compress|webview/.test(c));
    expect(order).toEqual(['pdf_reorder_pages', 'compress_pdf', 'pdf_set_metadata', 'begin_webview_write', 'finish_webview_write']);
    expect(bridge.callsOf('compress_pdf')[0].args.quality).toBe('ebook');
    expect(bridge.callsOf('pdf_reorder_pages')[0].args.outputPath).toMatch(/^\/tmp\/plexiwander\/pdfedit-\d+-[a-z0-9]{6}\/1\/r\.pdf$/);
    expect(bridge.callsOf('begin_webview_write')[0].args).toMatchObject({ inputPath: '/docs/r.pdf', outputDir: '/docs' });
    expect(useConversion.getState().files[0]).toMatchObject({ status: 'completed', result: { outputPath: '/docs/r_1.pdf', engine: 'ghostscript' } });
  });

  it.each([[55, 'screen'], [56, 'ebook'], [85, 'printer'], [86, 'prepress']] as const)('image quality %d -> %s', (q, preset) => {
    expect(pdfQualityPreset(q)).toBe(preset);
  });

  it('web-view writes wait for each other', async () => {
    const log: string[] = [];
    const job = (name: string) => async () => {
      log.push(`begin ${name}`);
      await flush();
      log.push(`finish ${name}`);
    };
    await Promise.all([withWebviewWriteSlot(job('a')), withWebviewWriteSlot(() => Promise.reject('x')).catch(() => {}), withWebviewWriteSlot(job('b'))]);
    expect(log).toEqual(['begin a', 'finish a', 'begin b', 'finish b']);
  });

  it('a picture cropped and turned converts with the edit as request fields, without a temporary file', async () => {
    useConversion.setState({ files: [staged('/in/p.jpg', { outputFormat: 'png', cropX: 10, cropY: 20, cropW: 300, cropH: 300, rotate: 90 })] });
    bridge.handlers.convert_file = () => ({ outputPath: '/in/p.png', engine: 'magick', durationMs: 1 });
    await useConversion.getState().convertSingleFile('/in/p.jpg', 'png');
    expect(useConversion.getState().files[0].status).toBe('completed');
    const req = bridge.callsOf('convert_file')[0].args.request;
    expect(req).toMatchObject({ inputPath: '/in/p.jpg', cropX: 10, cropY: 20, cropW: 300, cropH: 300, rotate: 90, flipH: null, removeBg: null });
    expect(bridge.callsOf('plugin:fs|write_file')).toHaveLength(0);
  });

  it('a large video output is not read; a small MP3 is', async () => {
    useConversion.setState({ files: [staged('/in/v.mov', { outputFormat: 'mkv' }), staged('/in/s.wav', { outputFormat: 'mp3' })] });
    bridge.handlers.detect_format = () => ({ format: 'mkv', size: 400 * 1_048_576 });
    bridge.handlers.convert_file = ({ request }: any) => ({ outputPath: request.outputFormat === 'mkv' ? '/in/v.mkv' : '/in/s.mp3', engine: 'ffmpeg', durationMs: 1 });
    await useConversion.getState().convertSingleFile('/in/v.mov', 'mkv');
    await useConversion.getState().convertSingleFile('/in/s.wav', 'mp3');
    const reads = bridge.callsOf('plugin:fs|read_file').map((c) => c.args.path);
    expect(reads).toEqual(['/in/s.mp3']);
    expect(useConversion.getState().files[0].outputSize).toBe(400 * 1_048_576);
    expect(useConversion.getState().files[1].outputSize).toBe(3);
  });
});

describe('walkthrough marks', () => {
  const base = { loaded: true, complete: false, succeeded: false, files: [] as Array<{ status?: any; outputFormat?: string }>, convertible: true, chosenAt: null as number | null, now: 10_000 };
  it.each([
    ['nothing staged', {}, 'drop'],
    ['settings not loaded yet', { loaded: false }, null],
    ['walkthrough already completed', { complete: true }, null],
    ['a conversion succeeded since the screen opened', { succeeded: true, files: [{}] }, null],
    ['an idle file without a format', { files: [{}] }, 'format'],
    ['a pending file without a format', { files: [{ status: 'pending' }] }, 'format'],
    ['a format chosen 3.4 s ago', { files: [{ outputFormat: 'jpg' }], chosenAt: 6_600 }, 'tune'],
    ['a format chosen 3.5 s ago', { files: [{ outputFormat: 'jpg' }], chosenAt: 6_500 }, 'convert'],
    ['a converting file', { files: [{ status: 'converting', outputFormat: 'jpg' }], chosenAt: 0 }, null],
    ['a completed file', { files: [{ status: 'completed', outputFormat: 'jpg' }], chosenAt: 0 }, null],
    ['a failed file', { files: [{ status: 'failed', outputFormat: 'jpg' }], chosenAt: 0 }, null],
    ['a file nothing converts to', { files: [{}], convertible: false }, null],
    ['a batch', { files: [{}, {}] }, null],
  ] as const)('%s', async (_name, over, stage) => {
    const { walkthroughStage } = await import('../../converter/Walkthrough');
    expect(walkthroughStage({ ...base, ...over } as any)).toBe(stage);
  });
});
