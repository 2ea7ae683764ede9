import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  flip,
  imageEditOfEntry,
  resizeResult,
  rotateBy,
  rotatedSize,
  shownCrop,
  shownToStored,
  storedToShown,
  withMarks,
  withShownCrop,
  type ImageEdit,
  type Mark,
  type Rect,
  type SegmentMark,
} from '../../editor/edit';
import { drawsMarksOver, rendersInPage, sameFormatAsInput } from '../../editor/editOutput';
import { adjustTables, applyAdjust, pixelHex } from '../../editor/light';
import {
  arrowShape,
  dragHandle,
  handlePoints,
  hitMark,
  nextStepNumber,
  normaliseRotation,
  obscureCell,
  snapTurn,
  turnMark,
} from '../../editor/marks';
import { History } from '../../editor/history';
import { readPrefs } from '../../editor/editorChoices';
import { useEditorWindow } from '../../editor/store';
import { deferred, flush, installFakeBridge, type FakeBridge } from './fakeBridge';

const W = 100;
const H = 50;
const GEOMETRIES: ImageEdit[] = [0, 90, 180, 270].flatMap((rotate) =>
  [
    {},
    { flipH: true },
    { flipV: true },
    { flipH: true, flipV: true },
  ].map((f) => ({ rotate: rotate as 0 | 90 | 180 | 270, ...f })),
);
const label = (g: ImageEdit) => `rotate ${g.rotate ?? 0}${g.flipH ? ' flipH' : ''}${g.flipV ? ' flipV' : ''}`;

describe('crop under rotation and flips', () => {
  it('maps the corners of a 100 x 50 picture as a clockwise turn then a mirror', () => {
    // Stored top-left corner lands: 90 -> top right, 180 -> bottom right, 270 -> bottom left.
    expect(storedToShown(0, 0, W, H, { rotate: 90 })).toEqual([50, 0]);
    expect(storedToShown(0, 0, W, H, { rotate: 180 })).toEqual([100, 50]);
    expect(storedToShown(0, 0, W, H, { rotate: 270 })).toEqual([0, 100]);
    // Mirroring happens on the turned picture, whose width is 50.
    expect(storedToShown(0, 0, W, H, { rotate: 90, flipH: true })).toEqual([0, 0]);
    expect(rotatedSize(W, H, 270)).toEqual({ w: 50, h: 100 });
  });

  it.each(GEOMETRIES.map((g) => [label(g), g]))('%s: a crop drawn on screen round-trips through stored pixels', (_, g) => {
    const s = rotatedSize(W, H, g.rotate);
    const drawn: Rect = { x: 3, y: 7, w: Math.min(20, s.w - 3), h: Math.min(30, s.h - 7) };
    const edit = withShownCrop(g as ImageEdit, drawn, W, H);
    expect(edit.cropX! + edit.cropW!).toBeLessThanOrEqual(W);
    expect(edit.cropY! + edit.cropH!).toBeLessThanOrEqual(H);
    expect(shownCrop(edit, W, H)).toEqual(drawn);
    for (const [x, y] of [[0, 0], [13, 41], [W, H]]) {
      const [sx, sy] = storedToShown(x, y, W, H, g);
      expect(shownToStored(sx, sy, W, H, g)).toEqual([x, y]);
    }
  });

  it('stores a crop drawn on a quarter-turned picture in the picture’s own pixels', () => {
    // The top 20 rows of the turned picture's left 10 columns are the bottom-left of the stored one.
    const edit = withShownCrop({ rotate: 90 }, { x: 0, y: 0, w: 10, h: 20 }, W, H);
    expect(edit).toMatchObject({ cropX: 0, cropY: 40, cropW: 20, cropH: 10 });
  });

  it('drops a crop that covers the whole frame and clamps one that overhangs it', () => {
    expect(withShownCrop({ rotate: 90 }, { x: 0, y: 0, w: 50, h: 100 }, W, H)).toEqual({ rotate: 90 });
    expect(withShownCrop({}, { x: 90, y: 40, w: 30, h: 30 }, W, H)).toMatchObject({ cropX: 90, cropY: 40, cropW: 10, cropH: 10 });
  });

  it.each(GEOMETRIES.map((g) => [label(g), g]))('%s: turning the shown picture turns every point of it clockwise', (_, g) => {
    const before = rotatedSize(W, H, g.rotate);
    for (const dir of [1, -1] as const) {
      const turned = rotateBy(g, dir);
      for (const [x, y] of [[0, 0], [10, 5], [W, 20]]) {
        const [sx, sy] = storedToShown(x, y, W, H, g);
        const expected = dir === 1 ? [before.h - sy, sx] : [sy, before.w - sx];
        expect(storedToShown(x, y, W, H, turned)).toEqual(expected);
      }
    }
  });

  it('keeps the same stored crop when turning and flipping, and four turns give the edit back', () => {
    const cropped = withShownCrop({ flipH: true }, { x: 10, y: 10, w: 30, h: 20 }, W, H);
    let e = cropped;
    for (let i = 0; i < 4; i++) e = rotateBy(e, 1);
    expect(e).toEqual(cropped);
    expect(flip(flip(cropped, 'v'), 'v')).toEqual(cropped);
    expect(shownCrop(rotateBy(cropped, 1), W, H)).toMatchObject({ w: 20, h: 30 });
  });
});

