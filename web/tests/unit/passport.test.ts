import { describe, expect, it } from 'vitest';
import type { DetectedFace, HairMask } from '../../faces/model';
import { checks } from '../../passport/checks';
import { headTarget, outputPixels, type DocumentSpec } from '../../passport/document';
import { covers, frame, headSizes, shouldersCut, straightening, toPhoto, viewFor, type View } from '../../passport/framing';
import { measure, measureFace, type FaceMeasurements, type Pixels } from '../../passport/measure';
import { ANALYSIS_EDGE, fittedSize, LIGHT_EDGE } from '../../passport/photo';
import { closeEyes, placed, type Placement } from './faceFixtures';

const doc = (id: string, label: string, widthMm: number, heightMm: number, headMm: [number, number], extra: Partial<DocumentSpec> = {}): DocumentSpec => ({
  id,
  label,
  widthMm,
  heightMm,
  headMm,
  backgrounds: [{ name: 'White', hex: '#ffffff' }],
  bgEditBanned: false,
  ...extra,
});
const SCHENGEN = doc('schengen-visa', 'Schengen visa', 35, 45, [32, 36], { bgEditBanned: true });
const US = doc('us-passport', 'US passport', 50.8, 50.8, [25, 35], { px: [600, 600], smileOk: true });
const CHINA = doc('china-visa', 'Chinese visa', 33, 48, [28, 33], { topMm: [3, 5], px: [420, 560], earsVisible: true });
const INDIA = doc('india-passport', 'Indian passport (abroad)', 35, 45, [36, 38.2], { px: [630, 810] });

const PHOTO = { photoW: 1200, photoH: 1600 };
const CENTRED: Placement = { ...PHOTO, head: 620, cx: 600, crown: 420 };

// A photo: a plain wall, and over the face an even, finely textured oval (sharp, evenly lit).
type Paint = (x: number, y: number, inFace: boolean) => [number, number, number] | null;
function photoOf(face: DetectedFace, w = PHOTO.photoW, h = PHOTO.photoH, paint?: Paint): Pixels {
  const p = (i: number) => ({ x: face.points[i].x * w, y: face.points[i].y * h });
  const [l, r, top, chin] = [p(234).x, p(454).x, p(10).y, p(152).y];
  const [cx, cy, rx, ry] = [(l + r) / 2, (top + chin) / 2, ((r - l) / 2) * 1.1, ((chin - top) / 2) * 1.15];
  const cell = Math.max(2, Math.round((chin - top) / 40));
  // Written channel by channel: an array per pixel made each 2-megapixel photo take seconds on a busy machine.
  const data = new Uint8ClampedArray(w * h * 4);
  for (let y = 0, k = 0; y < h; y++)
    for (let x = 0; x < w; x++, k += 4) {
      const inFace = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1;
      const rgb = paint?.(x, y, inFace);
      if (rgb) (data[k] = rgb[0]), (data[k + 1] = rgb[1]), (data[k + 2] = rgb[2]);
      else data[k] = data[k + 1] = data[k + 2] = inFace ? ((Math.floor(x / cell) + Math.floor(y / cell)) % 2 ? 150 : 215) : 205;
      data[k + 3] = 255;
    }
  return { width: w, height: h, data };
}

// The centred, neutral face and its plain photo, made once for the file: the tests only read them.
const centred = placed('neutral', CENTRED);
const centredPhoto = photoOf(centred);

/** The cut-out of a person: an opaque head from `crown` down and a body from `shoulder`, between two columns. */
function cutoutOf(w: number, h: number, shape: { cx: number; headHalf: number; crown: number; shoulder: number; left: number; right: number }): Pixels {
  const data = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const solid = (y >= shape.crown && Math.abs(x - shape.cx) <= shape.headHalf) || (y >= shape.shoulder && x >= shape.left && x <= shape.right);
      data[(y * w + x) * 4 + 3] = solid ? 255 : 0;
    }
  return { width: w, height: h, data };
}

