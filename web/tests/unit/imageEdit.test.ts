import { describe, expect, it } from 'vitest';
import {
  compactLayers,
  DEFAULT_FRAME,
  editedSize,
  resizeResult,
  rotateBy,
  shownCrop,
  storedToShown,
  withShownCrop,
  type ImageEdit,
  type Mark,
} from '../../editor/edit';
import { frameLayout, watermarkPlacement, watermarkTiles } from '../../editor/canvasLayout';
import { autoEnhance } from '../../editor/light';
import { remapMarks } from '../../editor/marks';
import { History, HISTORY_LIMIT } from '../../editor/history';
import { aspectCrop, initialTabFor } from '../../editor/editorChoices';
import { wavePoints } from '../../editor/backdrops';
import { chooseAspect, editedTabs, editFromSnapshot, flipSnapshot, marksKeptOnTurn, resetTab, snapshotFromEdit, turnSnapshot, withCrop } from '../../editor/editorState';
import { markBox } from '../../editor/render';

const W = 100;
const H = 50;

describe('crop geometry', () => {
  // A crop of 10 %, 20 %, 30 % x 40 % of the turned and mirrored frame, in pixels of the stored picture.
  it.each([
    [0, false, false, [10, 10, 30, 20]],
    [0, true, false, [60, 10, 30, 20]],
    [0, false, true, [10, 20, 30, 20]],
    [0, true, true, [60, 20, 30, 20]],
    [90, false, false, [20, 30, 40, 15]],
    [90, true, false, [20, 5, 40, 15]],
    [90, false, true, [40, 30, 40, 15]],
    [90, true, true, [40, 5, 40, 15]],
    [180, false, false, [60, 20, 30, 20]],
    [180, true, false, [10, 20, 30, 20]],
    [180, false, true, [60, 10, 30, 20]],
    [180, true, true, [10, 10, 30, 20]],
    [270, false, false, [40, 5, 40, 15]],
    [270, true, false, [40, 30, 40, 15]],
    [270, false, true, [20, 5, 40, 15]],
    [270, true, true, [20, 30, 40, 15]],
  ] as const)('rotate %i, flipH %s, flipV %s', (rotate, flipH, flipV, [x, y, w, h]) => {
    const g: ImageEdit = { rotate: rotate || undefined, flipH: flipH || undefined, flipV: flipV || undefined };
    const fw = rotate % 180 ? H : W;
    const fh = rotate % 180 ? W : H;
    const e = withShownCrop(g, { x: 0.1 * fw, y: 0.2 * fh, w: 0.3 * fw, h: 0.4 * fh }, W, H);
    expect([e.cropX, e.cropY, e.cropW, e.cropH]).toEqual([x, y, w, h]);
  });

  it('omits a crop that rounds to the whole frame', () => {
    const e = withShownCrop({ rotate: 90 }, { x: 0.2, y: -0.3, w: 50.1, h: 100.4 }, W, H);
    expect(['cropX', 'cropY', 'cropW', 'cropH'].filter((k) => k in e)).toEqual([]);
  });

  it('keeps the same content under the crop when a cropped picture is turned', () => {
    // The crop covers the stored pixels (60..90, 10..30); turning must keep exactly those.
    let e: ImageEdit = withShownCrop({}, { x: 60, y: 10, w: 30, h: 20 }, W, H);
    for (const turn of [1, 1, -1, 1] as const) {
      e = rotateBy(e, turn);
      const c = shownCrop(e, W, H);
      const corners = [storedToShown(60, 10, W, H, e), storedToShown(90, 30, W, H, e)];
      expect(Math.min(corners[0][0], corners[1][0])).toBeCloseTo(c.x);
      expect(Math.min(corners[0][1], corners[1][1])).toBeCloseTo(c.y);
      expect([e.cropX, e.cropY, e.cropW, e.cropH]).toEqual([60, 10, 30, 20]);
    }
    expect(e.rotate).toBe(180);
  });

  it('aspect choices: Free is the whole frame, a ratio is centred at 90 % width and fits the frame', () => {
    const frame = { w: 400, h: 300 };
    expect(aspectCrop('free', frame)).toEqual({ x: 0, y: 0, w: 400, h: 300 });
    expect(aspectCrop('16:9', frame)).toEqual({ x: 20, y: (300 - 202.5) / 2, w: 360, h: 202.5 });
    // 90 % of the width would be too tall: the height fills the frame instead.
    expect(aspectCrop('square', frame)).toEqual({ x: 50, y: 0, w: 300, h: 300 });
    expect(aspectCrop('9:16', frame).h).toBe(300);
    expect(aspectCrop('custom', frame, [5, 4])).toEqual({ x: 20, y: 6, w: 360, h: 288 });
  });
});

