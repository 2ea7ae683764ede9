import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { coverColour, dominantColour, notationFields, pageSwatches } from '../../editor/pdf/colours';
import { markSize, markStrokes, solidArrow } from '../../editor/pdf/geometry';
import { emptyHistory, extendLast, inverse, withCover, markOpOf, record, recordFill, renamed, sameWidgets, shiftOf, takeRedo, takeUndo, type History, type MarkOp } from '../../editor/pdf/history';
import { repairs } from '../../editor/pdf/writes';
import { PdfAnnotationSubtype as T, type PdfAnnotationObject } from '@embedpdf/models';
import { HIGHLIGHT_COLOURS, initialToolState, selectionRows, toolHint, toolReducer, viewerTool, type SelectedMark, type ToolAction, type ToolState } from '../../editor/pdf/tools';
import { inkBox, penWidth } from '../../editor/pdf/SignatureDialog';
import { exifOrientation, fitOnPage } from '../../editor/pdf/stamps';
import { keptPermissions } from '../../editor/pdf/unlocked';

const run = (actions: ToolAction[], from: ToolState = initialToolState) => actions.reduce(toolReducer, from);

describe('annotator tools', () => {
  it('starts in edittext with the default pen', () => {
    expect(initialToolState).toMatchObject({ tool: 'edittext', colour: '#111111', width: 2, recent: [] });
  });

  it.each<[string, ToolAction[], Partial<ToolState>]>([
    ['a highlight tool swaps a pen colour for the first highlight colour', [{ type: 'tool', tool: 'highlight' }], { tool: 'highlight', colour: HIGHLIGHT_COLOURS[0] }],
    ['the freehand highlighter does the same', [{ type: 'tool', tool: 'inkHighlighter' }], { colour: HIGHLIGHT_COLOURS[0] }],
    ['a highlight colour already chosen stays', [{ type: 'colour', colour: '#7fd2ff' }, { type: 'tool', tool: 'highlight' }], { colour: '#7FD2FF' }],
    ['other tools keep the colour', [{ type: 'colour', colour: '#E44234' }, { type: 'tool', tool: 'ink' }], { tool: 'ink', colour: '#E44234' }],
    ['leaving the highlight for a pen tool brings the pen colour back', [{ type: 'colour', colour: '#1D6FE0' }, { type: 'tool', tool: 'highlight' }, { type: 'colour', colour: '#8BE58B' }, { type: 'tool', tool: 'underline' }], { tool: 'underline', colour: '#1D6FE0' }],
    ['a highlight colour picked for a pen tool stays with the next one', [{ type: 'tool', tool: 'ink' }, { type: 'colour', colour: '#FFCD45' }, { type: 'tool', tool: 'square' }], { tool: 'square', colour: '#FFCD45' }],
    ['a pen colour picked while highlighting stays with the next tool', [{ type: 'tool', tool: 'highlight' }, { type: 'colour', colour: '#E44234' }, { type: 'tool', tool: 'highlight' }, { type: 'tool', tool: 'ink' }], { tool: 'ink', colour: '#E44234' }],
    ['Escape leaves an annotation tool for edittext', [{ type: 'tool', tool: 'square' }, { type: 'escape' }], { tool: 'edittext' }],
    ['Escape leaves redaction too', [{ type: 'tool', tool: 'redact' }, { type: 'escape' }], { tool: 'edittext' }],
    ['Escape does not leave Select', [{ type: 'tool', tool: null }, { type: 'escape' }], { tool: null }],
    ['a mark tool keeps its mark', [{ type: 'tool', tool: 'symbol', mark: 'cross' }], { tool: 'symbol', mark: 'cross' }],
  ])('%s', (_, actions, want) => {
    expect(run(actions)).toMatchObject(want);
  });

  it('keeps the four most recent colours without repeats, and a colour picked while redacting becomes the cover', () => {
    const s = run(['#111111', '#E44234', '#1D6FE0', '#E44234', '#12855B', '#E5A200'].map((colour) => ({ type: 'colour', colour }) as ToolAction));
    expect(s.recent).toEqual(['#E5A200', '#12855B', '#E44234', '#1D6FE0']);
    expect(s.coverPicked).toBeNull();
    expect(run([{ type: 'tool', tool: 'redact' }, { type: 'colour', colour: '#abcdef' }]).coverPicked).toBe('#ABCDEF');
  });

  it('sets the viewer up for each tool', () => {
    const at = (tool: ToolState['tool'], width = 2) => viewerTool({ ...initialToolState, tool, width, colour: '#E44234' });
    expect(at('inkHighlighter', 2)).toEqual({ id: 'inkHighlighter', defaults: { color: '#E44234', strokeColor: '#E44234', strokeWidth: 12 } });
    expect(at('inkHighlighter', 4)!.defaults.strokeWidth).toBe(16);
    expect(at('square')).toEqual({ id: 'square', defaults: { color: 'transparent', strokeColor: '#E44234', strokeWidth: 2 } });
    // Drawn by the annotator itself, or not the viewer's.
    for (const own of ['arrowSolid', 'symbol', 'edittext', 'formfield', 'redact', null] as const) expect(at(own)).toBeNull();
  });

  it('words the hints by state', () => {
    const o = { mark: 'dot' as const, hasSignature: false, touch: false, pending: 0 };
    expect(toolHint('symbol', o)).toBe('Click to stamp a dot. Escape when you are done.');
    expect(toolHint('edittext', { ...o, touch: true })).toBe('Tap any line of text to retype it, or empty space to add text.');
    expect(toolHint('stamp', o)).toBe('Click the page to place an image.');
    expect(toolHint('redact', { ...o, pending: 2 })).toBe('2 covered. Click one and press Delete to bring it back.');
  });

  it.each<[string, SelectedMark[], ReturnType<typeof selectionRows>]>([
    ['an ink stroke: pen colours and widths', [{ type: T.INK, strokeWidth: 2 }], { palette: 'pen', widths: true }],
    ['a text highlight: highlight colours, no widths', [{ type: T.HIGHLIGHT }], { palette: 'highlight', widths: false }],
    ['a freehand highlight: highlight colours and widths', [{ type: T.INK, intent: 'InkHighlight', strokeWidth: 12 }], { palette: 'highlight', widths: true }],
    ['a highlight with a rectangle: pen colours and widths', [{ type: T.HIGHLIGHT }, { type: T.SQUARE, strokeWidth: 2 }], { palette: 'pen', widths: true }],
    ['an underline or a placed picture: pen colours, no widths', [{ type: T.UNDERLINE }, { type: T.STAMP }], { palette: 'pen', widths: false }],
    ['a form field or a link is no mark', [{ type: T.WIDGET, strokeWidth: 1 }, { type: T.LINK }], { palette: null, widths: false }],
  ])('the rows for a selection of %s', (_, selected, want) => {
    expect(selectionRows(selected)).toEqual(want);
  });
});

