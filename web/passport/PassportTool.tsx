// The passport photo tool: pick a document, add a photo, and get it framed, lit, checked and sized
// to the document, as a file, a print sheet or a print. Everything runs in the page; the host only
// cuts out, saves and prints.
import clsx from 'clsx';
import { Check, CircleAlert, Loader2, X } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { formatNumber, formatTurn } from '../common/numbers';
import { context2d, encodeImage, makeCanvas, type Canvas } from '../editor/render';
import { drawsNothing } from '../previews/sources';
import { checks as checkList, type Check as CheckResult } from './checks';
import { headTarget, outputPixels, type BackgroundColour, type DocumentSpec } from './document';
import { BACKGROUND_CHOICES, documentById, documentPhrase, paperById, PAPERS, sizeText, START_DOCUMENT, startPaper, type Paper } from './documents';
import { DocumentPicker } from './DocumentPicker';
import { EditFrame, FinishedPhoto, zoomRange, type Drawn } from './Frame';
import { covers, frame, shouldersCut, type Framing, type View } from './framing';
import type { PassportServices } from './host';
import { printDensity, sizedJpeg, withDensity } from './jpeg';
import { estimateLight, isNeutral, NEUTRAL_LIGHT, type Light } from './light';
import { measure, opacityReader, type FaceMeasurements } from './measure';
import { ANALYSIS_EDGE, fitWithin, LIGHT_EDGE } from './photo';
import { DPI, drawSheet, sheetLayout, sheetPdf } from './sheet';
import { basicView, canvasOf, closeCutout, copyAt, lit, pixelsOf, renderView } from './view';
import './passport.css';

export interface PassportExample {
  before: string;
  cutout: string;
  crown: number;
  chin: number;
  cx: number;
}

export const APP_EXAMPLE: PassportExample = {
  before: '/passport-example-before.jpg',
  cutout: '/passport-example-cutout.png',
  crown: 250.5,
  chin: 587.5,
  cx: 301,
};

export interface PassportToolProps extends PassportServices {
  initialDocument?: string;
  example?: PassportExample;
  /** A photo to start with, and later photos dropped on the window (a new object each time). */
  file?: File | null;
  onClose: () => void;
  layout?: 'fill' | 'window';
}

type Step = 'choose' | 'preparing' | 'checks' | 'edit';
type Busy = 'photo' | 'sheet' | 'print' | 'bg' | null;

interface Photo {
  file: File;
  canvas: Canvas;
  w: number;
  h: number;
}

/** The photo and the cut-out with a light correction, and what they were made from. */
interface LitPictures {
  photo: Canvas;
  cutout: Canvas | null;
  light: Light;
  of: Photo;
  cut: Canvas | null;
}
const lightUp = (p: Photo, c: Canvas | null, l: Light): LitPictures => ({ photo: lit(p.canvas, l), cutout: c ? lit(c, l) : null, light: l, of: p, cut: c });

const PREP = {
  face: 'Finding your face',
  cut: 'Separating you from the background',
  crop: 'Cropping and straightening',
  light: 'Balancing the light',
  rules: 'Checking the rules',
} as const;
type PrepStep = keyof typeof PREP;

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));
/** The work's result, but not before `ms` have passed, so each step can be followed. */
const atLeast = <T,>(ms: number, work: Promise<T>) => Promise.all([work, wait(ms)]).then(([v]) => v);
/** The work, timed as the page's measure "passport:{stage}" (bench/passport_prepare.mjs reads them). */
const timed = <T,>(stage: string, work: () => Promise<T>): Promise<T> => {
  const start = performance.now();
  return work().finally(() => performance.measure(`passport:${stage}`, { start }));
};
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const lower = (c: BackgroundColour) => c.name.toLowerCase();

/** Layout sizes from the body's measured size and the document's proportion. */
export function layoutSizes(body: { w: number; h: number } | null, doc: DocumentSpec) {
  if (!body) return { frame: 280, finished: 240, example: 150, sheetH: 260, sheetW: 230 };
  const { w, h } = body;
  const r = doc.heightMm / doc.widthMm;
  const frameW = clamp(Math.min((h - 175) / r, w - 584), 150, 480);
  const sheetH = clamp(h - 300, 120, 260);
  return {
    frame: Math.round(frameW),
    finished: Math.round(clamp(Math.min((h - 150) / r, w - 798), 150, 400)),
    example: Math.round(clamp(Math.min((h - 200) / r, ((w - 32) / 2 - 170) / 2), 110, 190)),
    sheetH: Math.round(sheetH),
    sheetW: Math.round(Math.max(150, Math.min(1.25 * sheetH, w - 354 - frameW))),
  };
}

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

function useLoadedPicture(url: string | undefined): HTMLImageElement | null {
  const [img, setImg] = useState<HTMLImageElement | null>(null);
  useEffect(() => {
    if (!url) return;
    let live = true;
    const i = new Image();
    i.onload = () => live && setImg(i);
    i.src = url;
    return () => {
      live = false;
    };
  }, [url]);
  return img;
}

