import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { expressionScores } from '../../faces/expression';
import { blurredText, faceBlurMarks, FACE_DETECTION_FAILED } from '../../editor/faceBlur';
import type { ObscureMark } from '../../editor/edit';
import { closeEyes, leveled } from './faceFixtures';

const { create } = vi.hoisted(() => ({ create: vi.fn() }));
vi.mock('@mediapipe/tasks-vision', () => ({ FaceLandmarker: { createFromOptions: create } }));

describe('expression scores from the face points', () => {
  const score = (s: Record<string, number>) => ({
    blink: Math.max(s.eyeBlinkLeft, s.eyeBlinkRight),
    smile: Math.max(s.mouthSmileLeft, s.mouthSmileRight),
    jawOpen: s.jawOpen,
  });

  it('reads a neutral face as open-eyed, unsmiling and closed-mouthed, and a broad smile as both smiling and open', () => {
    const neutral = score(expressionScores(leveled('neutral')));
    expect(neutral.blink).toBeLessThan(0.45);
    expect(neutral.smile).toBeLessThanOrEqual(0.6);
    expect(neutral.jawOpen).toBeLessThan(0.12);
    const smile = score(expressionScores(leveled('smile')));
    expect(smile.smile).toBeGreaterThan(0.6);
    expect(smile.jawOpen).toBeGreaterThanOrEqual(0.12);
    expect(smile.blink).toBeLessThan(0.45);
  });

  it('reads closed lids as a blink', () => {
    const pts = leveled('neutral');
    closeEyes(pts);
    const s = expressionScores(pts);
    expect(s.eyeBlinkLeft).toBeGreaterThan(0.45);
    expect(s.eyeBlinkRight).toBeGreaterThan(0.45);
  });

  it('scores a tilted head as it scores the same head held straight', () => {
    const straight = expressionScores(leveled('smile'));
    const [c, s] = [Math.cos(0.4), Math.sin(0.4)];
    const tilted = expressionScores(leveled('smile').map((p) => ({ x: p.x * c - p.y * s, y: p.x * s + p.y * c, z: p.z })));
    for (const k of Object.keys(straight)) expect(tilted[k]).toBeCloseTo(straight[k], 6);
  });
});

describe('blur faces', () => {
  const square = (x: number, y: number, size: number) =>
    [
      [x, y],
      [x + size, y],
      [x, y + size],
      [x + size, y + size],
    ].map(([px, py]) => ({ x: px, y: py, z: 0 }));

  it('widens each face box, moves it up by a tenth of its height and clips it to the picture', () => {
    const [inside, edge] = faceBlurMarks([square(0.4, 0.4, 0.2), square(0.9, 0.05, 0.2)], 60) as ObscureMark[];
    // 0.2 wide and high, centred on (0.5, 0.5 - 0.02): 0.26 wide, 0.29 high.
    expect(inside.kind).toBe('blur');
    expect(inside.strength).toBe(60);
    expect(inside.x).toBeCloseTo(0.37, 9);
    expect(inside.w).toBeCloseTo(0.26, 9);
    expect(inside.y).toBeCloseTo(0.48 - 0.145, 9);
    expect(inside.h).toBeCloseTo(0.29, 9);
    // Centre (1.0, 0.13): reaches past the right and top edges.
    expect(edge.x).toBeCloseTo(0.87, 9);
    expect(edge.x + edge.w).toBe(1);
    expect(edge.y).toBe(0);
    expect(edge.y + edge.h).toBeCloseTo(0.13 + 0.145, 9);
    expect(inside.id).not.toBe(edge.id);
  });

  it('says how many faces were blurred', () => {
    expect([0, 1, 3].map(blurredText)).toEqual(['No faces found. Drag the blur tool over anything else.', 'Blurred 1 face', 'Blurred 3 faces']);
    expect(FACE_DETECTION_FAILED).toBe('Face detection could not start on this device.');
  });
});

describe('the face model', () => {
  beforeEach(() => {
    vi.resetModules();
    create.mockReset();
    vi.stubGlobal('document', { createElement: () => ({}) });
  });
  afterEach(() => vi.unstubAllGlobals());

  it('loads once, is shared, and is tried again after a failed load', async () => {
    const { faceLandmarker, FACE_ASSETS } = await import('../../faces/model');
    const landmarker = { detect: vi.fn() };
    create.mockRejectedValueOnce(new Error('no WebGL')).mockResolvedValue(landmarker);
    await expect(faceLandmarker()).rejects.toThrow('no WebGL');
    const [first, second] = await Promise.all([faceLandmarker(), faceLandmarker()]);
    expect(first).toBe(landmarker);
    expect(second).toBe(landmarker);
    expect(await faceLandmarker()).toBe(landmarker);
    expect(create).toHaveBeenCalledTimes(2);
    const [files, options] = create.mock.calls[1];
    expect(files).toEqual({ wasmLoaderPath: FACE_ASSETS.loader, wasmBinaryPath: FACE_ASSETS.wasm });
    expect(options.baseOptions).toEqual({ modelAssetPath: '/fd/64184e229b.task', delegate: 'CPU' });
    expect(options).toMatchObject({ runningMode: 'IMAGE', numFaces: 24, outputFacialTransformationMatrixes: true });
  });

  it('gives each face its points, the scores from the points and the pose, most confident first', async () => {
    const { detectFaces } = await import('../../faces/model');
    const pts = leveled('neutral').map((p) => ({ x: p.x / 512, y: p.y / 600, z: p.z / 512 }));
    const detect = vi.fn(() => ({
      faceLandmarks: [pts, pts, pts],
      faceBlendshapes: [],
      facialTransformationMatrixes: [{ rows: 4, columns: 4, data: Array.from({ length: 16 }, (_, k) => k) }],
    }));
    create.mockResolvedValue({ detect });
    const faces = await detectFaces({ width: 512, height: 600 } as HTMLCanvasElement, 2);
    expect(faces).toHaveLength(2);
    expect(faces[0].points).toHaveLength(478);
    expect(faces[0].matrix?.[6]).toBe(6);
    expect(faces[1].matrix).toBeNull();
    const expected = expressionScores(leveled('neutral'));
    for (const [k, v] of Object.entries(expected)) expect(faces[0].scores[k]).toBeCloseTo(v, 6);
  });
});