describe('annotator history', () => {
  const box = (x: number, y: number, w = 50, h = 20) => ({ origin: { x, y }, size: { width: w, height: h } });
  const square = { id: 'sq', type: T.SQUARE, pageIndex: 0, rect: box(10, 10), strokeColor: '#000000' } as never;
  const mark = (ops: MarkOp[] = []) => ({ kind: 'annotation' as const, ops });

  it('adds, undoes and redoes in order, and a new change drops what could be redone', () => {
    let h: History = emptyHistory;
    h = record(h, mark());
    h = record(h, { kind: 'text', owner: 'text', data: 'op 1' });
    const fill = { kind: 'field' as const, changes: [{ page: 0, name: 'member', before: { value: '' }, after: { value: 'Ada' } }] };
    h = record(h, fill);
    const u1 = takeUndo(h)!;
    expect(u1.entry).toEqual(fill);
    const u2 = takeUndo(u1.next)!;
    expect(u2.entry).toEqual({ kind: 'text', owner: 'text', data: 'op 1' });
    const r1 = takeRedo(u2.next)!;
    expect(r1.entry).toEqual(u2.entry);
    expect(r1.next.undo).toHaveLength(2);
    expect(r1.next.redo).toHaveLength(1);
    const moved = record(r1.next, mark());
    expect(moved.redo).toEqual([]);
    expect(takeRedo(moved)).toBeNull();
    expect(takeUndo(emptyHistory)).toBeNull();
  });

  it('folds the cover colour of a new redaction into the entry that made it', () => {
    const made: MarkOp = { kind: 'create', page: 0, object: square };
    const cover: MarkOp = { kind: 'update', page: 0, id: 'sq', before: { color: 'transparent' } as never, after: { color: '#FFFFFF' } as never };
    const h = extendLast(record(emptyHistory, mark([made])), [cover], 'sq');
    expect(h.undo).toEqual([mark([made, cover])]);
    // A mark drawn before the cover came: the cover still joins the area's entry.
    const other: MarkOp = { kind: 'create', page: 0, object: { ...(square as object), id: 'ink' } as never };
    const later = extendLast(record(record(emptyHistory, mark([made])), mark([other])), [cover], 'sq');
    expect(later.undo).toEqual([mark([made, cover]), mark([other])]);
    // After a text entry there is nothing to fold into: it stands alone.
    expect(extendLast(record(emptyHistory, { kind: 'text', owner: 'text', data: 1 }), [cover]).undo).toEqual([{ kind: 'text', owner: 'text', data: 1 }, mark([cover])]);
  });

  it('gives a redaction area the cover sampled for it in every step that holds it without one', () => {
    const area = { ...(square as object), id: 'area', type: T.REDACT, color: 'transparent' } as never as PdfAnnotationObject;
    const drawn: MarkOp = { kind: 'create', page: 0, object: area };
    const picked: MarkOp = { kind: 'update', page: 0, id: 'area', before: { color: 'transparent' } as never, after: { color: '#FFFFFF' } as never };
    const moved: MarkOp = { kind: 'update', page: 0, id: 'area', before: { rect: area.rect }, after: { rect: area.rect } };
    const deleted: MarkOp = { kind: 'delete', page: 0, object: area };
    const other: MarkOp = { kind: 'create', page: 0, object: square };
    const text = { kind: 'text' as const, owner: 'text', data: 1 };
    const h: History = { undo: [mark([drawn]), mark([other]), text, mark([picked, moved])], redo: [mark([deleted])] };
    const got = withCover(h, 'area', '#FFEB96');
    const yellow = { ...(area as object), color: '#FFEB96' };
    expect(got.undo).toEqual([
      mark([{ ...drawn, object: yellow } as MarkOp]),
      mark([other]),
      text,
      // The colour picked over it stays; undoing it brings the sampled one back.
      mark([{ ...picked, before: { color: '#FFEB96' } } as MarkOp, moved]),
    ]);
    expect(got.redo).toEqual([mark([{ ...deleted, object: yellow } as MarkOp])]);
    // Entries without the area are left as they were, and an area that has its cover keeps it.
    expect(got.undo[1]).toBe(h.undo[1]);
    expect(got.undo[2]).toBe(h.undo[2]);
    expect(withCover(got, 'area', '#000000')).toEqual(got);
  });

  it('joins the fills typed into one field to one entry, while that entry is the last', () => {
    const fill = (name: string, before: string, after: string) => [{ page: 0, name, before: { value: before }, after: { value: after } }];
    const first = recordFill(record(emptyHistory, mark()), fill('member', '', 'A'), null);
    const typed = recordFill(first.history, fill('member', 'A', 'Ada'), first.entry);
    expect(typed.history.undo).toEqual([mark(), { kind: 'field', changes: fill('member', '', 'Ada') }]);
    // Another field, a fill after the field was left (no entry typed into), or a change in between: an entry of its own.
    for (const [h, changes, typing] of [
      [typed.history, fill('city', '', 'Bath'), typed.entry],
      [typed.history, fill('member', 'Ada', 'Ada L'), null],
      [record(typed.history, mark()), fill('member', 'Ada', 'Ada L'), typed.entry],
      [takeUndo(typed.history)!.next, fill('member', '', 'B'), typed.entry],
    ] as const) {
      const next = recordFill(h, changes, typing);
      expect(next.history.undo).toEqual([...h.undo, { kind: 'field', changes }]);
      expect(next.history.redo).toEqual([]);
    }
  });

  it('reads the viewer\'s events as changes, and takes them back in reverse', () => {
    const made = markOpOf({ type: 'create', pageIndex: 0, annotation: square, committed: false })!;
    const recoloured = markOpOf({ type: 'update', pageIndex: 0, annotation: square, patch: { strokeColor: '#FF0000' } as never, committed: false })!;
    const gone = markOpOf({ type: 'delete', pageIndex: 0, annotation: square, committed: false })!;
    expect(recoloured).toEqual({ kind: 'update', page: 0, id: 'sq', before: { strokeColor: '#000000' }, after: { strokeColor: '#FF0000' } });
    // Writes into the document and loading change nothing the person did.
    expect(markOpOf({ type: 'create', pageIndex: 0, annotation: square, committed: true })).toBeNull();
    expect(markOpOf({ type: 'loaded' })).toBeNull();
    expect(inverse([made, recoloured, gone])).toEqual([
      { kind: 'create', page: 0, object: square },
      { kind: 'update', page: 0, id: 'sq', before: { strokeColor: '#FF0000' }, after: { strokeColor: '#000000' } },
      { kind: 'delete', page: 0, object: square },
    ]);
  });

  it('knows the document\'s own fields by their new ids in the next document', () => {
    const widget = (id: string, pageIndex: number, name: string) => ({ id, pageIndex, field: { name } });
    // A group of two widgets on page 1, one field on page 2; the new document lacks the second of the group.
    const ids = sameWidgets([widget('a1', 0, 'choice'), widget('a2', 0, 'choice'), widget('b', 1, 'member')], [widget('n1', 0, 'choice'), widget('nb', 1, 'member'), widget('other', 1, 'choice')]);
    expect([...ids]).toEqual([
      ['a1', 'n1'],
      ['b', 'nb'],
    ]);
    const moved: MarkOp = { kind: 'update', page: 1, id: 'b', before: { rect: box(10, 10) }, after: { rect: box(10, 50) } };
    const gone: MarkOp = { kind: 'delete', page: 0, object: { ...(square as object), id: 'a1' } as never };
    const h = renamed({ undo: [mark([moved])], redo: [mark([gone, { kind: 'create', page: 0, object: square }])] }, ids);
    expect(h.undo).toEqual([mark([{ ...moved, id: 'nb' }])]);
    expect(h.redo).toEqual([mark([{ ...gone, object: { ...(square as object), id: 'n1' } as never }, { kind: 'create', page: 0, object: square }])]);
  });

  it.each([
    ['a move', box(10, 10), box(40, 70), { x: 40, y: 70 }],
    ['a resize', box(10, 10), box(10, 10, 80, 20), null],
    ['a resize from the corner', box(10, 10), box(5, 5, 55, 25), null],
    ['the same box', box(10, 10), box(10, 10), null],
  ])('%s is made again as a shift only when the box keeps its size', (_, from, to, want) => {
    expect(shiftOf({ kind: 'update', page: 0, id: 'sq', before: { rect: from }, after: { rect: to } })).toEqual(want);
  });
});