/** Measures, frames as the passport tool does without a cut-out, and checks. */
function judge(face: DetectedFace, document: DocumentSpec, opts: { photo?: Pixels; faces?: number; hair?: HairMask; rotation?: number; w?: number; h?: number } = {}) {
  const [w, h] = [opts.w ?? PHOTO.photoW, opts.h ?? PHOTO.photoH];
  const m = measureFace(face, opts.faces ?? 1, opts.photo ?? photoOf(face, w, h), null, opts.hair ?? null);
  const framing = frame(m, w, h, document, false, () => false);
  const rotation = opts.rotation ?? framing.view.rot;
  const view = { ...framing.view, rot: rotation };
  return { m, framing, list: checks(m, document, rotation, covers(view, w, h, document)) };
}
const failed = (list: { id: string; ok: boolean; hint: string }[]) => list.filter((c) => !c.ok).map((c) => [c.id, c.hint]);

describe('passport photo checks', () => {
  it('passes a centred, level, neutral face in a sharp photo on a plain wall', () => {
    const { list, m } = judge(centred, SCHENGEN, { photo: centredPhoto });
    expect(failed(list)).toEqual([]);
    expect(list.map((c) => c.id)).toEqual(['face', 'shoulders', 'one', 'front', 'neutral', 'eyes', 'mouth', 'redeye', 'light', 'wall', 'res', 'level']);
    expect(list.find((c) => c.id === 'level')!.label).toBe('Head straight');
    expect(m.chin - m.crown).toBeCloseTo(620, 0);
    expect(m.cx).toBeCloseTo(600, 0);
  });

  // Paints over the made-up photo, given the face: flash-red irises, a dark cheek, a striped wall, no texture.
  const iris = (face: DetectedFace, i: number) => ({ x: face.points[i].x * PHOTO.photoW, y: face.points[i].y * PHOTO.photoH });
  const paints: Record<string, (face: DetectedFace) => Paint> = {
    'flash-red eyes': (face) => {
      const irises = [iris(face, 468), iris(face, 473)];
      return (x, y) => (irises.some((c) => Math.hypot(x - c.x, y - c.y) < 12) ? [200, 30, 30] : null);
    },
    'a shadow over one cheek': () => (x, _y, inFace) => (inFace && x < 560 ? [60, 60, 60] : null),
    'a patterned wall': () => (x, y, inFace) => (!inFace && y < 190 ? (Math.floor(x / 8) % 2 ? [40, 40, 40] : [240, 240, 240]) : null),
    'a soft, textureless face': () => (_x, _y, inFace) => (inFace ? [190, 170, 160] : null),
  };
  const SHOULDERS = 'The photo was taken too close: it ends at your shoulders, so it cannot fill the frame at the right head size. Retake it from about 1.5 m away with your shoulders in the shot.';
  const cases: [string, Partial<Placement> & { fixture?: 'neutral' | 'smile' }, Parameters<typeof judge>[2], string, string][] = [
    ['a head tilted by 6° left unstraightened', { tilt: 6 }, { rotation: 0 }, 'level', 'Your head is tilted 6°. Level it with the Straighten slider, or retake it.'],
    ['closed eyes', { edit: closeEyes }, {}, 'eyes', 'Your eyes look closed. Retake it with them open.'],
    ['a broad smile', { fixture: 'smile' }, {}, 'neutral', 'Schengen visa photos need a neutral face. Relax your mouth, no smile.'],
    ['a face off to the side of the photo', { cx: 290 }, {}, 'shoulders', SHOULDERS],
    ['a head too large for the photo', { head: 1400, crown: 120 }, {}, 'shoulders', SHOULDERS],
    ['a head too small to print', { head: 300, crown: 500 }, {}, 'res', 'The photo is small. Take it closer or use the full-size original.'],
    ['a soft, textureless face', {}, {}, 'res', 'The photo is blurry. Hold the phone still, in good light, and use the original file, not a screenshot.'],
    ['two people', {}, { faces: 2 }, 'one', 'Someone else is in the shot. Crop them out or retake it alone.'],
    ['flash-red eyes', {}, {}, 'redeye', 'Red eye from the flash. Retake it without the flash.'],
    ['a shadow over one cheek', {}, {}, 'light', 'One side of your face is in shadow. Turn to face the window, or add a lamp on the darker side.'],
    ['a patterned wall', {}, {}, 'wall', 'The background is busy. Use a plain wall, or pick a background below.'],
  ];

  it.each(cases)('fails %s, and nothing else, with its text', (name, where, opts, id, hint) => {
    const face = placed(where.fixture ?? 'neutral', { ...CENTRED, ...where });
    const paint = paints[name]?.(face);
    const judged = judge(face, SCHENGEN, { ...opts, ...(paint ? { photo: photoOf(face, PHOTO.photoW, PHOTO.photoH, paint) } : {}) });
    const extra = where.fixture === 'smile' ? [['mouth', 'Your mouth is open. Retake it with a neutral expression.']] : [];
    expect(failed(judged.list)).toEqual([[id, hint], ...extra].sort((a, b) => order(judged.list, a[0]) - order(judged.list, b[0])));
  });
  const order = (list: { id: string }[], id: string) => list.findIndex((c) => c.id === id);

  it('straightens a head tilted by 6° and names the straightening', () => {
    const { framing, list } = judge(placed('neutral', { ...CENTRED, tilt: 6 }), SCHENGEN);
    expect(framing.view.rot).toBeCloseTo(-6, 6);
    const level = list.find((c) => c.id === 'level')!;
    expect(level).toMatchObject({ label: 'Head straightened by 6°', ok: true });
  });

  it('asks about the turn before the pitch when a face is not square to the camera', () => {
    const turned = placed('neutral', { ...CENTRED, edit: (p) => (p[1] = { ...p[1], x: p[1].x + 0.3 * (p[454].x - p[234].x) }) });
    expect(failed(judge(turned, SCHENGEN).list)).toEqual([['front', 'Your head is turned to one side. Face the lens straight on, nose pointing at the camera.']]);
    const tipped = placed('neutral', CENTRED);
    const a = (25 * Math.PI) / 180;
    tipped.matrix = [1, 0, 0, 0, 0, Math.cos(a), Math.sin(a), 0, 0, -Math.sin(a), Math.cos(a), 0, 0, 0, -40, 1];
    expect(failed(judge(tipped, SCHENGEN, { photo: centredPhoto }).list)).toEqual([['front', 'Your chin is tipped up or down. Hold the camera at eye level and look straight ahead.']]);
  });

  it('leaves out the expression check where a smile is allowed, and shows the ears check only where ears must show', () => {
    const smile = placed('smile', { photoW: 1200, photoH: 1200, head: 560, cx: 600, crown: 300 });
    const us = judge(smile, US, { w: 1200, h: 1200 }).list;
    expect(us.some((c) => c.id === 'neutral')).toBe(false);
    expect(failed(us).map(([id]) => id)).toEqual(['mouth']);

    const face = centred;
    const m = measureFace(face, 1, centredPhoto, null, null);
    const hairOn = (side: 'left' | 'right'): HairMask => {
      const [l, r] = [face.points[234].x * 1200, face.points[454].x * 1200];
      const values = new Float32Array(300 * 400).map((_, k) => {
        const x = (k % 300) * 4;
        return (side === 'left' ? x < l : x > r) ? 0.9 : 0.1;
      });
      return { width: 300, height: 400, values };
    };
    const left = measureFace(face, 1, centredPhoto, null, hairOn('left'));
    expect(left.earHair![0]).toBe(1);
    expect(left.earHair![1]).toBe(0);
    const ears = (x: FaceMeasurements, d: DocumentSpec) => checks(x, d, 0, true).find((c) => c.id === 'ears');
    expect(ears(left, CHINA)).toEqual({ id: 'ears', label: 'Both ears visible', ok: false, hint: 'Chinese visa photos must show both ears. Tuck your hair behind your ears and retake it.' });
    expect(ears(left, SCHENGEN)).toBeUndefined();
    // No hair model, no ear measurement: the rule is named, never passed, and not counted as failed.
    expect(ears(m, CHINA)).toMatchObject({ id: 'ears', ok: false, unmeasured: true, hint: expect.stringContaining('Not measured here.') });
    expect(ears(m, SCHENGEN)).toBeUndefined();
  });
});