describe('resize', () => {
  const base = { w: 200, h: 100 };
  it.each([
    ['no resize', undefined, null],
    ['percent 100', { percent: 100 }, null],
    ['percent 50', { percent: 50 }, { w: 100, h: 50 }],
    ['fit inside a box', { width: 100, height: 100, keepShape: true }, { w: 100, h: 50 }],
    ['stretch', { width: 30, height: 70, keepShape: false }, { w: 30, h: 70 }],
    ['same size', { width: 200, height: 100, keepShape: false }, null],
    ['clamped to eight times', { percent: 400 }, { w: 800, h: 400 }],
    ['clamped per side', { width: 5000, height: 0, keepShape: false }, { w: 1600, h: 1 }],
  ] as const)('%s', (_, choice, want) => {
    expect(resizeResult(base, choice as never)).toEqual(want);
  });
});

describe('where an edit is applied', () => {
  const rect: Mark = { id: 'r', kind: 'rect', color: '#E44234', width: 0.01, x: 0.1, y: 0.1, w: 0.2, h: 0.2 };
  it.each([
    ['crop only to png', { cropX: 1, cropY: 1, cropW: 5, cropH: 5 }, 'png', false],
    ['rotation to svg', { rotate: 90 }, 'svg', true],
    ['nothing to docx', {}, 'docx', false],
    ['marks to png', withMarks({}, [rect]), 'png', true],
    ['marks removed again', withMarks(withMarks({}, [rect]), []), 'png', false],
    ['default adjustment', { layers: { adjust: { brightness: 0, gains: [1, 1, 1] } } }, 'png', false],
    ['straightened', { layers: { straighten: 2 } }, 'jpg', true],
  ] as const)('%s', (_, edit, fmt, inPage) => {
    expect(rendersInPage(edit as ImageEdit, fmt)).toBe(inPage);
  });

  // The back end can lay marks over a picture it decodes itself only when nothing reads or replaces the picture's pixels.
  it.each([
    ['a rectangle on a photo', withMarks({ rotate: 90 }, [rect]), '/p/a.JPG', 'jpg', true],
    ['a rectangle on a screenshot saved as webp', withMarks({}, [rect]), '/p/a.png', 'webp', true],
    ['a blur reads the pixels under it', withMarks({}, [rect, { id: 'b', kind: 'blur', x: 0, y: 0, w: 0.1, h: 0.1, strength: 50 }]), '/p/a.jpg', 'jpg', false],
    ['a fill shows through a see-through png', { layers: { ...withMarks({}, [rect]).layers, fill: '#000000' } }, '/p/a.png', 'png', false],
    ['a fill under an opaque jpeg changes nothing', { layers: { ...withMarks({}, [rect]).layers, fill: '#000000' } }, '/p/a.jpg', 'jpg', true],
    ['a cut-out jpeg flattened onto its fill', { removeBg: true, layers: { ...withMarks({}, [rect]).layers, fill: '#000000' } }, '/p/a.jpg', 'jpg', false],
    ['a png flattened into a jpeg', withMarks({}, [rect]), '/p/a.png', 'jpg', false],
    ['straightened', { layers: { ...withMarks({}, [rect]).layers, straighten: 2 } }, '/p/a.jpg', 'jpg', false],
    ['a gif of many frames', withMarks({}, [rect]), '/p/a.gif', 'gif', false],
    ['read into a document', withMarks({}, [rect]), '/p/a.jpg', 'docx', false],
  ] as const)('marks drawn over by the back end: %s', (_, edit, input, fmt, over) => {
    expect(drawsMarksOver(edit as ImageEdit, input, fmt)).toBe(over);
  });

  it('treats jpg, jpeg and jfif as one format when guarding the original', () => {
    expect(sameFormatAsInput('/a/b.JPEG', 'jpg')).toBe(true);
    expect(sameFormatAsInput('/a/b.jfif', 'jpeg')).toBe(true);
    expect(sameFormatAsInput('/a/b.png', 'jpg')).toBe(false);
    expect(sameFormatAsInput('/a/noext', 'png')).toBe(false);
  });
});