describe('annotator writes', () => {
  const obj = (id: string) => ({ id, type: T.REDACT, pageIndex: 0 }) as never;
  const a = obj('a');
  const b = obj('b');

  it.each([
    // What the viewer's bookkeeping says, what the document was last given, and what it still needs.
    ['a mark written as it shows', { a: ['synced', a] }, { a }, false, {}],
    ['a mark changed while it was being written', { a: ['synced', b] }, { a }, false, { rewrite: [b] }],
    ['a mark the document lost while it was being written back', { a: ['synced', a] }, { a: null }, false, { create: [a] }],
    ['a mark of the file never written here', { a: ['synced', a] }, {}, false, {}],
    ['a mark deleted while it was being written', { a: ['deleted', a] }, { a }, false, { remove: [a] }],
    ['a mark deleted before it was ever written', { a: ['deleted', a] }, {}, false, { forget: [a] }],
    ['a deletion still to be written', { a: ['deleted', a] }, { a }, true, {}],
  ] as const)('%s', (_, marks, last, pending, want) => {
    const byUid = Object.fromEntries(Object.entries(marks).map(([id, [commitState, object]]) => [id, { commitState, object }]));
    const got = repairs({ hasPendingChanges: pending, byUid }, new Map(Object.entries(last)));
    expect(got).toEqual({ create: [], rewrite: [], remove: [], forget: [], ...want });
  });
});

