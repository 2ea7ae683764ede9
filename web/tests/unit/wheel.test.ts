import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ShowPayload } from '../../bindings';
import {
  batchFolderName,
  bumpUsage,
  cardErrorText,
  formatCandidates,
  formatRequest,
  labelPoint,
  pickableAt,
  pillText,
  readUsage,
  ringSlots,
  slotIndexAt,
  stageFromCard,
  toolsFor,
  workList,
  type Slot,
} from '../../wheel/logic';
import { barPercent, convertingTitle, doneSubtitle, doneTitle } from '../../common/windowCardText';
import { currentSlots, dismiss, drop, hover, onMode, onProgress, onShow, onStage, resetWheel, useWheel } from '../../wheel/store';
import { deferred, flush, installFakeBridge, type FakeBridge } from './fakeBridge';

// The real renderer is covered by its own tests; here only the hand-off matters.
vi.mock('../../converter/webview-pdf', () => {
  const pdf = async () => new Blob([new Uint8Array([37, 80, 68, 70])], { type: 'application/pdf' });
  return { renderHtmlToPdf: pdf, renderMarkdownToPdf: pdf, renderTextToPdf: pdf };
});

const IMAGE_OUTS = ['jpg', 'webp', 'png', 'pdf', 'gif', 'heic', 'tiff', 'bmp'];
const show = (paths: string[], formats: string[], outputs: string[], tools = false): ShowPayload => ({
  paths,
  format: formats[0] ?? null,
  formats,
  outputs,
  tools,
});
const keys = (slots: Slot[]) => slots.map((s) => s.key);

function memoryStorage(initial: Record<string, string> = {}) {
  const data = { ...initial };
  return { data, getItem: (k: string) => data[k] ?? null, setItem: (k: string, v: string) => void (data[k] = v) };
}

describe('slot under the pointer', () => {
  // Four slots: 0 at the top, 1 on the right, 2 at the bottom, 3 on the left.
  it.each([
    ['centre', 220, 220, null],
    ['inside the hub edge', 220, 220 - 81, null],
    ['inner hit edge, top', 220, 220 - 82, 0],
    ['outer hit edge, top', 220, 220 - 210, 0],
    ['beyond the ring', 220, 220 - 211, null],
    ['right', 220 + 150, 220, 1],
    ['bottom', 220, 220 + 150, 2],
    ['left', 220 - 150, 220, 3],
    ['just left of top wraps to slot 0', 220 - 10, 220 - 150, 0],
    ['45 degrees starts slot 1', 220 + 100, 220 - 100, 1],
    ['just under 45 degrees stays in slot 0', 220 + 99, 220 - 100, 0],
  ])('%s', (_name, x, y, slot) => {
    expect(slotIndexAt(x, y, 4)).toBe(slot);
  });

  it('has no slot on an empty ring, and the hint slot is not pickable', () => {
    expect(slotIndexAt(220, 100, 0)).toBeNull();
    const slots = ringSlots(show(['/a.png'], ['png'], IMAGE_OUTS), false, {});
    const hint = keys(slots).indexOf('__hint__');
    const [x, y] = labelPoint(hint, slots.length);
    expect(slotIndexAt(x, y, slots.length)).toBe(hint);
    expect(pickableAt(slots, x, y)).toBeNull();
    const [mx, my] = labelPoint(slots.length - 1, slots.length);
    expect(slots[pickableAt(slots, mx, my)!].key).toBe('__more__');
  });
});