function Spinning() {
  return <Loader2 className="pw-passport__spin" size={14} aria-hidden />;
}

export function PassportTool(props: PassportToolProps) {
  const { removeBackground, onSave, onPrint, choosePhoto, onClose, example = APP_EXAMPLE } = props;
  const [step, setStep] = useState<Step>('choose');
  const [docId, setDocId] = useState(props.initialDocument ?? START_DOCUMENT);
  const doc = documentById(docId);
  const [photo, setPhoto] = useState<Photo | null>(null);
  const [cutout, setCutout] = useState<Canvas | null>(null);
  const [measured, setMeasured] = useState<FaceMeasurements | null>(null);
  const [view, setView] = useState<View>({ x: 0, y: 0, zoom: 1, rot: 0 });
  const [background, setBackground] = useState<BackgroundColour | null>(null);
  const [originalChosen, setOriginalChosen] = useState(false);
  const [autoFilled, setAutoFilled] = useState(false);
  const [light, setLight] = useState<Light>(NEUTRAL_LIGHT);
  const [paper, setPaper] = useState<Paper['id']>(() => startPaper(navigator.language || 'en'));
  const [busy, setBusy] = useState<Busy>(null);
  const [error, setError] = useState<string | null>(null);
  const [bgError, setBgError] = useState<string | null>(null);
  const [prep, setPrep] = useState<{ steps: PrepStep[]; at: number; noFace: boolean }>({ steps: [], at: 0, noFace: false });
  const [tab, setTab] = useState<'background' | 'light'>('background');
  const seq = useRef(0);
  const fileInput = useRef<HTMLInputElement>(null);

  // The body's size drives the layout.
  const bodyRef = useRef<HTMLDivElement>(null);
  const [body, setBody] = useState<{ w: number; h: number } | null>(null);
  useLayoutEffect(() => {
    const el = bodyRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(([e]) => setBody({ w: e.contentRect.width, h: e.contentRect.height }));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const sizes = layoutSizes(body, doc);

  // ---- the light correction, 60 ms after the last change, on copies of the photo and the cut-out
  const [litPictures, setLitPictures] = useState<LitPictures | null>(null);
  useEffect(() => {
    if (!photo || isNeutral(light)) {
      setLitPictures(null);
      return;
    }
    const t = setTimeout(() => setLitPictures(lightUp(photo, cutout, light)), 60);
    return () => clearTimeout(t);
  }, [photo, cutout, light]);

  const fillHex = (background ?? doc.backgrounds[0]).hex;
  const pictureOf = (l: LitPictures | null): CanvasImageSource | null =>
    photo ? (background && cutout ? (l?.cutout ?? cutout) : (l?.photo ?? photo.canvas)) : null;
  // The screen may show the light a moment late; what is saved or printed has the light set now.
  const pictureNow = () => {
    if (!photo || isNeutral(light)) return pictureOf(null);
    const current = litPictures && litPictures.light === light && litPictures.of === photo && litPictures.cut === cutout;
    return pictureOf(current ? litPictures : lightUp(photo, cutout, light));
  };
  const picture = pictureOf(litPictures);
  const drawn: Drawn = useMemo(() => ({ picture, view, background: fillHex }), [picture, view, fillHex]);

  const opacity = useMemo(() => (photo && cutout ? opacityReader(pixelsOf(cutout), photo.w, photo.h) : null), [photo, cutout]);
  const cutTest = useCallback(
    (d: DocumentSpec, p: Photo | null, read: typeof opacity) => (v: View) => (p && read ? shouldersCut(v, p.w, p.h, d, headTarget(d).bandTop, read) : false),
    [],
  );
  const full = photo ? covers(view, photo.w, photo.h, doc, !!background && !!cutout) : false;
  // The wall behind the person is the tool's own colour once it has cut them out and filled it.
  const plainBackground = !!background && !!cutout;
  const list: CheckResult[] = useMemo(() => (measured ? checkList(measured, doc, view.rot, full, plainBackground) : []), [measured, doc, view.rot, full, plainBackground]);
  const failed = list.filter((c) => !c.ok && !c.unmeasured);
  const judged = list.filter((c) => !c.unmeasured);
  const shouldersAreCut = photo && cutout ? cutTest(doc, photo, opacity)(view) : false;
  /** The framing without fill, when it covers the frame. */
  const unfilled: Framing | null = useMemo(() => {
    if (!photo || !measured) return null;
    const f = frame(measured, photo.w, photo.h, doc, false, () => false);
    return covers(f.view, photo.w, photo.h, doc) ? f : null;
  }, [photo, measured, doc]);

  // ---- adding a photo and preparing it
  const docIdRef = useRef(docId);
  docIdRef.current = docId;
  const prepare = useCallback(
    async (file: File) => {
      const n = ++seq.current;
      const started = performance.now();
      const canvas = await timed('decode', async () => {
        const bitmap = await decodeFile(file);
        if (!bitmap) return null;
        const fitted = fitWithin(bitmap, ANALYSIS_EDGE);
        bitmap.close?.();
        return fitted;
      });
      if (n !== seq.current) return;
      if (!canvas) {
        setError('This browser can’t open that photo. Try a JPG or PNG.');
        return;
      }
      const p: Photo = { file, canvas, w: canvas.width, h: canvas.height };
      const d = documentById(docIdRef.current);
      setError(null);
      setBgError(null);
      setPhoto(p);
      setCutout(null);
      setMeasured(null);
      setBackground(null);
      setOriginalChosen(false);
      setAutoFilled(false);
      setLight(NEUTRAL_LIGHT);
      setView(basicView(d, p.w, p.h));
      const steps: PrepStep[] = removeBackground ? ['face', 'cut', 'crop', 'light', 'rules'] : ['face', 'crop', 'light', 'rules'];
      const at = (s: PrepStep) => setPrep({ steps, at: steps.indexOf(s), noFace: false });
      at('face');
      setStep('preparing');

      // The back end cuts the photo out while the page looks for the face: the network (and, the
      // first time, its loading) takes longest, and neither needs the other.
      const cutting = removeBackground
        ? timed('cut', () => removeBackground(file)).then(
            (b) => b,
            () => null,
          )
        : null;
      const drop = () => void cutting?.then((b) => b?.close?.());
      const first = await atLeast(700, timed('face', () => measure(canvas, null)).catch(() => null));
      if (n !== seq.current) return drop();
      if (!first) {
        setPrep({ steps, at: 0, noFace: true });
        return drop();
      }
      let m = first;
      let cut: Canvas | null = null;
      if (cutting) {
        at('cut');
        const raw = await atLeast(600, cutting);
        if (n !== seq.current) return drop();
        if (raw) {
          cut = copyAt(raw, p.w, p.h);
          raw.close?.();
        }
      }
      at('crop');
      const framed = await atLeast(
        600,
        timed('crop', async () => {
          if (cut) m = (await measure(canvas, cut).catch(() => null)) ?? m;
          const closed = cut ? canvasOf(closeCutout(pixelsOf(canvas), pixelsOf(cut), m.chin)) : null;
          const read = closed ? opacityReader(pixelsOf(closed), p.w, p.h) : null;
          const d2 = documentById(docIdRef.current);
          return { closed, framing: frame(m, p.w, p.h, d2, !!closed, cutTest(d2, p, read)) };
        }),
      );
      if (n !== seq.current) return;
      setMeasured(m);
      setCutout(framed.closed);
      setView(framed.framing.view);
      if (framed.framing.filled) {
        setBackground(documentById(docIdRef.current).backgrounds[0]);
        setAutoFilled(true);
      }
      at('light');
      const estimate = await atLeast(600, timed('light', async () => studioLight(p, framed.framing.view, documentById(docIdRef.current))));
      if (n !== seq.current) return;
      if (estimate) setLight(estimate);
      at('rules');
      await wait(500);
      if (n !== seq.current) return;
      performance.measure('passport:prepare', { start: started });
      setStep('checks');
    },
    [removeBackground, cutTest],
  );
  const prepareRef = useRef(prepare);
  prepareRef.current = prepare;

  const pickPhoto = async () => {
    if (!choosePhoto) {
      fileInput.current?.click();
      return;
    }
    const file = await choosePhoto().catch(() => null);
    if (file) void prepare(file);
  };

  // A photo handed in from outside (the first one, and each later drop on the window).
  useEffect(() => {
    if (props.file) void prepareRef.current(props.file);
  }, [props.file]);

  // ---- entering the edit step fills the edges when the photo alone cannot fill the frame
  const enterEdit = () => {
    if (photo && !background && cutout && !originalChosen && !covers(view, photo.w, photo.h, doc)) {
      setBackground(doc.backgrounds[0]);
      setAutoFilled(true);
    }
    setStep('edit');
  };

  const lineUpByHand = () => {
    if (photo) setView(basicView(doc, photo.w, photo.h));
    setStep('edit');
  };

  const changeDocument = (id: string) => {
    setDocId(id);
    const d = documentById(id);
    if (!photo) return;
    if (!measured) {
      setView(basicView(d, photo.w, photo.h));
      return;
    }
    const f = frame(measured, photo.w, photo.h, d, !!cutout, cutTest(d, photo, opacity));
    setView(f.view);
    if (f.filled && !background) {
      setBackground(d.backgrounds[0]);
      setAutoFilled(true);
    }
  };

  const chooseOriginal = () => {
    setBackground(null);
    setAutoFilled(false);
    setOriginalChosen(true);
    setBgError(null);
    if (unfilled) setView(unfilled.view);
  };

  const chooseColour = async (c: BackgroundColour) => {
    setBgError(null);
    setAutoFilled(false);
    if (cutout || !photo || !removeBackground) {
      setBackground(c);
      return;
    }
    const p = photo;
    setBusy('bg');
    try {
      const raw = await removeBackground(p.file);
      const cut = copyAt(raw, p.w, p.h);
      raw.close?.();
      if (photoRef.current !== p) return;
      setCutout(canvasOf(closeCutout(pixelsOf(p.canvas), pixelsOf(cut), measured?.chin ?? p.h)));
      setBackground(c);
    } catch {
      setBgError('Couldn’t remove the background from this photo.');
    } finally {
      setBusy(null);
    }
  };
  const photoRef = useRef(photo);
  photoRef.current = photo;

  // ---- outputs
  const [pw, ph] = outputPixels(doc);
  const layout = useMemo(() => sheetLayout(doc, paperById(paper)), [doc, paper]);
  const paperInfo = paperById(paper);

  const run = async (kind: Exclude<Busy, null | 'bg'>, work: () => Promise<void>) => {
    if (busy) return;
    setBusy(kind);
    try {
      await work();
    } catch {
      /* a failed save or print only ends the busy state */
    } finally {
      setBusy(null);
    }
  };
  const jpegBlob = (bytes: Uint8Array) => new Blob([bytes as BlobPart], { type: 'image/jpeg' });
  const renderSheet = () => {
    const now = pictureNow();
    if (!now) throw new Error('no photo');
    const tile = renderView(now, view, doc, layout.tileW, layout.tileH, fillHex);
    const sheet = makeCanvas(layout.width, layout.height);
    drawSheet(context2d(sheet), layout, tile);
    return sheet;
  };
  const savePhoto = () =>
    run('photo', async () => {
      const now = pictureNow();
      if (!now) return;
      const c = renderView(now, view, doc, pw, ph, fillHex);
      // The density counts towards the file-size limit.
      const density = printDensity([pw, ph], [doc.widthMm, doc.heightMm]);
      const { bytes } = await sizedJpeg(async (q) => withDensity(await encodeImage(c, 'image/jpeg', q), density), doc.kb);
      await onSave(jpegBlob(bytes), `${doc.id}-photo-${pw}x${ph}.jpg`);
    });
  const sheetAsPdf = async () => new Blob([(await sheetPdf(await encodeImage(renderSheet(), 'image/jpeg', 0.95), layout, paperInfo)) as BlobPart], { type: 'application/pdf' });
  const saveSheet = () =>
    run('sheet', async () => {
      if (paper === '4x6') await onSave(jpegBlob(withDensity(await encodeImage(renderSheet(), 'image/jpeg', 0.95), [DPI, DPI])), `${doc.id}-4x6-print.jpg`);
      else await onSave(await sheetAsPdf(), `${doc.id}-${paper}-print.pdf`);
    });
  const print = () => run('print', async () => onPrint(await sheetAsPdf(), `${doc.id}-${paper}-print.pdf`));

  const runStudioLight = () => {
    if (!photo) return;
    const e = studioLight(photo, view, doc);
    if (e) setLight(e);
  };

  return (
    <section className={clsx('pw-passport', props.layout === 'window' && 'pw-passport--window')} aria-label="Passport and visa photo" data-testid="passport-tool">
      <header className="pw-passport__header">
        <h1>Passport and visa photo</h1>
        <button type="button" className="pw-passport__close pw-press" aria-label="Close passport photo" title="Close passport photo" onClick={onClose}>
          <X size={16} aria-hidden />
        </button>
      </header>
      <input
        ref={fileInput}
        type="file"
        accept="image/*"
        hidden
        onChange={(e) => {
          const f = e.target.files?.[0];
          e.target.value = '';
          if (f) void prepare(f);
        }}
      />
      <div className="pw-passport__body" ref={bodyRef} data-step={step}>
        {step === 'choose' && (
          <ChooseStep
            doc={doc}
            onDocument={setDocId}
            onChoose={() => void pickPhoto()}
            onDropFile={(f) => void prepare(f)}
            error={error}
            example={example}
            exampleWidth={sizes.example}
          />
        )}
        {step === 'preparing' && photo && (
          <div className="pw-passport__preparing" data-testid="passport-preparing">
            <div className="pw-passport__scanned" style={{ width: Math.min(240, photo.w) }}>
              <CanvasPicture canvas={photo.canvas} />
              {!prep.noFace && <div className="pw-passport-scan" aria-hidden />}
            </div>
            {prep.noFace ? (
              <div className="pw-passport__noface" role="alert">
                <h2>We couldn’t find a face</h2>
                <p>Use a photo where your whole face is visible and facing the camera, or line this one up yourself.</p>
                {error && <p className="pw-passport__error">{error}</p>}
                <div className="pw-passport__buttons">
                  <button type="button" className="pw-passport__button pw-press" onClick={() => void pickPhoto()}>
                    Use another photo
                  </button>
                  <button type="button" className="pw-passport__button pw-passport__button--primary pw-press" onClick={lineUpByHand}>
                    Line it up by hand
                  </button>
                </div>
              </div>
            ) : (
              <ol className="pw-passport__steps" aria-label="Preparing your photo">
                {prep.steps.map((s, i) => (
                  <li key={s} className={clsx(i < prep.at && 'is-done', i === prep.at && 'is-current')} aria-current={i === prep.at ? 'step' : undefined}>
                    {i < prep.at ? <Check size={14} aria-label="done" /> : i === prep.at ? <Spinning /> : <span className="pw-passport__dot" aria-hidden />}
                    <span>{PREP[s]}</span>
                  </li>
                ))}
              </ol>
            )}
          </div>
        )}
        {step === 'checks' && photo && (
          <div className="pw-passport__checks" data-testid="passport-checks">
            <div className="pw-passport__checks-text">
              <h2>{failed.length === 0 ? 'Checks passed' : `Almost there: ${failed.length} ${failed.length === 1 ? 'thing' : 'things'} to look at`}</h2>
              <p className="pw-passport__note">Measured on your device. Nobody can promise a passport office will accept a photo, but these are the reasons they reject one.</p>
              {autoFilled && background && (
                <p className="pw-passport__note pw-passport__note--fill">{`Your photo is cropped close, so the edges were filled with ${lower(background)}. Change it under Background after you continue.`}</p>
              )}
              {error && <p className="pw-passport__error" role="alert">{error}</p>}
              <CheckList list={list} />
            </div>
            <div className="pw-passport__checks-side">
              <FinishedPhoto doc={doc} width={sizes.finished} drawn={drawn} headPx={measured ? measured.chin - measured.crown : null} testId="passport-finished" />
              <div className="pw-passport__buttons">
                <button type="button" className="pw-passport__button pw-passport__button--primary pw-press" onClick={enterEdit}>
                  Continue
                </button>
                <button type="button" className="pw-passport__button pw-press" onClick={() => void pickPhoto()}>
                  Use another photo
                </button>
              </div>
            </div>
          </div>
        )}
        {step === 'edit' && photo && (
          <div className="pw-passport__edit" data-testid="passport-edit">
            <div className="pw-passport__frame-column">
              <EditFrame doc={doc} width={sizes.frame} drawn={drawn} photoW={photo.w} photoH={photo.h} onView={setView} />
              <FrameNotice
                full={full}
                autoFilled={autoFilled}
                background={background}
                shouldersCut={shouldersAreCut}
                canFit={!!unfilled}
                onFit={() => unfilled && setView(unfilled.view)}
                fillColour={removeBackground ? doc.backgrounds[0] : null}
                onFill={() => void chooseColour(doc.backgrounds[0])}
              />
              <FrameSliders doc={doc} photo={photo} view={view} onView={setView} />
              <button type="button" className="pw-passport__link" onClick={() => void pickPhoto()}>
                Use another photo
              </button>
              {error && <p className="pw-passport__error" role="alert">{error}</p>}
            </div>
            <div className="pw-passport__side">
              <div className="pw-passport__side-top">
                <DocumentPicker value={docId} onChange={changeDocument} />
                {measured && (
                  <button
                    type="button"
                    className={clsx('pw-passport__tally pw-press', failed.length === 0 ? 'is-ok' : 'is-warn')}
                    onClick={() => setStep('checks')}
                  >
                    {`${judged.length - failed.length}/${judged.length} checks`}
                  </button>
                )}
              </div>
              <div className="pw-passport__adjust">
                <div role="tablist" aria-label="Adjust" className="pw-passport__tabs">
                  {(['background', 'light'] as const).map((t) => (
                    <button key={t} type="button" role="tab" aria-selected={tab === t} onClick={() => setTab(t)}>
                      {t === 'background' ? 'Background' : 'Light'}
                    </button>
                  ))}
                </div>
                {tab === 'background' ? (
                  <BackgroundPanel
                    doc={doc}
                    background={background}
                    canRemove={!!removeBackground}
                    busy={busy === 'bg'}
                    error={bgError}
                    onOriginal={chooseOriginal}
                    onColour={(c) => void chooseColour(c)}
                  />
                ) : (
                  <LightPanel doc={doc} light={light} onLight={setLight} onStudio={runStudioLight} />
                )}
              </div>
              <PrintPanel
                doc={doc}
                paper={paperInfo}
                onPaper={setPaper}
                layout={layout}
                drawn={drawn}
                full={full}
                busy={busy}
                box={{ w: sizes.sheetW, h: sizes.sheetH }}
                pixels={[pw, ph]}
                onSavePhoto={savePhoto}
                onSaveSheet={saveSheet}
                onPrint={print}
              />
            </div>
          </div>
        )}
      </div>
    </section>
  );
}

/** The studio-light estimate on a small copy of the photo. */
function studioLight(p: Photo, view: View, doc: DocumentSpec): Light | null {
  const small = fitWithin(p.canvas, LIGHT_EDGE);
  return estimateLight(pixelsOf(small), small.width / p.w, view, doc);
}

function CanvasPicture({ canvas }: { canvas: Canvas }) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const c = ref.current;
    if (!c) return;
    c.width = canvas.width;
    c.height = canvas.height;
    c.getContext('2d')?.drawImage(canvas, 0, 0);
  }, [canvas]);
  return <canvas ref={ref} className="pw-passport__picture" aria-hidden />;
}