describe('arrows', () => {
  it('stops a bold shaft 0.8 head lengths before the tip and caps the head at 60 % of the length', () => {
    const a = arrowShape(0, 0, 100, 0, 4);
    const h = Math.max(4 * 4.5, 12);
    expect(a.shaft).toEqual([0, 0, 100 - 0.8 * h, 0]);
    expect(a.heads).toHaveLength(1);
    expect(a.heads[0][0]).toEqual([100, 0]);
    expect(a.heads[0][1][0]).toBeCloseTo(100 - h * Math.cos(0.45));
    const short = arrowShape(0, 0, 10, 0, 4);
    expect(short.heads[0][1][0]).toBeCloseTo(10 - 6 * Math.cos(0.45));
  });

  it('gives a double arrow a head at each end and a line arrow two open strokes', () => {
    const d = arrowShape(0, 0, 0, 100, 2, 'double');
    expect(d.heads.map((t) => t[0])).toEqual([[0, 100], [0, 0]]);
    expect(d.shaft[1]).toBeGreaterThan(0);
    const l = arrowShape(0, 0, 100, 0, 2, 'line');
    expect(l.heads).toHaveLength(0);
    expect(l.lines).toHaveLength(2);
    expect(l.shaft).toEqual([0, 0, 100, 0]);
    expect(arrowShape(5, 5, 5.5, 5, 2).heads).toHaveLength(0);
  });
});

describe('hit testing', () => {
  const size = { w: 200, h: 100 };
  const box = (m: Mark): Rect => ('w' in m ? { x: m.x * size.w, y: m.y * size.h, w: m.w * size.w, h: m.h * size.h } : { x: 0, y: 0, w: 0, h: 0 });
  const rect: Mark = { id: 'rect', kind: 'rect', color: '#000000', width: 0.005, x: 0.25, y: 0.2, w: 0.5, h: 0.6 };
  const blur: Mark = { id: 'blur', kind: 'blur', x: 0.3, y: 0.3, w: 0.2, h: 0.2, strength: 60 };
  const edgeBlur: Mark = { id: 'edgeBlur', kind: 'blur', x: 0.2, y: 0.3, w: 0.2, h: 0.2, strength: 60 };
  const pen: Mark = { id: 'pen', kind: 'pen', color: '#000000', width: 0.005, points: [[0.1, 0.9], [0.9, 0.9]] };
  const turned: Mark = { id: 'turned', kind: 'rect', color: '#000000', width: 0.005, x: 0.45, y: 0, w: 0.1, h: 1, rotation: 90 };
  const hit = (marks: Mark[], x: number, y: number, insideObscure = false) => hitMark(marks, x, y, size, 6, box, insideObscure)?.id ?? null;

  it.each([
    ['rectangle outline', [rect], 50, 50, false, 'rect'],
    ['inside a rectangle', [rect], 100, 50, false, null],
    ['blur inside with Select', [rect, blur], 70, 40, true, 'blur'],
    ['blur inside with a drawing tool', [rect, blur], 70, 40, false, null],
    ['pen segment', [pen], 100, 92, false, 'pen'],
    ['far from the pen', [pen], 100, 70, false, null],
    ['topmost first: rectangle over blur', [edgeBlur, rect], 51, 40, true, 'rect'],
    ['topmost first: blur over rectangle', [rect, edgeBlur], 51, 40, true, 'edgeBlur'],
    ['inside a turned mark', [turned], 100, 50, false, null],
    ['turned mark edge, where only the turn puts it', [turned], 52, 50, false, 'turned'],
  ] as const)('%s', (_, marks, x, y, inside, want) => {
    expect(hit(marks as unknown as Mark[], x, y, inside)).toBe(want);
  });
});