describe('what a drop offers', () => {
  it.each([
    ['two PNGs: preferred image targets first, never PNG itself', show(['/a.png', '/b.png'], ['png', 'png'], IMAGE_OUTS), ['jpg', 'webp', 'pdf', 'heic', 'tiff']],
    ['a JPEG input does not offer "jpg" under either name', show(['/a.jpeg'], ['jpeg'], ['jpeg', 'jpg', 'png', 'gif']), ['png', 'gif']],
    ['a target listed as "jpeg" is requested under that name', show(['/a.png'], ['png'], ['jpeg', 'gif']), ['jpeg', 'gif']],
    ['a mixed drop may offer either input format', show(['/a.jpg', '/b.png'], ['jpg', 'png'], ['png', 'jpg', 'webp']), ['jpg', 'png', 'webp']],
    ['a PDF ranks its own preferred list', show(['/a.pdf'], ['pdf'], ['txt', 'png', 'docx', 'html', 'jpg', 'md']), ['docx', 'jpg', 'png', 'txt', 'md']],
    ['no common outputs: nothing', show(['/a.png'], ['png'], []), []],
  ])('%s', (_name, payload, expected) => {
    expect(formatCandidates(payload, {})).toEqual(expected);
  });

  it('a format picked often moves to the front of the first five', () => {
    const storage = memoryStorage();
    for (let i = 0; i < 3; i++) bumpUsage(storage, 'png', 'bmp');
    bumpUsage(storage, 'png', 'pdf');
    expect(readUsage(storage)).toEqual({ 'png>bmp': 3, 'png>pdf': 1 });
    expect(formatCandidates(show(['/a.png'], ['png'], IMAGE_OUTS), readUsage(storage))).toEqual(['bmp', 'pdf', 'jpg', 'webp', 'heic']);
  });

  it.each([['not json'], ['[1,2]'], ['"text"'], ['{"png>jpg":"many"}']])('unreadable usage %s counts as empty', (stored) => {
    expect(readUsage(memoryStorage({ 'quickdrop-usage': stored }))).toEqual({});
  });

  it('builds the ring for formats and tools modes', () => {
    const images = show(['/a.png'], ['png'], IMAGE_OUTS);
    expect(keys(ringSlots(images, false, {}))).toEqual(['jpg', 'webp', 'pdf', 'heic', 'tiff', '__bg__', '__hint__', '__more__']);
    expect(keys(ringSlots(images, true, {}))).toEqual([
      'tool:crop', 'tool:rotate', 'tool:resize', 'tool:adjust', 'tool:markup', 'tool:blur', 'tool:compress', 'tool:bg', '__hint__', '__more__',
    ]);
    expect(ringSlots(images, true, {}).at(-2)!.label).toBe('FORMATS');
    const pdf = show(['/a.pdf'], ['pdf'], ['docx', 'txt']);
    expect(keys(ringSlots(pdf, false, {}))).toEqual(['docx', 'txt', '__editpdf__', '__hint__', '__more__']);
    const twoPdfs = show(['/a.pdf', '/b.pdf'], ['pdf', 'pdf'], ['docx', 'txt']);
    expect(keys(ringSlots(twoPdfs, false, {}))).toEqual(['docx', 'txt', '__hint__', '__more__']);
    // Without tools the mode flag falls back to formats, and there is no hint slot.
    const noTools = show(['/a.docx', '/b.docx'], ['docx', 'docx'], ['pdf']);
    expect(keys(ringSlots(noTools, true, {}))).toEqual(['pdf', '__more__']);
    expect(ringSlots(show(['/a.png'], ['png'], []), true, {})).toEqual([]);
  });

  it.each([
    ['several files keep only one-step tools', show(['/a.png', '/b.png'], ['png', 'png'], [...IMAGE_OUTS, 'svg', 'txt']), ['compress', 'bg', 'trace', 'ocr']],
    ['a mixed drop keeps tools with one output for every input', show(['/a.jpg', '/b.png'], ['jpg', 'png'], IMAGE_OUTS), ['bg']],
    ['audio compress only where a codec exists', show(['/a.wav'], ['wav'], ['wav', 'mp3', 'txt']), ['trim', 'fade', 'volume', 'normalize', 'transcribe']],
    ['audio compress for mp3', show(['/a.mp3'], ['mp3'], ['mp3']), ['trim', 'fade', 'volume', 'compress', 'normalize']],
    ['a video mixed with audio-codec-free tools', show(['/a.mp4', '/b.mov'], ['mp4', 'mov'], ['mp4', 'srt']), ['transcribe']],
  ])('%s', (_name, payload, expected) => {
    expect(toolsFor(payload).map((t) => t.id)).toEqual(expected);
  });

  it('a format pick skips files already in the target, counting jpeg as jpg', () => {
    const mixed = show(['/a.jpeg', '/b.png', '/c.jpg'], ['jpeg', 'png', 'jpg'], IMAGE_OUTS);
    expect(workList(mixed, formatRequest('png')).map((w) => w.path)).toEqual(['/a.jpeg', '/c.jpg']);
    expect(workList(mixed, formatRequest('jpg')).map((w) => w.path)).toEqual(['/b.png']);
  });

  it('tool requests follow each file and the table', () => {
    const tool = (fam: string, id: string, payload: ShowPayload) => toolsFor(payload).find((t) => t.id === id)!;
    const mp3 = tool('audio', 'compress', show(['/a.mp3'], ['mp3'], ['mp3']));
    expect(mp3.kind === 'step' && mp3.request('mp3')).toEqual({ outputFormat: 'mp3', videoOptions: { audioCodec: 'libmp3lame', audioBitrate: '128k' } });
    const pdf = tool('pdf', 'compress', show(['/a.pdf'], ['pdf'], ['pdf']));
    expect(pdf.kind === 'step' && pdf.request('pdf')).toEqual({ outputFormat: 'pdf', pdfImageOptions: { compression: 60 } });
  });

  it('the hub pill names the inputs and the highlighted target', () => {
    const p = show(['/a.jpg', '/b.png'], ['jpg', 'png'], IMAGE_OUTS);
    const slots = ringSlots(p, false, {});
    expect(pillText(p, null)).toBe('2 × JPG + PNG');
    expect(pillText(p, slots.find((s) => s.key === 'webp')!)).toBe('2 × JPG + PNG → WEBP');
    expect(pillText(p, slots.find((s) => s.key === '__bg__')!)).toBe('2 × REMOVE BG');
    expect(pillText(show(['/a.heif'], ['heif'], ['jpg']), null)).toBe('HEIC');
  });

  it('names the batch folder with the local date and time', () => {
    expect(batchFolderName(new Date(2026, 0, 5, 7, 3, 9))).toBe('Plexiwander 2026-01-05 07-03-09');
  });
});