function ChooseStep(p: {
  doc: DocumentSpec;
  onDocument: (id: string) => void;
  onChoose: () => void;
  onDropFile: (f: File) => void;
  error: string | null;
  example: PassportExample;
  exampleWidth: number;
}) {
  const { doc, example } = p;
  const [w, h] = outputPixels(doc);
  const cut = useLoadedPicture(example.cutout);
  const after = useMemo<Drawn | null>(() => {
    if (!cut) return null;
    const f = frame({ crown: example.crown, chin: example.chin, cx: example.cx, roll: 0 }, cut.naturalWidth, cut.naturalHeight, doc, false, () => false);
    return { picture: cut, view: f.view, background: doc.backgrounds[0].hex };
  }, [cut, doc, example]);
  const exampleHeight = Math.round((p.exampleWidth * doc.heightMm) / doc.widthMm);
  return (
    <div
      className="pw-passport__choose"
      data-testid="passport-choose"
      onDragOver={(e) => e.preventDefault()}
      onDrop={(e) => {
        const f = [...(e.dataTransfer?.files ?? [])].find((x) => x.type.startsWith('image/'));
        if (!f) return;
        e.preventDefault();
        p.onDropFile(f);
      }}
    >
      <div className="pw-passport__choose-main">
        <h2>Choose your document</h2>
        <DocumentPicker value={doc.id} onChange={p.onDocument} />
        <dl className="pw-passport__facts">
          <dt>Size</dt>
          <dd>{sizeText(doc)}</dd>
          <dt>Digital file</dt>
          <dd>{`${w} x ${h} px${doc.kb ? `, up to ${doc.kb[1]} KB` : ''}`}</dd>
          <dt>Head height</dt>
          <dd>{`${doc.headMm[0]} to ${doc.headMm[1]} mm`}</dd>
          <dt>Background</dt>
          <dd>{doc.backgrounds.map((b) => b.name).join(' or ')}</dd>
        </dl>
        <button type="button" className="pw-passport__button pw-passport__button--primary pw-press" onClick={p.onChoose}>
          Choose your photo
        </button>
        <p className="pw-passport__note">Or drop it here. It stays on this device: nothing is uploaded anywhere.</p>
        {p.error && (
          <p className="pw-passport__error" role="alert">
            {p.error}
          </p>
        )}
      </div>
      <aside className="pw-passport__example" aria-label="Example">
        <div className="pw-passport__example-pair">
          <figure>
            <figcaption>Before</figcaption>
            <img src={example.before} alt="A phone photo taken against a wall at home" style={{ width: p.exampleWidth, height: exampleHeight }} />
          </figure>
          <figure>
            <figcaption>After</figcaption>
            {after ? <FinishedPhoto doc={doc} width={p.exampleWidth} drawn={after} headPx={example.chin - example.crown} /> : <div style={{ width: p.exampleWidth, height: exampleHeight }} />}
          </figure>
        </div>
        <ul className="pw-passport__tips">
          <li>Face a window, with a plain light wall about a metre behind you.</li>
          <li>Ask someone to take it from 1.5 m away, phone at eye level, zoomed to 2x.</li>
          <li>Shoulders in the shot, face the camera, mouth closed.</li>
        </ul>
      </aside>
    </div>
  );
}