describe('a background the tool put in', () => {
  it('counts as a plain wall once the person is cut out and a colour fills it', () => {
    const { m } = judge(centred, SCHENGEN, { photo: centredPhoto });
    const busy = { ...m, wallSpread: 60 };
    const wall = (plain: boolean) => checks(busy, SCHENGEN, 0, true, plain).find((c) => c.id === 'wall')!.ok;
    expect([wall(false), wall(true)]).toEqual([false, true]);
  });
});

describe('measuring with a cut-out', () => {
  it('takes the crown from the cut-out (hair included) and the squareness from the shoulders', () => {
    const face = centred;
    const chin = face.points[152].y * 1600;
    const plain = measureFace(face, 1, centredPhoto, null, null);
    expect(plain.shoulders).toBeUndefined();
    // The body below the chin reaches 200 px further right than left of the face's centre.
    const cut = cutoutOf(1200, 1600, { cx: 600, headHalf: 200, crown: 300, shoulder: chin + 20, left: 200, right: 1100 });
    const m = measureFace(face, 1, centredPhoto, cut, null);
    expect(m.crown).toBe(300);
    expect(m.shoulders!.imbalance).toBeCloseTo(Math.abs(m.cx - 200 - (1100 - m.cx)) / 900, 6);
    const judged = checks(m, SCHENGEN, 0, true).find((c) => c.id === 'square')!;
    expect(judged).toEqual({ id: 'square', label: 'Shoulders square to the camera', ok: false, hint: 'Your body is angled, as in a selfie. Stand facing the camera with both shoulders level.' });
    // A cut-out kept at half the size reads the same.
    const half = cutoutOf(600, 800, { cx: 300, headHalf: 100, crown: 150, shoulder: (chin + 20) / 2, left: 100, right: 550 });
    expect(measureFace(face, 1, centredPhoto, half, null).crown).toBe(300);
  });

  it('takes hair for part of the head but not a hat that rises above it', () => {
    // The face alone puts the crown at 420 and the chin 620 below it.
    const chin = centred.points[152].y * 1600;
    const crownWith = (top: number) => measureFace(centred, 1, centredPhoto, cutoutOf(1200, 1600, { cx: 600, headHalf: 200, crown: top, shoulder: chin + 20, left: 200, right: 1000 }), null).crown;
    const tops = { curls: 420 - 0.17 * 620, bigHair: 420 - 0.28 * 620, brimmedHat: 420 - 0.47 * 620, tallHat: 20 };
    const crowns = Object.fromEntries(Object.entries(tops).map(([k, top]) => [k, Math.round(crownWith(Math.round(top)))]));
    expect(crowns).toEqual({ curls: 315, bigHair: 246, brimmedHat: 420, tallHat: 420 });
  });

  it('gives no face, and no crash, when the model cannot load or finds nothing', async () => {
    const canvas = { width: 4, height: 4, getContext: () => null } as unknown as HTMLCanvasElement;
    const hair = async () => {
      throw new Error('no hair model');
    };
    expect(await measure(canvas, null, { detect: async () => Promise.reject(new Error('no WebGL')), segmentHair: hair })).toBeNull();
    expect(await measure(canvas, null, { detect: async () => [], segmentHair: hair })).toBeNull();
  });
});