describe('card texts', () => {
  const long = 'x'.repeat(150);
  it.each([
    ['WEBVIEW_PDF: needs the window', 'Open this one in Plexiwander - it needs the app window to render.'],
    ['SOME_CODE:   the rest  ', 'the rest'],
    [`SOME_CODE: ${long}`, 'x'.repeat(140) + '…'],
    ['conversion failed: tool not found: ffmpeg', "Video and audio aren't set up yet. Install it and this conversion will run."],
    ['Conversion Failed: plain words', 'plain words'],
    ['a.png is untouched.', 'a.png is untouched.'],
    ['ABC: short code is not a code', 'ABC: short code is not a code'],
    [long, 'x'.repeat(140) + '…'],
  ])('%s', (raw, shown) => {
    expect(cardErrorText(raw)).toBe(shown);
  });

  it('an empty rest after a code falls through to the mapping', () => {
    expect(cardErrorText('SOME_CODE:')).toBe('SOME_CODE:');
  });

  it.each([
    [
      { kind: 'converting', caption: 'PNG to JPG', current: '/p/x.jpg', done: 0, progress: 0, total: 1 },
      { title: 'PNG to JPG', bar: null },
    ],
    [
      { kind: 'converting', caption: 'Converting to PNG', current: '/p/b.jpg', done: 1, progress: 0.5, total: 3 },
      { title: 'Converting to PNG 2 of 3', bar: 50 },
    ],
    [
      { kind: 'done', count: 1, folder: null, outputPath: '/p/x.jpg', replaced: true },
      { title: 'x.jpg', line: 'The original is in the Trash' },
    ],
    [
      { kind: 'done', count: 1, folder: null, outputPath: '/p/x.jpg', replaced: false },
      { title: 'x.jpg', line: 'Saved next to the original' },
    ],
    [
      { kind: 'done', count: 3, folder: '/p/Plexiwander 2026-01-05 07-03-09', outputPath: '/p/c.png', replaced: false },
      { title: '3 files converted', line: 'Saved to Plexiwander 2026-01-05 07-03-09' },
    ],
    [
      { kind: 'done', count: 2, folder: null, outputPath: '/p/c.png', replaced: false },
      { title: '2 files converted', line: 'Saved next to the originals' },
    ],
    [{ kind: 'error', message: 'conversion failed: boom' }, { message: 'boom' }],
  ])('stage card %j', (card, want) => {
    const stage = stageFromCard(card as any)!;
    if (stage.kind === 'converting') expect({ title: convertingTitle(stage), bar: barPercent(stage) }).toEqual(want);
    else if (stage.kind === 'done') expect({ title: doneTitle(stage), line: doneSubtitle(stage) }).toEqual(want);
    else expect(stage).toEqual({ kind: 'error', ...want });
  });

  it.each([[null], [{}], [{ kind: 'later' }]])('ignores the unreadable card %j', (card) => {
    expect(stageFromCard(card as any)).toBeNull();
  });
});

