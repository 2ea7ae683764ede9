import { afterEach, describe, expect, it } from 'vitest';
import { stageEditedBytes } from '../../converter/documentEditing';
import { saveDocumentEdit } from '../../editor/document/saveInWindow';
import { pdfQualityPreset } from '../../editor/document/pdfSteps';
import { useConversion } from '../../converter/store';
import {
  changeMetadata,
  changeSplit,
  cleanRecord,
  clickSelect,
  deleteEntries,
  documentKindOf,
  duplicateEntry,
  entriesOf,
  gridColumns,
  gridRecord,
  moveEntry,
  NO_SELECTION,
  pageCountText,
  rotateSelected,
  splitText,
  tileDpi,
  type PageEntry,
} from '../../editor/document/pages';
import { installFakeBridge } from './fakeBridge';

const ids = (entries: PageEntry[]) => entries.map((e) => e.id);
const pages = (entries: PageEntry[]) => entries.map((e) => e.sourcePage);

describe('page entries', () => {
  it.each([
    ['the page list, repeats counted per page', [3, 1, 3, 2], [], 5, ['p3-0', 'p1-0', 'p3-1', 'p2-0']],
    ['an empty list is every page, then one entry per recorded duplicate', [], [2, 2], 3, ['p1-0', 'p2-0', 'p3-0', 'p2-dup0', 'p2-dup1']],
    ['no list and no pages', undefined, undefined, 0, []],
  ])('%s', (_name, order, dups, count, want) => {
    expect(ids(entriesOf(order, dups, count))).toEqual(want);
  });
});

describe('selecting tiles', () => {
  const entries = entriesOf([], [], 6);
  const sel = (...n: number[]) => new Set(n.map((i) => `p${i}-0`));

  it('a click selects only that tile, Ctrl toggles, Shift adds the run from the last clicked tile', () => {
    let s = clickSelect(NO_SELECTION, entries, 'p2-0', {});
    s = clickSelect(s, entries, 'p5-0', {});
    expect(s.ids).toEqual(sel(5));
    s = clickSelect(s, entries, 'p1-0', { toggle: true });
    expect(s.ids).toEqual(sel(1, 5));
    // The range runs from the last click (page 1) and keeps what was selected.
    s = clickSelect(s, entries, 'p3-0', { shift: true });
    expect(s.ids).toEqual(sel(1, 2, 3, 5));
    s = clickSelect(s, entries, 'p5-0', { toggle: true });
    expect(s.ids).toEqual(sel(1, 2, 3));
    // Backwards from the last click (page 5, toggled off) to page 4.
    expect(clickSelect(s, entries, 'p4-0', { shift: true }).ids).toEqual(sel(1, 2, 3, 4, 5));
  });

  it('Shift with nothing clicked before selects just that tile', () => {
    expect(clickSelect(NO_SELECTION, entries, 'p4-0', { shift: true }).ids).toEqual(sel(4));
  });
});

describe('editing the page model', () => {
  const five = () => ({ entries: entriesOf([], [], 5), duplicatedPages: [] as number[] });

  it.each([
    ['forward: the others shift back', 'p1-0', 'p3-0', [2, 3, 1, 4, 5]],
    ['backward: the others shift on', 'p5-0', 'p2-0', [1, 5, 2, 3, 4]],
    ['onto itself: nothing', 'p2-0', 'p2-0', [1, 2, 3, 4, 5]],
    ['outside the grid: nothing', 'p2-0', null, [1, 2, 3, 4, 5]],
  ])('dragging %s', (_name, from, to, want) => {
    expect(pages(moveEntry(five().entries, from, to))).toEqual(want);
  });

  it('a page and its duplicate selected and turned right once turn that page by 180, and every copy shows it', () => {
    const state = duplicateEntry(five(), 'p2-0', 1000);
    expect(ids(state.entries)).toEqual(['p1-0', 'p2-0', 'p2-dup1000', 'p3-0', 'p4-0', 'p5-0']);
    const turned = rotateSelected({}, state.entries, new Set(['p2-0', 'p2-dup1000']), 90);
    expect(turned).toEqual({ '2': 180 });
    expect(rotateSelected({ '1': 0 }, state.entries, new Set(['p1-0']), -90)).toEqual({ '1': 270 });
    expect(rotateSelected({ '4': 270 }, state.entries, new Set(['p4-0']), 90)).toEqual({ '4': 0 });
    expect(gridRecord(state, turned, undefined)).toEqual({ pageOrder: [1, 2, 2, 3, 4, 5], rotations: { '2': 180 }, deletedPages: undefined, duplicatedPages: [2] });
  });

  it('two duplicates in the same millisecond keep distinct ids', () => {
    const once = duplicateEntry(five(), 'p3-0', 7);
    const twice = duplicateEntry(once, 'p3-0', 7);
    expect(new Set(ids(twice.entries)).size).toBe(7);
    expect(twice.duplicatedPages).toEqual([3, 3]);
  });

  it('deleting takes the entries out of the list; deleting every tile is the whole document again', () => {
    const dup = duplicateEntry(five(), 'p4-0', 1);
    const less = deleteEntries(dup, new Set(['p1-0', 'p4-dup1']));
    expect(gridRecord(less, {}, [9])).toEqual({ pageOrder: [2, 3, 4, 5], rotations: {}, deletedPages: [9], duplicatedPages: [] });
    const none = deleteEntries(dup, new Set(ids(dup.entries)));
    const record = cleanRecord(gridRecord(none, {}, undefined));
    expect(record).toEqual({});
    expect(ids(entriesOf(record.pageOrder, record.duplicatedPages, 5))).toEqual(['p1-0', 'p2-0', 'p3-0', 'p4-0', 'p5-0']);
  });
});