describe('undo history', () => {
  it('undoes, redoes, and drops the redo branch after a new commit', () => {
    const h = new History<number>(0);
    h.commit(1);
    h.commit(2);
    expect(h.undo()).toBe(true);
    expect(h.current).toBe(1);
    expect(h.redo()).toBe(true);
    expect(h.current).toBe(2);
    h.undo();
    h.commit(5);
    expect(h.canRedo).toBe(false);
    h.undo();
    h.undo();
    expect(h.current).toBe(0);
    expect(h.undo()).toBe(false);
  });

  it('coalesces commits with the same key into one step, but not across an undo', () => {
    const h = new History<number>(0);
    h.commit(1, 'size:a');
    h.commit(2, 'size:a');
    h.commit(3, 'size:a');
    h.undo();
    expect(h.current).toBe(0);
    h.commit(4, 'size:a');
    h.commit(5, 'size:b');
    h.undo();
    expect(h.current).toBe(4);
  });
});

describe('markup details', () => {
  it('accepts only well-formed preferences and clamps the ranges', () => {
    expect(readPrefs(null)).toEqual({ color: '#E44234', highlightColor: '#FFCD45', size: 175, strength: 60, arrowHead: 'bold' });
    expect(readPrefs({ color: 'red', highlightColor: '#12ab9F', size: 9000, strength: -3, arrowHead: 'fat' })).toEqual({
      color: '#E44234',
      highlightColor: '#12ab9F',
      size: 400,
      strength: 1,
      arrowHead: 'bold',
    });
  });

  it('numbers steps after the highest and normalises rotations', () => {
    const step = (n: number): Mark => ({ id: String(n), kind: 'step', color: '#000000', size: 0.02, x: 0, y: 0, n });
    expect(nextStepNumber([])).toBe(1);
    expect(nextStepNumber([step(3), step(1)])).toBe(4);
    expect([190, -180, 540, 12.345].map(normaliseRotation)).toEqual([-170, 180, 180, 12.3]);
  });

  it('leaves blur boxes under 2 pixels alone and grows cells with strength', () => {
    expect(obscureCell('blur', 1.5, 100, 60)).toBeNull();
    expect(obscureCell('pixelate', 100, 1, 60)).toBeNull();
    expect(obscureCell('pixelate', 100, 50, 100)!).toBeGreaterThan(obscureCell('pixelate', 100, 50, 1)!);
    expect(obscureCell('pixelate', 10, 10, 1)).toBe(3);
  });

  it('light tables: default is identity, mono ignores saturation, brightness lifts mid-tones', () => {
    const [r, g, b] = adjustTables({});
    expect([r[0], g[128], b[255]]).toEqual([0, 128, 255]);
    expect(adjustTables({ brightness: 50 })[1][128]).toBeGreaterThan(128);
    const a = new Uint8ClampedArray([200, 40, 90, 255]);
    const c = new Uint8ClampedArray(a);
    applyAdjust(a, { mono: true });
    applyAdjust(c, { mono: true, saturation: 80 });
    expect(Array.from(a)).toEqual(Array.from(c));
    expect(a[0]).toBe(a[1]);
    expect(a[3]).toBe(255);
  });
});