describe('marks follow the crop', () => {
  it('moves points and boxes to the same picture content and scales sizes by the longer side', () => {
    const from = { x: 0, y: 0, w: 400, h: 300 };
    const to = { x: 100, y: 75, w: 200, h: 150 };
    const marks: Mark[] = [
      { id: 'a', kind: 'arrow', color: '#000', width: 0.01, x1: 0.5, y1: 0.5, x2: 0.75, y2: 0.25 },
      { id: 'b', kind: 'rect', color: '#000', width: 0.01, x: 0.25, y: 0.25, w: 0.25, h: 0.5 },
      { id: 'c', kind: 'step', color: '#000', size: 0.02, x: 0.5, y: 0.5, n: 1 },
      { id: 'd', kind: 'blur', x: 0.5, y: 0.5, w: 0.1, h: 0.1, strength: 60 },
    ];
    const [arrow, rect, step, blur] = remapMarks(marks, from, to) as [any, any, any, any];
    // Picture point (200, 150) is the centre of both crops.
    expect([arrow.x1, arrow.y1]).toEqual([0.5, 0.5]);
    // Picture point (300, 75) lands at the new crop's top right corner.
    expect([arrow.x2, arrow.y2]).toEqual([1, 0]);
    expect(arrow.width).toBe(0.02);
    expect([rect.x, rect.y, rect.w, rect.h]).toEqual([0, 0, 0.5, 1]);
    expect(step.size).toBe(0.04);
    expect([blur.w, blur.h]).toEqual([0.2, 0.2]);
    // Back to the first crop gives the marks back.
    const back = remapMarks(remapMarks(marks, from, to), to, from) as any[];
    expect(back[1].x).toBeCloseTo(0.25);
    expect(back[2].size).toBeCloseTo(0.02);
  });
});

describe('Auto enhance', () => {
  const picture = (w: number, h: number, pixel: (x: number, y: number) => number[]) => {
    const px = new Uint8ClampedArray(w * h * 4);
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) px.set([...pixel(x, y), 255], (y * w + x) * 4);
    return px;
  };

  it('a flat dark grey: neutral gains, the level floors, brightness at its +40 cap', () => {
    const a = autoEnhance(picture(10, 10, () => [64, 64, 64]), 10, 10);
    expect(a).toEqual({ brightness: 40, contrast: 22, saturation: 0, warmth: 0, gains: [1, 1, 1], levels: [0.15, 0.8] });
  });

  it('a warm border around a grey centre: the border sets clamped gains, the centre the brightness', () => {
    // Border band of 2 px in (200, 160, 120): gains 0.8, 1 and 1.25 (clamped from 1.33).
    const px = picture(20, 20, (x, y) => (x < 2 || y < 2 || x >= 18 || y >= 18 ? [200, 160, 120] : [130, 130, 130]));
    const a = autoEnhance(px, 20, 20, { mono: true });
    expect(a.brightness).toBe(23);
    expect(a.gains![0]).toBeCloseTo(0.98, 10);
    expect(a.gains![1]).toBe(1);
    expect(a.gains![2]).toBeCloseTo(1.025, 10);
    expect(a.levels).toEqual([0.15, 0.8]);
    expect([a.contrast, a.saturation, a.warmth, a.mono]).toEqual([22, 0, 0, true]);
  });
});

describe('undo history', () => {
  it('coalesces one key within 700 ms of the previous change, never the first state', () => {
    let now = 0;
    const h = new History<number>(0, () => now);
    h.commit(1, 'bright');
    now = 500;
    h.commit(2, 'bright');
    now = 1100;
    h.commit(3, 'bright');
    now = 1900;
    h.commit(4, 'bright');
    // Each change came within 700 ms of the one before it, up to the last.
    expect(h.length).toBe(3);
    h.undo();
    expect(h.current).toBe(3);
    h.undo();
    expect(h.current).toBe(0);
    // After an undo the key is cleared: the next drag is a new step even within 700 ms.
    h.commit(9, 'bright');
    expect(h.current).toBe(9);
    h.undo();
    expect(h.current).toBe(0);
    // Joined steps (a new text and its words) stay one step however slowly they come.
    h.commit(5, 'type:a', true);
    now += 5000;
    h.commit(6, 'type:a', true);
    h.undo();
    expect(h.current).toBe(0);
  });

  it('keeps the latest 200 states', () => {
    const h = new History<number>(0);
    for (let i = 1; i <= 250; i++) h.commit(i);
    expect(h.length).toBe(HISTORY_LIMIT);
    let steps = 0;
    while (h.undo()) steps++;
    expect(steps).toBe(199);
    expect(h.current).toBe(51);
  });
});