describe('annotator shapes', () => {
  it('builds the solid arrow from its weight, and refuses short drags', () => {
    // Width 2: w = 8, head 28.8, head half-width 12.96, tail 1.44, neck 4.
    const pts = solidArrow({ x: 0, y: 0 }, { x: 100, y: 0 }, 2)!;
    expect(pts).toHaveLength(7);
    const r = (p: { x: number; y: number }) => [Math.round(p.x * 100) / 100, Math.round(p.y * 100) / 100];
    expect(pts.map(r)).toEqual([
      [0, 1.44],
      [71.2, 4],
      [71.2, 12.96],
      [100, 0],
      [71.2, -12.96],
      [71.2, -4],
      [0, -1.44],
    ]);
    // A short arrow's head is at most 55 % of it.
    const short = solidArrow({ x: 0, y: 0 }, { x: 0, y: 20 }, 8)!;
    expect(short[1].y).toBeCloseTo(9);
    expect(solidArrow({ x: 0, y: 0 }, { x: 11.9, y: 0 }, 2)).toBeNull();
  });

  it('sizes the marks by the stroke width', () => {
    expect(markSize(0)).toBe(14);
    expect(markSize(4)).toBe(20);
    const [tick] = markStrokes('tick', { x: 50, y: 50 }, 4);
    expect(tick).toEqual([
      { x: 40, y: 51 },
      { x: 48, y: 58 },
      { x: 60, y: 43 },
    ]);
    expect(markStrokes('cross', { x: 0, y: 0 }, 4)).toHaveLength(2);
  });
});