describe('editor window state', () => {
  // One bridge for the block: the settings store keeps the id the first one handed out.
  let bridge: FakeBridge;
  beforeAll(() => {
    bridge = installFakeBridge();
  });
  beforeEach(() => {
    bridge.calls.length = 0;
    for (const cmd of ['quickdrop_take_edit', 'detect_format']) delete bridge.handlers[cmd];
    useEditorWindow.setState({ request: null, stage: { kind: 'idle' }, screenshotPath: null, generation: 0, source: null, sourceError: null });
  });

  const shot = { paths: ['/tmp/plexiwander/shots/Screenshot 1.png'], editor: 'crop', tab: null, saveDir: '/home/u/Desktop' };

  it('ignores an empty request and takes a screenshot request', async () => {
    bridge.handlers.quickdrop_take_edit = () => ({ paths: [], editor: 'crop', tab: null, saveDir: null });
    await useEditorWindow.getState().takeRequest();
    expect(useEditorWindow.getState().stage.kind).toBe('idle');
    bridge.handlers.quickdrop_take_edit = () => shot;
    bridge.handlers.detect_format = () => ({ format: 'png', size: 10 });
    await useEditorWindow.getState().takeRequest();
    const s = useEditorWindow.getState();
    expect(s.stage.kind).toBe('editing');
    expect(s.screenshotPath).toBe(shot.paths[0]);
    expect(s.generation).toBe(1);
  });

  it('deletes a screenshot closed without saving and keeps a plain file', async () => {
    bridge.handlers.quickdrop_take_edit = () => shot;
    await useEditorWindow.getState().takeRequest();
    useEditorWindow.getState().close();
    await flush();
    expect(bridge.callsOf('screenshot_discard').map((c) => c.args)).toEqual([{ path: shot.paths[0] }]);
    expect(bridge.callsOf('plugin:window|hide')).toHaveLength(1);

    bridge.handlers.quickdrop_take_edit = () => ({ ...shot, paths: ['/home/u/a.png'], saveDir: null });
    await useEditorWindow.getState().takeRequest();
    useEditorWindow.getState().close();
    await flush();
    expect(bridge.callsOf('screenshot_discard')).toHaveLength(1);
  });

  it('applies a crop beside the original without overwriting, and drops a result that comes after closing', async () => {
    const file = { paths: ['/home/u/pic.jpeg'], editor: 'crop', tab: null, saveDir: null };
    bridge.handlers.quickdrop_take_edit = () => file;
    bridge.handlers.detect_format = () => ({ format: 'jpg', size: 10 });
    bridge.handlers.convert_file = () => ({ outputPath: '/home/u/pic (1).jpeg', outputSize: 5 });
    await useEditorWindow.getState().takeRequest();
    await useEditorWindow.getState().apply({ cropX: 2, cropY: 3, cropW: 40, cropH: 30, rotate: 90 });
    const req = bridge.callsOf('convert_file')[0].args.request;
    expect(req).toMatchObject({ inputPath: '/home/u/pic.jpeg', outputFormat: 'jpg', autoOverwrite: false, cropX: 2, cropY: 3, cropW: 40, cropH: 30, rotate: 90, flipH: null });
    expect(useEditorWindow.getState().stage).toEqual({ kind: 'done', outputPath: '/home/u/pic (1).jpeg', count: 1, folder: null });

    const late = deferred<unknown>();
    bridge.handlers.convert_file = () => late.promise;
    await useEditorWindow.getState().takeRequest();
    const applying = useEditorWindow.getState().apply({ flipH: true });
    await flush();
    expect(useEditorWindow.getState().stage.kind).toBe('converting');
    useEditorWindow.getState().close();
    late.resolve({ outputPath: '/home/u/pic (2).jpeg', outputSize: 5 });
    await applying;
    expect(useEditorWindow.getState().stage.kind).toBe('idle');
  });

  it('hands a file it cannot edit here to the main window', async () => {
    bridge.handlers.quickdrop_take_edit = () => ({ paths: ['/home/u/a.mov'], editor: 'video', tab: null, saveDir: null });
    await useEditorWindow.getState().takeRequest();
    expect(useEditorWindow.getState().sourceError).toBeTruthy();
    await useEditorWindow.getState().openInApp();
    expect(bridge.callsOf('quickdrop_open_in_app').map((c) => c.args)).toEqual([{ paths: ['/home/u/a.mov'] }]);
    expect(useEditorWindow.getState().stage.kind).toBe('idle');
  });
});