describe('frame and watermark', () => {
  it('the output size counts the padding on each side, and a resize works against it', () => {
    const edit: ImageEdit = { cropX: 0, cropY: 0, cropW: 300, cropH: 200, layers: { frame: DEFAULT_FRAME } };
    // 8 % of the longer side (300) is 24 px on every side.
    expect(editedSize(edit, 400, 300)).toEqual({ w: 348, h: 248 });
    expect(editedSize({ rotate: 90, layers: { frame: { ...DEFAULT_FRAME, padding: 0.25 } } }, 400, 300)).toEqual({ w: 500, h: 600 });
    expect(resizeResult(editedSize(edit, 400, 300), { percent: 50 })).toEqual({ w: 174, h: 124 });
  });

  it('a shadow needs padding, and the corner radius stays within half a side', () => {
    expect(frameLayout(200, 100, { ...DEFAULT_FRAME, padding: 0 }).shadow).toBeNull();
    const l = frameLayout(200, 100, { padding: 0.1, background: 'none', radius: 0.1, shadow: 1 });
    expect(l).toMatchObject({ padding: 20, radius: 20, width: 240, height: 140 });
    expect(l.shadow).toEqual({ color: 'rgba(0, 0, 0, 0.5)', blur: 10, offsetY: 3 });
    expect(frameLayout(200, 20, { padding: 0, background: 'none', radius: 0.1, shadow: 0 }).radius).toBe(10);
  });

  it('a blank watermark is dropped; places sit 3 % in from the edges', () => {
    expect(compactLayers({ watermark: { text: '   ', position: 'br', opacity: 0.6, size: 0.035, color: '#fff' } })).toBeUndefined();
    expect(watermarkPlacement('br', 1000, 500)).toEqual({ x: 970, y: 470, align: 'right', baseline: 'bottom' });
    expect(watermarkPlacement('tl', 1000, 500)).toEqual({ x: 30, y: 30, align: 'left', baseline: 'top' });
    expect(watermarkPlacement('mc', 1000, 500)).toEqual({ x: 500, y: 250, align: 'center', baseline: 'middle' });
  });

  it.each([
    [2000, 100],
    [100, 2000],
  ])('a tiled watermark reaches every corner of a %i x %i picture', (w, h) => {
    const size = 20;
    const textWidth = 120;
    const a = (-30 * Math.PI) / 180;
    // Each corner, turned into the watermark's frame, lies inside the tiled area.
    const tiles = watermarkTiles(w, h, size, textWidth);
    const xs = tiles.map((t) => t[0]);
    const ys = tiles.map((t) => t[1]);
    for (const [cx, cy] of [[-w / 2, -h / 2], [w / 2, -h / 2], [-w / 2, h / 2], [w / 2, h / 2]]) {
      const x = cx * Math.cos(-a) - cy * Math.sin(-a);
      const y = cx * Math.sin(-a) + cy * Math.cos(-a);
      expect(x).toBeGreaterThan(Math.min(...xs));
      expect(x).toBeLessThan(Math.max(...xs) + textWidth);
      expect(y).toBeGreaterThan(Math.min(...ys) - size);
      expect(y).toBeLessThan(Math.max(...ys) + size);
    }
  });

  it('wave tops run across the whole width around their level', () => {
    const pts = wavePoints(0.5, 0.06, 0.4, 480, 100);
    expect(pts).toHaveLength(49);
    expect(pts[0][0]).toBe(0);
    expect(pts[48][0]).toBe(480);
    expect(pts[0][1]).toBeCloseTo((0.5 + 0.06 * Math.sin(0.4) + 0.021 * Math.sin(0.8)) * 100);
    for (const [, y] of pts) expect(Math.abs(y - 50)).toBeLessThanOrEqual(0.06 * 1.35 * 100 + 1e-9);
  });
});

describe('initial tab', () => {
  it.each([
    ['crop', 'crop', null, false],
    ['circle', 'crop', null, true],
    ['resize', 'crop', null, false],
    ['frame', 'background', null, false],
    ['adjust', 'adjust', null, false],
    ['background', 'background', null, false],
    ['blur', 'markup', 'blur', false],
    ['watermark', 'markup', 'watermark', false],
    [null, 'markup', null, false],
  ])('"%s" opens %s', (tool, tab, markupTool, circle) => {
    expect(initialTabFor(tool)).toEqual({ tab, markupTool, circle });
  });
});