/** A picture of `w` × `h` opaque pixels painted by `at`. */
function picture(w: number, h: number, at: (x: number, y: number) => [number, number, number, number?]) {
  const data = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const [r, g, b, a = 255] = at(x, y);
      data.set([r, g, b, a], (y * w + x) * 4);
    }
  return { data, width: w, height: h };
}

describe('redaction cover', () => {
  // A cream page with a dark line of text across the middle.
  const page = picture(40, 20, (x, y) => (y >= 8 && y < 11 && x % 3 !== 0 ? [20, 20, 20] : [250, 244, 228]));

  it('covers in the picked colour, else in the area\'s own page colour, else white', () => {
    const sampled = dominantColour(page, { x: 0, y: 6, width: 40, height: 8 });
    expect(sampled).toBe('#FAF4E4');
    expect(coverColour(null, sampled)).toBe('#FAF4E4');
    expect(coverColour('#123456', sampled)).toBe('#123456');
    expect(coverColour(null, null)).toBe('#FFFFFF');
    expect(dominantColour(picture(4, 4, () => [0, 0, 0, 0]))).toBeNull();
  });

  it('offers the page\'s clearly different colours, most common first', () => {
    // Near-white variants share a bin, shown as its commonest exact colour; a light grey only 3 steps from it is not clearly different.
    const p = picture(30, 10, (x, y) =>
      x < 3 ? [200, 30, 30] : y === 5 ? [20, 20, 20] : y === 7 ? [230, 230, 230] : x % 2 ? [255, 255, 255] : [250, 250, 250],
    );
    expect(pageSwatches(p)).toEqual(['#FFFFFF', '#C81E1E', '#141414']);
  });
});

describe('colour picker and signature', () => {
  it('shows the value in each notation', () => {
    expect(notationFields('#1D6FE0', 0.5, 'CSS')).toEqual([['CSS', 'rgba(29, 111, 224, 50%)']]);
    expect(notationFields('#FF0000', 1, 'HSL').map(([, v]) => v)).toEqual(['0', '100%', '50%', '100%']);
  });

  it('weighs the pen by pressure and trims a drawing to its ink plus 8 px', () => {
    expect(penWidth(0)).toBeCloseTo(2.5);
    expect(penWidth(1)).toBeCloseTo(3.4);
    const drawing = picture(100, 50, (x, y) => (x >= 30 && x < 40 && y >= 20 && y < 25 ? [0, 0, 0, 200] : [0, 0, 0, x === 0 ? 8 : 0]));
    expect(inkBox(drawing.data, 100, 50)).toEqual({ x: 22, y: 12, width: 26, height: 21 });
    expect(inkBox(picture(5, 5, () => [0, 0, 0, 0]).data, 5, 5)).toBeNull();
  });
});