describe('the record from each tab', () => {
  it.each([
    ['a new Start above End raises End', { start: 2, end: 4 }, 'start', '6', { start: 6, end: 6 }],
    ['a new End below Start lowers Start', { start: 5, end: 8 }, 'end', '3', { start: 3, end: 3 }],
    ['Start is clamped to the page count', { start: 1, end: 12 }, 'start', '40', { start: 12, end: 12 }],
    ['End is clamped to at least 1', { start: 1, end: 12 }, 'end', '-3', { start: 1, end: 1 }],
    ['an unreadable entry counts as 1', { start: 4, end: 9 }, 'start', '', { start: 1, end: 9 }],
  ] as const)('split: %s', (_name, range, field, value, want) => {
    expect(changeSplit(range, field, value, 12)).toEqual(want);
  });

  it('split text counts the inclusive range', () => {
    expect(splitText({ start: 1, end: 12 }, 12)).toBe('12 of 12 pages');
    expect(splitText({ start: 3, end: 5 }, 12)).toBe('3 of 12 pages');
  });

  it('compress: the slider maps to a preset at the edges', () => {
    expect([55, 56, 70, 71, 85, 86].map(pdfQualityPreset)).toEqual(['screen', 'ebook', 'ebook', 'printer', 'printer', 'prepress']);
  });

  it('metadata: clearing a field removes it, and an emptied record leaves the edit', () => {
    let m = changeMetadata(undefined, 'title', 'Annual report');
    m = changeMetadata(m, 'author', 'Ines');
    m = changeMetadata(m, 'author', '');
    expect(m).toEqual({ title: 'Annual report' });
    expect(cleanRecord({ metadata: changeMetadata(m, 'title', ''), imageQuality: 55 })).toEqual({ imageQuality: 55 });
  });

  it('the record drops absent members, empty lists and empty records, and keeps a rotation of 0', () => {
    expect(cleanRecord({ pageOrder: [], rotations: { '1': 0 }, duplicatedPages: [], metadata: {}, splitRange: undefined, theme: 'mono', keepImages: false })).toEqual({
      rotations: { '1': 0 },
      theme: 'mono',
      keepImages: false,
    });
  });
});

describe('the grid layout', () => {
  it.each([
    [0, 1],
    [171, 1],
    [332, 2],
    [343, 2],
    [860, 5],
  ])('%i px hold %i columns', (width, columns) => {
    expect(gridColumns(width)).toBe(columns);
  });

  it('tile pictures ask for just enough resolution, between 48 and 300 dpi', () => {
    expect([1, 2, 3, 20].map(tileDpi)).toEqual([48, 48, 54, 300]);
  });

  it('the toolbar counts pages and the selection', () => {
    expect([pageCountText(1, 0), pageCountText(12, 3)]).toEqual(['1 page', '12 pages · 3 selected']);
  });

  it.each([
    ['report.PDF', 'pdf', 'pdf'],
    ['letter.docx', 'docx', 'docx'],
    ['notes.md', 'text', 'text'],
    ['captions.srt', 'text', null],
    ['sheet.xlsx', null, null],
  ])('%s opens as %s (single view), %s (batch)', (name, single, batch) => {
    expect([documentKindOf(name, 'single'), documentKindOf(name, 'batch')]).toEqual([single, batch]);
  });
});