describe('editor working state', () => {
  const size = { w: 400, h: 300 };

  it('Square then a right turn keeps the crop on the same stored pixels and the aspect; Free falls back', () => {
    let s = chooseAspect(snapshotFromEdit({}, size), 'square', size);
    const squared = editFromSnapshot(s, size);
    expect([squared.cropX, squared.cropY, squared.cropW, squared.cropH]).toEqual([50, 0, 300, 300]);
    s = turnSnapshot(s, 1, size);
    const turned = editFromSnapshot(s, size);
    expect(turned).toMatchObject({ rotate: 90, cropX: 50, cropY: 0, cropW: 300, cropH: 300 });
    expect(s.aspect).toBe('square');
    expect(turnSnapshot(chooseAspect(s, '16:9', size), 1, size).aspect).toBe('free');
  });

  it('flipping mirrors the crop rectangle; the stored crop stays', () => {
    const s = withCrop(snapshotFromEdit({}, size), { x: 10, y: 20, w: 30, h: 40 }, size);
    const f = flipSnapshot(s, 'h');
    expect(f.crop).toEqual({ x: 60, y: 20, w: 30, h: 40 });
    const a = editFromSnapshot(s, size);
    const b = editFromSnapshot(f, size);
    expect([b.cropX, b.cropY, b.cropW, b.cropH]).toEqual([a.cropX, a.cropY, a.cropW, a.cropH]);
    expect(b.flipH).toBe(true);
  });

  it('Reset clears one tab only, and a whole-frame crop is not recorded', () => {
    let s = chooseAspect(snapshotFromEdit({}, size), 'circle', size);
    s = { ...s, adjust: { brightness: 30 }, frame: DEFAULT_FRAME };
    const r = resetTab(s, 'adjust', size);
    expect(r.adjust).toEqual({});
    expect(editedTabs(r, size)).toEqual({ crop: true, adjust: false, markup: false, background: true });
    const plain = editFromSnapshot(resetTab(resetTab(r, 'crop', size), 'background', size), size);
    expect(plain).toEqual({});
  });
});

describe('marks when the picture turns', () => {
  const landscape = { w: 800, h: 600 };
  const portrait = { w: 600, h: 800 };
  const px = (m: Mark, size = portrait) => markBox(m, size.w, size.h);
  const marks: Mark[] = [
    { id: 'r', kind: 'rect', color: '#E44234', width: 0.008, x: 600 / 800, y: 400 / 600, w: 100 / 800, h: 100 / 600 },
    { id: 'a', kind: 'arrow', color: '#E44234', width: 0.008, x1: 100 / 800, y1: 100 / 600, x2: 300 / 800, y2: 100 / 600 },
    { id: 't', kind: 'text', color: '#111111', size: 0.04, x: 500 / 800, y: 20 / 600, text: 'Eingang' },
    { id: 'p', kind: 'pen', color: '#111111', width: 0.008, points: [[0.1, 0.5], [0.2, 0.6]] },
  ];

  it('keeps every mark at its shape and size in pixels, where it was, inside the picture', () => {
    const kept = marksKeptOnTurn(marks, landscape, portrait);
    const [rect, arrow, text, pen] = kept;
    const r = px(rect);
    expect([r.w, r.h].map(Math.round)).toEqual([100, 100]);
    expect((r.x + r.w / 2) / portrait.w).toBeCloseTo(650 / 800, 6);
    expect((r.y + r.h / 2) / portrait.h).toBeCloseTo(450 / 600, 6);
    // The arrow stays level and 200 px long.
    const a = arrow as unknown as { x1: number; y1: number; x2: number; y2: number };
    expect((a.x2 - a.x1) * portrait.w).toBeCloseTo(200, 6);
    expect((a.y2 - a.y1) * portrait.h).toBeCloseTo(0, 6);
    // The text near the right edge of the wide picture is moved in to stay whole on the narrow one.
    const before = markBox(marks[2], landscape.w, landscape.h);
    const t = px(text);
    expect(t.w).toBeCloseTo(before.w, 6);
    expect(t.x + t.w).toBeLessThanOrEqual(portrait.w + 1e-6);
    expect(t.x).toBeGreaterThanOrEqual(0);
    const p0 = markBox(marks[3], landscape.w, landscape.h);
    const p1 = px(pen);
    expect([p1.w, p1.h]).toEqual([expect.closeTo(p0.w, 6), expect.closeTo(p0.h, 6)]);
  });

  it('turning right and back leaves the marks as they were', () => {
    const size = { w: 800, h: 600 };
    let s = snapshotFromEdit({ layers: { marks } }, size, false);
    s = turnSnapshot(turnSnapshot(s, 1, size), -1, size);
    for (const [m, back] of marks.map((m, i) => [m, s.marks[i]] as const)) {
      const b0 = markBox(m, 800, 600);
      const b1 = markBox(back, 800, 600);
      for (const k of ['x', 'y', 'w', 'h'] as const) expect(b1[k]).toBeCloseTo(b0[k], 6);
    }
  });
});