describe("the window's conversions", () => {
  let bridge: FakeBridge;
  const cmds = () => bridge.calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:'));
  const stage = () => useWheel.getState().stage;

  function dropOn(key: string) {
    const slots = currentSlots();
    const i = slots.findIndex((s) => s.key === key);
    expect(i).toBeGreaterThanOrEqual(0);
    const [x, y] = labelPoint(i, slots.length);
    return drop(x, y);
  }

  beforeEach(() => {
    resetWheel();
    bridge = installFakeBridge();
    let n = 0;
    Object.assign(bridge.handlers, {
      quickdrop_claim: () => null,
      quickdrop_dismiss: () => null,
      quickdrop_drop_folder: () => null,
      quickdrop_batch_dir: ({ path, name }: { path: string; name: string }) => `${path.slice(0, path.lastIndexOf('/'))}/${name}`,
      quickdrop_open_editor: () => null,
      quickdrop_open_in_app: () => null,
      convert_file: ({ request }: { request: any }) => ({ outputPath: `/out/${++n}.${request.outputFormat}`, engine: 'imagemagick', durationMs: 1 }),
    });
  });

  it('three JPEGs on PNG go one by one into a batch folder beside the first', async () => {
    onShow(show(['/p/a.jpg', '/p/b.jpg', '/p/c.jpg'], ['jpg', 'jpg', 'jpg'], IMAGE_OUTS));
    await dropOn('png');
    expect(cmds()).toEqual(['quickdrop_claim', 'quickdrop_drop_folder', 'quickdrop_batch_dir', 'convert_file', 'convert_file', 'convert_file']);
    expect(bridge.callsOf('quickdrop_batch_dir')[0].args.name).toMatch(/^Plexiwander \d{4}-\d\d-\d\d \d\d-\d\d-\d\d$/);
    const folder = `/p/${bridge.callsOf('quickdrop_batch_dir')[0].args.name}`;
    expect(bridge.callsOf('convert_file').map((c) => c.args.request)).toEqual(
      ['/p/a.jpg', '/p/b.jpg', '/p/c.jpg'].map((inputPath) => ({ inputPath, outputFormat: 'png', outputDir: folder })),
    );
    expect(stage()).toEqual({ kind: 'done', outputPath: '/out/3.png', count: 3, folder, replaced: false });
  });

  it('a single file converts beside itself; a Finder folder elsewhere takes the output', async () => {
    onShow(show(['/p/a.png'], ['png'], IMAGE_OUTS));
    await dropOn('jpg');
    expect(bridge.callsOf('convert_file')[0].args.request).toEqual({ inputPath: '/p/a.png', outputFormat: 'jpg' });
    expect(bridge.callsOf('quickdrop_batch_dir')).toHaveLength(0);
    expect(stage()).toMatchObject({ kind: 'done', count: 1, folder: null });

    bridge.handlers.quickdrop_drop_folder = () => '/home/u/Desktop';
    onShow(show(['/p/a.png', '/p/b.png'], ['png', 'png'], IMAGE_OUTS));
    await dropOn('jpg');
    expect(bridge.callsOf('convert_file').slice(1).map((c) => c.args.request.outputDir)).toEqual(['/home/u/Desktop', '/home/u/Desktop']);
    expect(bridge.callsOf('quickdrop_batch_dir')).toHaveLength(0);
    expect(stage()).toMatchObject({ kind: 'done', count: 2, folder: '/home/u/Desktop' });
  });

  it('the first failure ends the loop with a mapped error card', async () => {
    let n = 0;
    bridge.handlers.convert_file = () => {
      if (++n === 2) throw 'conversion failed: tool not found: magick';
      return { outputPath: '/out/x.png', engine: 'imagemagick', durationMs: 1 };
    };
    onShow(show(['/p/a.jpg', '/p/b.jpg', '/p/c.jpg'], ['jpg', 'jpg', 'jpg'], IMAGE_OUTS));
    await dropOn('png');
    expect(bridge.callsOf('convert_file')).toHaveLength(2);
    expect(stage()).toEqual({ kind: 'error', message: "Advanced images aren't set up yet. Install it and this conversion will run." });
  });

  it('progress moves the current file; a dismissal stops the loop before its next file', async () => {
    const first = deferred<unknown>();
    bridge.handlers.convert_file = () => first.promise;
    onShow(show(['/p/a.jpg', '/p/b.jpg'], ['jpg', 'jpg'], IMAGE_OUTS));
    const running = dropOn('png');
    for (let i = 0; i < 5; i++) await flush();
    expect(stage()).toMatchObject({ kind: 'converting', caption: 'Converting to PNG', done: 0, total: 2, current: '/p/a.jpg', progress: 0 });
    onProgress({ filePath: '/p/other.jpg', progress: 0.9 });
    onProgress({ filePath: '/p/a.jpg', progress: 0.4 });
    expect(stage()).toMatchObject({ progress: 0.4 });
    dismiss();
    first.resolve({ outputPath: '/out/a.png', engine: 'x', durationMs: 1 });
    await running;
    expect(bridge.callsOf('convert_file')).toHaveLength(1);
    expect(stage()).toEqual({ kind: 'idle' });
    expect(bridge.callsOf('quickdrop_dismiss')).toHaveLength(1);
  });

  it("a newer show hides the older loop's result", async () => {
    const first = deferred<unknown>();
    bridge.handlers.convert_file = () => first.promise;
    onShow(show(['/p/a.jpg'], ['jpg'], IMAGE_OUTS));
    const running = dropOn('png');
    for (let i = 0; i < 5; i++) await flush();
    onShow(show(['/p/z.png'], ['png'], IMAGE_OUTS));
    first.reject('conversion failed: late');
    await running;
    expect(stage()).toEqual({ kind: 'wheel' });
  });

  it('Markdown to PDF renders in the page instead of calling convert_file', async () => {
    Object.assign(bridge.handlers, {
      'plugin:fs|read_text_file': () => '# Notes',
      begin_webview_write: () => null,
      finish_webview_write: () => '/p/notes.pdf',
    });
    onShow(show(['/p/notes.md'], ['md'], ['pdf', 'docx', 'html']));
    await dropOn('pdf');
    expect(bridge.callsOf('convert_file')).toHaveLength(0);
    expect(bridge.callsOf('begin_webview_write')[0].args).toEqual({ inputPath: '/p/notes.md', outputFormat: 'pdf', autoOverwrite: false });
    expect(stage()).toEqual({ kind: 'done', outputPath: '/p/notes.pdf', count: 1, folder: null, replaced: false });
  });

  it.each([
    ['tool:crop', 'quickdrop_open_editor', { paths: ['/p/a.png'], editor: 'crop', tab: 'crop' }],
    ['__more__', 'quickdrop_open_in_app', { paths: ['/p/a.png'] }],
  ])('%s hands the file over', async (key, cmd, args) => {
    onShow(show(['/p/a.png'], ['png'], IMAGE_OUTS, true));
    await dropOn(key);
    expect(cmds()).toEqual(['quickdrop_claim', cmd]);
    expect(bridge.callsOf(cmd)[0].args).toEqual(args);
    expect(stage()).toEqual({ kind: 'idle' });
  });

  it('PDF tabs other than "edit" open in the main window', async () => {
    onShow(show(['/p/a.pdf'], ['pdf'], ['docx', 'pdf'], true));
    await dropOn('tool:merge');
    expect(bridge.callsOf('quickdrop_open_in_app')[0].args).toEqual({ paths: ['/p/a.pdf'], editor: 'document', tab: 'pages' });
  });

  it('the mode event flips the ring; dropping off the ring dismisses without a claim', async () => {
    onShow(show(['/p/a.png'], ['png'], IMAGE_OUTS));
    expect(currentSlots()[0].key).toBe('jpg');
    expect(hover(220, 100)).toBe(true);
    expect(useWheel.getState().highlight).toBe(0);
    expect(onMode()).toBe(true);
    expect(currentSlots()[0].key).toBe('tool:crop');
    expect(useWheel.getState().highlight).toBeNull();
    await drop(220, 220);
    expect(cmds()).toEqual(['quickdrop_dismiss']);
    expect(stage()).toEqual({ kind: 'idle' });
  });

  it('a rename card replaces the wheel, and its error passes through the card mapping', () => {
    onShow(show(['/p/a.png'], ['png'], IMAGE_OUTS));
    onStage({ kind: 'error', message: 'WEBVIEW_PDF: x' });
    expect(stage()).toEqual({ kind: 'error', message: 'Open this one in Plexiwander - it needs the app window to render.' });
  });
});
