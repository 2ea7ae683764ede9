// The face landmark model, run in the page on its own WebAssembly runtime. Model and runtime are the
// application's own assets under /fd/ (laid out at build time by scripts/face-model-assets.mjs).
import type { FaceLandmarker } from '@mediapipe/tasks-vision';
import { expressionScores } from './expression';

export const FACE_ASSETS = {
  loader: '/fd/6522286aa3.js',
  wasm: '/fd/0e101a010e.wasm',
  landmarks: '/fd/64184e229b.task',
} as const;

/** The most faces any caller asks for; callers wanting fewer take the first ones. */
export const MAX_FACES = 24;

export interface FacePoint {
  x: number;
  y: number;
  z: number;
}

/** One face: 478 points (x and y as fractions of the picture, z on the scale of x), expression scores, pose. */
export interface DetectedFace {
  points: FacePoint[];
  /** Expression scores 0..1 by name ("eyeBlinkLeft", "jawOpen", "mouthSmileRight", ...). */
  scores: Record<string, number>;
  /** The head's 4 × 4 transformation, its 16 values as stored, or null. */
  matrix: number[] | null;
}

type Picture = HTMLCanvasElement | OffscreenCanvas | ImageBitmap | HTMLImageElement;

let loading: Promise<FaceLandmarker> | null = null;

/** The landmarker, loaded on first use and shared; a load that fails is forgotten so the next use tries again. */
export function faceLandmarker(): Promise<FaceLandmarker> {
  if (!loading) {
    const attempt = (async () => {
      const { FaceLandmarker } = await import('@mediapipe/tasks-vision');
      return FaceLandmarker.createFromOptions(
        { wasmLoaderPath: FACE_ASSETS.loader, wasmBinaryPath: FACE_ASSETS.wasm },
        {
          baseOptions: { modelAssetPath: FACE_ASSETS.landmarks, delegate: 'CPU' },
          runningMode: 'IMAGE',
          numFaces: MAX_FACES,
          // No blendshape model ships: the scores come from the points (expression.ts).
          outputFaceBlendshapes: false,
          outputFacialTransformationMatrixes: true,
          // The runtime passes pictures in through WebGL; WebKitGTK has none on an OffscreenCanvas.
          canvas: document.createElement('canvas'),
        },
      );
    })();
    loading = attempt;
    attempt.catch(() => {
      if (loading === attempt) loading = null;
    });
  }
  return loading;
}

function sizeOf(p: Picture): { w: number; h: number } {
  if (typeof HTMLImageElement !== 'undefined' && p instanceof HTMLImageElement) return { w: p.naturalWidth, h: p.naturalHeight };
  return { w: p.width, h: p.height };
}

/** The faces in a picture, most confident first, at most `max`. Rejects when the model cannot load or run. */
export async function detectFaces(picture: Picture, max = MAX_FACES): Promise<DetectedFace[]> {
  const landmarker = await faceLandmarker();
  const { w, h } = sizeOf(picture);
  const result = landmarker.detect(picture);
  return result.faceLandmarks.slice(0, max).map((list, k) => {
    const points = list.map((p) => ({ x: p.x, y: p.y, z: p.z }));
    const scores = expressionScores(points.map((p) => ({ x: p.x * w, y: p.y * h, z: p.z * w })));
    const m = result.facialTransformationMatrixes?.[k];
    return { points, scores, matrix: m ? Array.from(m.data) : null };
  });
}

export interface HairMask {
  width: number;
  height: number;
  /** Hair confidence 0..1 per mask pixel, row by row. */
  values: Float32Array;
}

/**
 * The hair confidence mask of a picture. No hair segmentation model ships (none is packaged), so this
 * always rejects and the measurements go without the ears.
 */
export async function segmentHair(_picture: Picture): Promise<HairMask> {
  throw new Error('no hair segmentation model is available');
}