describe('framing', () => {
  it('tries head sizes from the middle of the range outwards in half millimetres', () => {
    expect(headSizes(SCHENGEN)).toEqual([34, 34.5, 33.5, 35, 33, 35.5, 32.5, 36, 32]);
    expect(headSizes(INDIA)).toEqual([37.1, 37.6, 36.6, 38.1, 36.1]);
    expect([0.5, -0.99, 6, -20, 20].map(straightening)).toEqual([0, 0, -6, 15, -15]);
  });

  it.each([SCHENGEN, US, CHINA, INDIA])('frames a centred face at a head size within the range of $label, crown on its line', (d) => {
    const m = measureFace(centred, 1, centredPhoto, null, null);
    const { view, filled } = frame(m, 1200, 1600, d, false, () => false);
    expect(filled).toBe(false);
    const headMm = view.zoom * (m.chin - m.crown);
    expect(headMm).toBeGreaterThanOrEqual(d.headMm[0] - 1e-9);
    expect(headMm).toBeLessThanOrEqual(d.headMm[1] + 1e-9);
    expect(headMm).toBeCloseTo(headTarget(d).head, 6);
    // The crown row shows at the target crown line.
    const [, y] = toPhoto(view, 0, headTarget(d).crown - d.heightMm / 2);
    expect(y).toBeCloseTo(m.crown, 6);
    expect(covers(view, 1200, 1600, d)).toBe(true);
  });

  it('fills a photo cropped at the shoulders when a cut-out allows, else takes the largest head unturned', () => {
    // The photo ends just below the chin: no head size lets it cover the whole frame.
    // A photo too narrow for the frame at any allowed head size, reaching below it.
    const [w, h] = [560, 1100];
    const face = placed('neutral', { photoW: w, photoH: h, head: 620, cx: 280, crown: 180 });
    const m = measureFace(face, 1, photoOf(face, w, h), null, null);
    const withFill = frame(m, w, h, SCHENGEN, true, () => false);
    expect(withFill).toEqual({ view: viewFor(m, SCHENGEN, 34, 0), filled: true });
    expect(covers(withFill.view, w, h, SCHENGEN)).toBe(false);
    expect(covers(withFill.view, w, h, SCHENGEN, true)).toBe(true);
    const without = frame(m, w, h, SCHENGEN, false, () => false);
    expect(without).toEqual({ view: viewFor(m, SCHENGEN, 35.75, 0), filled: false });
    // Cut shoulders rule out every fill.
    expect(frame(m, w, h, SCHENGEN, true, () => true)).toEqual({ view: viewFor(m, SCHENGEN, 35.75, 0), filled: true });
  });

  it('finds shoulders cut where the person runs off the photo beside the frame', () => {
    const view: View = { x: 300, y: 400, zoom: 35 / 500, rot: 0 }; // the frame is 500 px wide, the photo 600
    const band = headTarget(SCHENGEN).bandTop;
    const body = (left: number, right: number) => {
      const cut = cutoutOf(600, 800, { cx: 300, headHalf: 0, crown: 800, shoulder: 500, left, right });
      return (x: number, y: number) => cut.data[(Math.floor(y) * 600 + Math.floor(x)) * 4 + 3];
    };
    // Inside the photo nothing is looked at; the frame reaches past the photo only when zoomed out.
    expect(shouldersCut(view, 600, 800, SCHENGEN, band, body(0, 599))).toBe(false);
    const wide: View = { ...view, zoom: 35 / 800 };
    expect(shouldersCut(wide, 600, 800, SCHENGEN, band, body(0, 599))).toBe(true);
    expect(shouldersCut(wide, 600, 800, SCHENGEN, band, body(50, 550))).toBe(false);
  });

  it('maps frame points through the turn and zoom, and covers with half a pixel to spare', () => {
    const view: View = { x: 100, y: 200, zoom: 0.5, rot: 90 };
    const [x, y] = toPhoto(view, 10, 0);
    expect(x).toBeCloseTo(100, 9);
    expect(y).toBeCloseTo(180, 9);
    const exact: View = { x: 350, y: 450, zoom: 0.05, rot: 0 }; // the frame spans the 700 × 900 photo exactly
    expect(covers(exact, 700, 900, SCHENGEN)).toBe(true);
    expect(covers({ ...exact, x: 350.4 }, 700, 900, SCHENGEN)).toBe(true);
    expect(covers({ ...exact, x: 350.6 }, 700, 900, SCHENGEN)).toBe(false);
    expect(outputPixels(SCHENGEN)).toEqual([413, 531]);
  });
});

describe('photo sizes', () => {
  it.each([
    [4032, 3024, ANALYSIS_EDGE, [2400, 1800]],
    [3000, 4500, ANALYSIS_EDGE, [1600, 2400]],
    [1200, 800, ANALYSIS_EDGE, [1200, 800]],
    [2400, 1800, LIGHT_EDGE, [320, 240]],
    [90, 4000, LIGHT_EDGE, [7, 320]],
  ])('fits %i × %i within %i pixels, keeping its shape and never enlarging it', (w, h, edge, want) => {
    expect(fittedSize(w, h, edge)).toEqual(want);
  });
});
