// Preparing a photo that was added: the face is looked for while the back end cuts the person out,
// then the photo is framed and its light estimated. Each step shows for a moment at least, so the
// person can follow them; a later photo makes an earlier one's results count for nothing.
import { useEffect, useRef, useState } from 'react';
import type { Canvas } from '../editor/render';
import { drawsNothing } from '../previews/sources';
import { headTarget, type DocumentSpec } from './document';
import { frame, shouldersCut, type Framing, type View } from './framing';
import type { PassportServices } from './host';
import { estimateLight, type Light } from './light';
import { measure, opacityReader, type FaceMeasurements } from './measure';
import { ANALYSIS_EDGE, fitWithin, LIGHT_EDGE } from './photo';
import { canvasOf, closeCutout, copyAt, pixelsOf } from './view';

export interface Photo {
  file: File;
  canvas: Canvas;
  w: number;
  h: number;
}

export const PREP = {
  face: 'Finding your face',
  cut: 'Separating you from the background',
  crop: 'Cropping and straightening',
  light: 'Balancing the light',
  rules: 'Checking the rules',
} as const;
export type PrepStep = keyof typeof PREP;

export const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));
/** The work's result, but not before `ms` have passed, so each step can be followed. */
const atLeast = <T,>(ms: number, work: Promise<T>) => Promise.all([work, wait(ms)]).then(([v]) => v);
/** The work, timed as the page's measure "passport:{stage}" (bench/passport_prepare.mjs reads them). */
const timed = <T,>(stage: string, work: () => Promise<T>): Promise<T> => {
  const start = performance.now();
  return work().finally(() => performance.measure(`passport:${stage}`, { start }));
};

async function decodeFile(file: File): Promise<ImageBitmap | null> {
  try {
    const bitmap = await createImageBitmap(file);
    if (!drawsNothing(bitmap, file.name)) return bitmap;
    bitmap.close();
  } catch {
    /* not a picture this web view reads */
  }
  return null;
}

/** The file as a photo at the size it is analysed at, or null where this web view cannot show it. */
export async function decodePhoto(file: File): Promise<Photo | null> {
  const canvas = await timed('decode', async () => {
    const bitmap = await decodeFile(file);
    if (!bitmap) return null;
    const fitted = fitWithin(bitmap, ANALYSIS_EDGE);
    bitmap.close?.();
    return fitted;
  });
  return canvas ? { file, canvas, w: canvas.width, h: canvas.height } : null;
}

/** The studio-light estimate on a small copy of the photo. */
export function studioLight(p: Photo, view: View, doc: DocumentSpec): Light | null {
  const small = fitWithin(p.canvas, LIGHT_EDGE);
  return estimateLight(pixelsOf(small), small.width / p.w, view, doc);
}

/** Whether a view of the photo shows the shoulders cut off at the cut-out's edges. */
export const shouldersTest = (d: DocumentSpec, p: Photo | null, read: ((x: number, y: number) => number) | null) => (v: View) =>
  p && read ? shouldersCut(v, p.w, p.h, d, headTarget(d).bandTop, read) : false;

/** What the preparation tells as it goes. */
export interface PrepareSteps {
  /** False once a later photo has taken over. */
  live(): boolean;
  /** The document chosen now: it may change while the photo is prepared. */
  doc(): DocumentSpec;
  at(step: PrepStep): void;
  noFace(): void;
  framed(m: FaceMeasurements, cutout: Canvas | null, framing: Framing): void;
  lit(estimate: Light | null): void;
}

/** Runs the steps after the face search; resolves true once they all ran for a photo still wanted. */
export async function preparePhoto(p: Photo, removeBackground: PassportServices['removeBackground'], on: PrepareSteps): Promise<boolean> {
  const { canvas } = p;
  // The back end cuts the photo out while the page looks for the face: the network (and, the
  // first time, its loading) takes longest, and neither needs the other.
  const cutting = removeBackground
    ? timed('cut', () => removeBackground(p.file)).then(
        (b) => b,
        () => null,
      )
    : null;
  // A cut-out no step takes any more is let go.
  const drop = () => {
    void cutting?.then((b) => b?.close?.());
    return false;
  };
  const first = await atLeast(700, timed('face', () => measure(canvas, null)).catch(() => null));
  if (!on.live()) return drop();
  if (!first) {
    on.noFace();
    return drop();
  }
  let m = first;
  let cut: Canvas | null = null;
  if (cutting) {
    on.at('cut');
    const raw = await atLeast(600, cutting);
    if (!on.live()) return drop();
    if (raw) {
      cut = copyAt(raw, p.w, p.h);
      raw.close?.();
    }
  }
  on.at('crop');
  const framed = await atLeast(
    600,
    timed('crop', async () => {
      if (cut) m = (await measure(canvas, cut).catch(() => null)) ?? m;
      const closed = cut ? canvasOf(closeCutout(pixelsOf(canvas), pixelsOf(cut), m.chin)) : null;
      const read = closed ? opacityReader(pixelsOf(closed), p.w, p.h) : null;
      const d = on.doc();
      return { closed, framing: frame(m, p.w, p.h, d, !!closed, shouldersTest(d, p, read)) };
    }),
  );
  if (!on.live()) return false;
  on.framed(m, framed.closed, framed.framing);
  on.at('light');
  const estimate = await atLeast(600, timed('light', async () => studioLight(p, framed.framing.view, on.doc())));
  if (!on.live()) return false;
  on.lit(estimate);
  on.at('rules');
  await wait(500);
  return on.live();
}

export type Step = 'choose' | 'preparing' | 'checks' | 'edit';
export interface Preparation {
  steps: PrepStep[];
  at: number;
  noFace: boolean;
}

/** Where a prepared photo's results go. */
export interface PreparedPhoto {
  start(p: Photo): void;
  framed: PrepareSteps['framed'];
  docNow(): DocumentSpec;
  setLight(l: Light): void;
}

/**
 * The tool's step and the preparation of each photo added, the one handed in from outside too (the
 * first, and each later drop on the window: a new object each time); the latest photo added wins.
 */
export function usePreparation(photo: PreparedPhoto, removeBackground: PassportServices['removeBackground'], file: File | null | undefined) {
  const [step, setStep] = useState<Step>('choose');
  const [error, setError] = useState<string | null>(null);
  const [prep, setPrep] = useState<Preparation>({ steps: [], at: 0, noFace: false });
  const seq = useRef(0);

  const prepare = async (f: File) => {
    const n = ++seq.current;
    const live = () => n === seq.current;
    const started = performance.now();
    const p = await decodePhoto(f);
    if (!live()) return;
    if (!p) {
      setError('This browser can’t open that photo. Try a JPG or PNG.');
      return;
    }
    setError(null);
    photo.start(p);
    const steps: PrepStep[] = removeBackground ? ['face', 'cut', 'crop', 'light', 'rules'] : ['face', 'crop', 'light', 'rules'];
    const at = (s: PrepStep) => setPrep({ steps, at: steps.indexOf(s), noFace: false });
    at('face');
    setStep('preparing');
    const done = await preparePhoto(p, removeBackground, {
      live,
      doc: photo.docNow,
      at,
      noFace: () => setPrep({ steps, at: 0, noFace: true }),
      framed: photo.framed,
      lit(estimate) {
        if (estimate) photo.setLight(estimate);
      },
    });
    if (!done) return;
    performance.measure('passport:prepare', { start: started });
    setStep('checks');
  };
  const prepareRef = useRef(prepare);
  prepareRef.current = prepare;
  useEffect(() => {
    if (file) void prepareRef.current(file);
  }, [file]);

  return { step, setStep, error, prep, prepare };
}