describe('the single view stages edited bytes', () => {
  afterEach(() => useConversion.getState().clearFiles());

  const setUp = (pack: () => unknown) => {
    const bridge = installFakeBridge();
    bridge.handlers['plugin:path|resolve_directory'] = () => '/tmp';
    bridge.handlers['plugin:path|join'] = ({ paths }: { paths: string[] }) => paths.join('/');
    bridge.handlers['plugin:fs|mkdir'] = () => null;
    bridge.handlers['plugin:fs|write_file'] = () => null;
    bridge.handlers.remember_pdf_password = () => null;
    bridge.handlers.pack_pdf = pack;
    return bridge;
  };

  const packs = (): number => 3;
  const cannotPack = (): number => {
    throw 'conversion failed: qpdf failed';
  };
  it.each<[string, string, { password?: string } | undefined, () => number, number, string[]]>([
    ['a PDF is packed and its packed size kept', 'report.pdf', {}, packs, 3, ['plugin:fs|write_file', 'pack_pdf']],
    ['a locked PDF opens with its password before it is packed', 'report.pdf', { password: 'pw' }, packs, 3, ['plugin:fs|write_file', 'remember_pdf_password', 'pack_pdf']],
    ['a PDF that cannot be packed stays as written', 'report.pdf', {}, cannotPack, 4, ['plugin:fs|write_file', 'pack_pdf']],
    ['a text is written as it is', 'notes.txt', undefined, packs, 4, ['plugin:fs|write_file']],
  ])('%s; it lies under the file’s own name in a new folder, which becomes the input, the output staying where the file came from', async (_, name, pdf, pack, size, order) => {
    const bridge = setUp(pack);
    useConversion.getState().addFile({ name, path: `/home/u/Docs/${name}`, size: 10, format: name.split('.')[1] });
    const path = await stageEditedBytes(useConversion.getState().files[0], new Uint8Array([37, 80, 68, 70]), pdf);
    expect(path).toMatch(new RegExp(`^/tmp/plexiwander-edit-\\d+/${name.replace('.', '\\.')}$`));
    expect(decodeURIComponent(bridge.callsOf('plugin:fs|write_file')[0].headers.path)).toBe(path);
    expect(bridge.calls.filter((c) => ['plugin:fs|write_file', 'remember_pdf_password', 'pack_pdf'].includes(c.cmd)).map((c) => c.cmd)).toEqual(order);
    for (const cmd of ['remember_pdf_password', 'pack_pdf']) for (const c of bridge.callsOf(cmd)) expect(Object.values(c.args)).toContain(path);
    expect(useConversion.getState().files[0]).toMatchObject({ path, size, sourceDir: '/home/u/Docs' });
  });
});

describe('the editor window saves a PDF edit beside the original', () => {
  const setUp = () => {
    const bridge = installFakeBridge();
    bridge.handlers['plugin:path|resolve_directory'] = () => '/tmp/';
    for (const cmd of ['plugin:fs|mkdir', 'plugin:fs|write_file', 'plugin:fs|remove', 'pdf_reorder_pages', 'begin_webview_write']) bridge.handlers[cmd] = () => null;
    bridge.handlers['plugin:fs|read_file'] = () => [37, 80, 68, 70, 45];
    bridge.handlers.finish_webview_write = () => '/home/u/report 2.pdf';
    bridge.handlers.pack_pdf = () => 1;
    return bridge;
  };
  const saveCalls = (bridge: ReturnType<typeof setUp>) => bridge.calls.filter((c) => ['finish_webview_write', 'pack_pdf'].includes(c.cmd)).map((c) => [c.cmd, c.cmd === 'pack_pdf' ? c.args.path : null]);

  it('edited bytes with page edits: the bytes are written first and the page steps run on them', async () => {
    const bridge = setUp();
    const out = await saveDocumentEdit('/home/u/report.pdf', { pageOrder: [2, 1] }, new Uint8Array([1, 2]));
    expect(out).toBe('/home/u/report 2.pdf');
    const annotated = decodeURIComponent(bridge.callsOf('plugin:fs|write_file')[0].headers.path);
    expect(annotated).toMatch(/^\/tmp\/plexiwander\/annotated-\d+\/report\.pdf$/);
    expect(bridge.callsOf('pdf_reorder_pages')[0].args).toMatchObject({ inputPath: annotated, pageList: [2, 1] });
    expect(bridge.callsOf('begin_webview_write')[0].args).toEqual({ inputPath: '/home/u/report.pdf', outputFormat: 'pdf', autoOverwrite: false });
    expect(saveCalls(bridge)).toEqual([['finish_webview_write', null], ['pack_pdf', '/home/u/report 2.pdf']]);
  });

  it('edited bytes alone are written as they are; nothing edited saves nothing', async () => {
    const bridge = setUp();
    expect(await saveDocumentEdit('/home/u/report.pdf', { metadata: { title: '' } }, null)).toBeNull();
    expect(bridge.calls.filter((c) => !c.cmd.startsWith('plugin:'))).toEqual([]);
    await saveDocumentEdit('/home/u/report.pdf', {}, new Uint8Array([9]));
    expect(bridge.callsOf('pdf_reorder_pages')).toHaveLength(0);
    expect(Array.from(bridge.callsOf('finish_webview_write')[0].args.bytes)).toEqual([9]);
    expect(saveCalls(bridge)).toEqual([['finish_webview_write', null], ['pack_pdf', '/home/u/report 2.pdf']]);
  });

  it('a saved PDF that cannot be packed is still saved', async () => {
    const bridge = setUp();
    bridge.handlers.pack_pdf = () => {
      throw 'conversion failed: qpdf failed';
    };
    expect(await saveDocumentEdit('/home/u/report.pdf', {}, new Uint8Array([9]))).toBe('/home/u/report 2.pdf');
  });
});