function CheckList({ list }: { list: CheckResult[] }) {
  const ordered = [...list.filter((c) => !c.ok && !c.unmeasured), ...list.filter((c) => c.unmeasured), ...list.filter((c) => c.ok)];
  return (
    <ul className="pw-passport__checklist" data-testid="passport-checklist">
      {ordered.map((c) => (
        <li key={c.id} className={c.ok ? 'is-ok' : c.unmeasured ? 'is-unmeasured' : 'is-failed'} data-check={c.id}>
          {c.ok ? <Check size={16} aria-hidden /> : <CircleAlert size={16} aria-hidden />}
          <div>
            <span className="pw-passport__check-label">{c.label}</span>
            <span className="pw-passport__check-state">{c.ok ? 'Passed' : c.unmeasured ? 'Not measured' : 'Look at this'}</span>
            {!c.ok && c.hint && <p className="pw-passport__hint">{c.hint}</p>}
          </div>
        </li>
      ))}
    </ul>
  );
}

function FrameNotice(p: {
  full: boolean;
  autoFilled: boolean;
  background: BackgroundColour | null;
  shouldersCut: boolean;
  canFit: boolean;
  onFit: () => void;
  fillColour: BackgroundColour | null;
  onFill: () => void;
}) {
  let text: string;
  if (p.full)
    text = p.autoFilled
      ? `The edges are filled with ${p.background ? lower(p.background) : 'the background'}, so the frame stays full.`
      : 'Drag and zoom so the top of your head touches the line and your chin sits in the band.';
  else if (p.background)
    text = p.shouldersCut
      ? 'Your photo ends at your shoulders, so they are cut off at its edges. Retake it from about 1.5 m away.'
      : 'Your shoulders need to reach the bottom of the frame. Move the photo up or zoom in a little.';
  else text = 'Your photo doesn’t reach every edge of the frame.';
  return (
    <div className={clsx('pw-passport__notice', !p.full && 'is-warn')} data-testid="passport-frame-notice" role="status">
      <p>{text}</p>
      {!p.full && !p.background && (
        <div className="pw-passport__buttons">
          {p.canFit ? (
            <button type="button" className="pw-passport__button pw-press" onClick={p.onFit}>
              Fit to the frame
            </button>
          ) : (
            <p>Your photo is cropped too close to fill the frame unedited. Retake it from further away, or fill the edges.</p>
          )}
          {p.fillColour && (
            <button type="button" className="pw-passport__button pw-press" onClick={p.onFill}>
              {`Fill with ${lower(p.fillColour)}`}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

function Slider(p: { label: string; value: number; min: number; max: number; step: number; format: (v: number) => string; onChange: (v: number) => void }) {
  return (
    <label className="pw-passport__slider">
      <span className="pw-passport__slider-head">
        <span>{p.label}</span>
        <output>{p.format(p.value)}</output>
      </span>
      <input type="range" aria-label={p.label} min={p.min} max={p.max} step={p.step} value={p.value} onChange={(e) => p.onChange(Number(e.target.value))} />
    </label>
  );
}

function FrameSliders({ doc, photo, view, onView }: { doc: DocumentSpec; photo: Photo; view: View; onView: (v: View) => void }) {
  const [lo, hi] = zoomRange(doc, photo.w, photo.h);
  const basic = lo / 0.5;
  return (
    <div className="pw-passport__sliders">
      <Slider label="Zoom" value={view.zoom} min={lo} max={hi} step={basic / 100} format={(v) => `${Math.round((v / basic) * 100)}%`} onChange={(zoom) => onView({ ...view, zoom })} />
      <Slider label="Straighten" value={view.rot} min={-15} max={15} step={0.5} format={formatTurn} onChange={(rot) => onView({ ...view, rot })} />
    </div>
  );
}

function BackgroundPanel(p: {
  doc: DocumentSpec;
  background: BackgroundColour | null;
  canRemove: boolean;
  busy: boolean;
  error: string | null;
  onOriginal: () => void;
  onColour: (c: BackgroundColour) => void;
}) {
  const { doc } = p;
  if (!p.canRemove)
    return (
      <div className="pw-passport__panel" role="tabpanel" aria-label="Background">
        <p>{`Stand in front of a plain ${lower(doc.backgrounds[0])} wall.`}</p>
      </div>
    );
  const accepted = (c: BackgroundColour) => doc.backgrounds.some((b) => b.hex === c.hex);
  return (
    <div className="pw-passport__panel" role="tabpanel" aria-label="Background">
      <div role="radiogroup" aria-label="Background" className="pw-passport__swatches">
        <button type="button" role="radio" aria-checked={!p.background} className="pw-passport__swatch pw-passport__swatch--original" disabled={p.busy} onClick={p.onOriginal}>
          Original
        </button>
        {BACKGROUND_CHOICES.map((c) => (
          <button
            key={c.hex}
            type="button"
            role="radio"
            aria-checked={p.background?.hex === c.hex}
            className="pw-passport__swatch"
            disabled={p.busy}
            onClick={() => p.onColour(c)}
          >
            <span className="pw-passport__chip" style={{ background: c.hex }} aria-hidden />
            <span>{c.name}</span>
            {accepted(c) && <Check size={12} className="pw-passport__accepted" aria-label={`accepted for ${doc.label}`} />}
          </button>
        ))}
      </div>
      {p.busy && (
        <p className="pw-passport__busy" role="status">
          <Spinning /> Cutting you out
        </p>
      )}
      {p.error && (
        <p className="pw-passport__error" role="alert">
          {p.error}
        </p>
      )}
      <p className="pw-passport__note">
        <Check size={12} aria-hidden />
        {` accepted for ${documentPhrase(doc)}.${doc.bgEditBanned && p.background ? ' This office prefers an unedited photo, so a plain wall is safer.' : ''}`}
      </p>
    </div>
  );
}

function LightPanel({ doc, light, onLight, onStudio }: { doc: DocumentSpec; light: Light; onLight: (l: Light) => void; onStudio: () => void }) {
  const neutral = isNeutral(light);
  const set = (k: 'brightness' | 'contrast' | 'warmth' | 'fill') => (v: number) => onLight({ ...light, [k]: v });
  const fmt = (v: number) => `${v > 0 ? '+' : ''}${formatNumber(v, { min: 2 })}`;
  return (
    <div className="pw-passport__panel" role="tabpanel" aria-label="Light">
      <Slider label="Brightness" value={light.brightness} min={-1} max={1} step={0.01} format={fmt} onChange={set('brightness')} />
      <Slider label="Contrast" value={light.contrast} min={-1} max={1} step={0.01} format={fmt} onChange={set('contrast')} />
      <Slider label="Warmth" value={light.warmth} min={-1} max={1} step={0.01} format={fmt} onChange={set('warmth')} />
      <Slider label="Fill light" value={light.fill} min={0} max={1} step={0.01} format={(v) => formatNumber(v, { min: 2 })} onChange={set('fill')} />
      <div className="pw-passport__buttons">
        <button type="button" className={clsx('pw-passport__button pw-press', neutral && 'pw-passport__button--primary')} onClick={onStudio}>
          Studio light
        </button>
        <button type="button" className="pw-passport__button pw-press" disabled={neutral} onClick={() => onLight(NEUTRAL_LIGHT)}>
          Reset
        </button>
      </div>
      <p className="pw-passport__note">
        {`Fixes colour cast and dim light. Never smooths skin or changes your face.${doc.bgEditBanned && !neutral ? ' This office prefers an unedited photo, so keep it subtle.' : ''}`}
      </p>
    </div>
  );
}

function PrintPanel(p: {
  doc: DocumentSpec;
  paper: Paper;
  onPaper: (id: Paper['id']) => void;
  layout: ReturnType<typeof sheetLayout>;
  drawn: Drawn;
  full: boolean;
  busy: Busy;
  box: { w: number; h: number };
  pixels: [number, number];
  onSavePhoto: () => void;
  onSaveSheet: () => void;
  onPrint: () => void;
}) {
  const { doc, layout, drawn } = p;
  const ref = useRef<HTMLCanvasElement>(null);
  // The preview at a third of the sheet's size, 120 ms after the last change.
  useEffect(() => {
    const t = setTimeout(() => {
      const c = ref.current;
      if (!c || !drawn.picture) return;
      const k = 1 / 3;
      c.width = Math.round(layout.width * k);
      c.height = Math.round(layout.height * k);
      const tile = renderView(drawn.picture, drawn.view, doc, Math.round(layout.tileW * k), Math.round(layout.tileH * k), drawn.background);
      const ctx = c.getContext('2d');
      if (!ctx) return;
      drawSheet(ctx, layout, tile, k);
      c.dataset.drawn = String(Number(c.dataset.drawn ?? 0) + 1);
    }, 120);
    return () => clearTimeout(t);
  }, [drawn, doc, layout]);
  const scale = Math.min(p.box.w / layout.width, p.box.h / layout.height);
  const disabled = !!p.busy || !p.full;
  const n = layout.count;
  return (
    <div className="pw-passport__print">
      <canvas
        ref={ref}
        className={clsx('pw-passport__sheet', !p.full && 'is-faded')}
        role="img"
        aria-label={`Your ${p.paper.label} print: ${n} photos with cut marks`}
        data-testid="passport-sheet"
        style={{ width: Math.round(layout.width * scale), height: Math.round(layout.height * scale) }}
      />
      <div className="pw-passport__print-side">
        <div role="radiogroup" aria-label="Print on" className="pw-passport__papers">
          <span className="pw-passport__papers-label">Print on</span>
          {PAPERS.map((paper) => (
            <button key={paper.id} type="button" role="radio" aria-checked={paper.id === p.paper.id} title={paper.hint} onClick={() => p.onPaper(paper.id)}>
              {paper.label}
            </button>
          ))}
        </div>
        <p className="pw-passport__note">{`${n} photos · ${p.paper.hint}`}</p>
        <div className="pw-passport__buttons">
          <button type="button" className="pw-passport__button pw-passport__button--primary pw-press" disabled={disabled} onClick={p.onSavePhoto}>
            {p.busy === 'photo' && <Spinning />}
            Save photo
          </button>
          <button type="button" className="pw-passport__button pw-press" disabled={disabled} onClick={p.onPrint}>
            {p.busy === 'print' && <Spinning />}
            {`Print ${n} photos`}
          </button>
        </div>
        <button type="button" className="pw-passport__link" disabled={disabled} onClick={p.onSaveSheet}>
          {p.busy === 'sheet' && <Spinning />}
          {p.paper.id === '4x6' ? 'Save JPEG for a kiosk' : 'Save PDF'}
        </button>
        <p className="pw-passport__note">{`${p.pixels[0]} x ${p.pixels[1]} px${doc.kb ? `, under ${doc.kb[1]} KB` : ''}. Print at 100% and check the 1 inch bar.`}</p>
      </div>
    </div>
  );
}