describe('stamps on turned pages', () => {
  const page = { width: 595, height: 842 };
  const box = (x: number, y: number, width: number, height: number) => ({ origin: { x, y }, size: { width, height } });
  it.each([
    ['a box on the page stays', box(100, 200, 40, 160), box(100, 200, 40, 160)],
    ['one over an edge moves onto the page', box(570, -20, 40, 160), box(555, 0, 40, 160)],
    ['one larger than the page shrinks round its centre and then moves onto it', box(-300, 100, 1190, 400), box(0, 200, 595, 200)],
  ])('%s', (_, given, fitted) => {
    const got = fitOnPage(given, page);
    expect(got.origin.x).toBeCloseTo(fitted.origin.x);
    expect(got.origin.y).toBeCloseTo(fitted.origin.y);
    expect(got.size.width).toBeCloseTo(fitted.size.width);
    expect(got.size.height).toBeCloseTo(fitted.size.height);
  });
});

describe('EXIF orientation of placed photos', () => {
  /** A small JPEG tagged by exiftool (`tags` its arguments); none tags it with nothing. */
  const dir = mkdtempSync(join(tmpdir(), 'exif-orientation-'));
  const plain = join(dir, 'plain.jpg');
  execFileSync('convert', ['-size', '8x4', 'xc:#c03030', plain]);
  let n = 0;
  const photo = (...tags: string[]) => {
    if (!tags.length) return new Uint8Array(readFileSync(plain));
    const file = join(dir, `p${n++}.jpg`);
    execFileSync('exiftool', ['-q', '-n', '-o', file, ...tags, plain]);
    return new Uint8Array(readFileSync(file));
  };
  // exiftool starts a Perl each time: slow on a busy machine.
  const SLOW = 30000;
  it.each([
    ['turned a quarter, Intel order', ['-Orientation=6'], 6],
    ['turned back a quarter, Motorola order', ['-ExifByteOrder=MM', '-Orientation=8'], 8],
    ['mirrored, next to other tags', ['-Make=Phone', '-Model=Camera', '-Orientation=2'], 2],
    ['upright', ['-Orientation=1'], 1],
  ])('reads a photo %s', (_, tags, value) => {
    const bytes = photo(...tags);
    const got = exifOrientation(bytes);
    expect(got?.value).toBe(value);
    // The offset names the tag's own value, which the placing code clears before decoding.
    expect(new DataView(bytes.buffer, bytes.byteOffset).getUint16(got!.offset, got!.little)).toBe(value);
  }, SLOW);
  it('finds none in a photo without EXIF, a PNG or a header cut short', () => {
    expect(exifOrientation(photo())).toBeNull();
    expect(exifOrientation(Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a))).toBeNull();
    expect(exifOrientation(photo('-Orientation=6').slice(0, 30))).toBeNull();
  }, SLOW);
});

describe('the restrictions an encrypted PDF keeps when it is locked again', () => {
  // /P as written by qpdf; the bits of what is allowed: print 4, modify 8, copy 16, annotate 32, fill forms 256,
  // accessibility 512, assemble 1024, print in high quality 2048.
  it.each<[string, number, number, number]>([
    ['40-bit, nothing but copying', 2, -48, 16 | 512],
    ['40-bit, everything', 2, -4, 3900],
    ['40-bit, printing and notes only', 2, -28, 4 | 2048 | 32 | 256],
    ['AES-256, everything refused but accessibility', 6, -3392, 512],
    ['AES-128, fields may be filled though notes may not', 4, -3904 | 256 | 512, 256 | 512],
    ['AES-256, printing in low quality only', 6, -3392 | 4, 4 | 512],
    ['a quality bit without printing allows none', 6, -3392 | 2048, 512],
  ])('%s', (_, revision, p, kept) => {
    expect(keptPermissions(revision, p)).toBe(kept);
  });
});