describe('handles', () => {
  const size = { w: 200, h: 100 };
  const boxOf = (m: { x: number; y: number; w: number; h: number }): Rect => ({ x: m.x * 200, y: m.y * 100, w: m.w * 200, h: m.h * 100 });

  it.each([
    [37, false, 37],
    [87, false, 90],
    [-176.5, false, -180],
    [94.1, false, 94.1],
    [37, true, 30],
    [53, true, 60],
  ])('a turn to %s (Shift %s) lands on %s', (deg, shift, want) => {
    expect(snapTurn(deg, shift)).toBeCloseTo(want);
  });

  it('turns a box by its rotation but an arrow by moving its ends', () => {
    const rect: Mark = { id: 'r', kind: 'rect', color: '#000000', width: 0.01, x: 0.25, y: 0.25, w: 0.5, h: 0.5 };
    expect(turnMark(rect, boxOf(rect), size, 270)).toMatchObject({ rotation: -90, x: 0.25, w: 0.5 });
    expect('rotation' in turnMark(rect, boxOf(rect), size, 360)).toBe(false);
    const arrow: Mark = { id: 'a', kind: 'arrow', color: '#000000', width: 0.01, x1: 0.25, y1: 0.5, x2: 0.75, y2: 0.5 };
    const box = { x: 50, y: 50, w: 100, h: 0 };
    const turned = turnMark(arrow, box, size, 90) as SegmentMark;
    expect('rotation' in turned).toBe(false);
    // Pixels: (50, 50) -> (100, 0) about the centre (100, 50).
    expect([turned.x1, turned.y1, turned.x2, turned.y2].map((v) => +v.toFixed(6))).toEqual([0.5, 0, 0.5, 1]);
  });

  it('moves the grabbed corner of a rectangle but scales a text about the opposite corner', () => {
    const rect: Mark = { id: 'r', kind: 'rect', color: '#000000', width: 0.01, x: 0.25, y: 0.2, w: 0.5, h: 0.6 };
    const b = boxOf(rect);
    expect(handlePoints(rect, b, size)[2]).toEqual([150, 80]);
    // Dragging the bottom-right corner past the top-left keeps a positive box.
    const flipped = dragHandle(rect, 2, [30, 10], b, size);
    expect(flipped).toMatchObject({ x: 30 / 200, y: 10 / 100, w: 20 / 200, h: 10 / 100, width: 0.01 });

    const text: Mark = { id: 't', kind: 'text', color: '#000000', size: 0.04, x: 0.1, y: 0.1, text: 'Hi' };
    const tb = { x: 20, y: 10, w: 40, h: 20 };
    const grown = dragHandle(text, 2, [100, 50], tb, size) as Extract<Mark, { kind: 'text' }>;
    expect(grown.size).toBeCloseTo(0.08);
    expect([grown.x, grown.y]).toEqual([0.1, 0.1]);
    const tiny = dragHandle(text, 2, [20, 10], tb, size) as Extract<Mark, { kind: 'text' }>;
    expect(tiny.size).toBeCloseTo(0.04 * 0.05);
  });

  it('picker text and converter entries', () => {
    expect(pixelHex(228, 66, 52)).toBe('#E44234');
    expect(pixelHex(0, 5, 255)).toBe('#0005FF');
    expect(imageEditOfEntry({ cropX: 1, cropY: 2, cropW: 3, cropH: 4, rotate: 0, flipH: false, imageLayers: { marks: [] }, imageResize: { percent: 50 } })).toEqual({
      cropX: 1,
      cropY: 2,
      cropW: 3,
      cropH: 4,
      resize: { percent: 50 },
    });
  });
});
