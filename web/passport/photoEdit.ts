// The photo being made a passport photo and what the person does with it: the document it is for,
// its cut-out, framing, background and light; the checks it passes; and the picture the screen, the
// saves and the prints draw from it.
import { useEffect, useMemo, useRef, useState } from 'react';
import type { Canvas } from '../editor/render';
import { checks as checkList, type Check } from './checks';
import type { BackgroundColour, DocumentSpec } from './document';
import { documentById, START_DOCUMENT } from './documents';
import type { Drawn } from './Frame';
import { covers, frame, type Framing, type View } from './framing';
import type { PassportServices } from './host';
import { isNeutral, NEUTRAL_LIGHT, type Light } from './light';
import { opacityReader, type FaceMeasurements } from './measure';
import { shouldersTest, studioLight, type Photo } from './prepare';
import { basicView, canvasOf, closeCutout, copyAt, lit, pixelsOf } from './view';

export type Busy = 'photo' | 'sheet' | 'print' | 'bg' | null;

export function usePhotoEdit(initialDocument: string | undefined, removeBackground: PassportServices['removeBackground'], setBusy: (b: Busy) => void) {
  const [docId, setDocId] = useState(initialDocument ?? START_DOCUMENT);
  const doc = documentById(docId);
  const [photo, setPhoto] = useState<Photo | null>(null);
  const [cutout, setCutout] = useState<Canvas | null>(null);
  const [measured, setMeasured] = useState<FaceMeasurements | null>(null);
  const [view, setView] = useState<View>({ x: 0, y: 0, zoom: 1, rot: 0 });
  const [background, setBackground] = useState<BackgroundColour | null>(null);
  const [originalChosen, setOriginalChosen] = useState(false);
  const [autoFilled, setAutoFilled] = useState(false);
  const [light, setLight] = useState<Light>(NEUTRAL_LIGHT);
  const [bgError, setBgError] = useState<string | null>(null);
  const docIdRef = useRef(docId);
  docIdRef.current = docId;
  const photoRef = useRef(photo);
  photoRef.current = photo;

  const opacity = useMemo(() => (photo && cutout ? opacityReader(pixelsOf(cutout), photo.w, photo.h) : null), [photo, cutout]);
  /** The framing without fill, when it covers the frame. */
  const unfilled: Framing | null = useMemo(() => {
    if (!photo || !measured) return null;
    const f = frame(measured, photo.w, photo.h, doc, false, () => false);
    return covers(f.view, photo.w, photo.h, doc) ? f : null;
  }, [photo, measured, doc]);

  const fill = (d: DocumentSpec) => {
    setBackground(d.backgrounds[0]);
    setAutoFilled(true);
  };

  return {
    docId,
    doc,
    photo,
    cutout,
    measured,
    view,
    background,
    autoFilled,
    light,
    bgError,
    unfilled,
    setDocId,
    setView,
    setLight,
    /** The document chosen now, for work that started under another. */
    docNow: () => documentById(docIdRef.current),
    /** A new photo, unmeasured and unedited, at the basic view of the document chosen now. */
    start(p: Photo) {
      setBgError(null);
      setPhoto(p);
      setCutout(null);
      setMeasured(null);
      setBackground(null);
      setOriginalChosen(false);
      setAutoFilled(false);
      setLight(NEUTRAL_LIGHT);
      setView(basicView(documentById(docIdRef.current), p.w, p.h));
    },
    framed(m: FaceMeasurements, closed: Canvas | null, framing: Framing) {
      setMeasured(m);
      setCutout(closed);
      setView(framing.view);
      if (framing.filled) fill(documentById(docIdRef.current));
    },
    /** Lining the photo up by hand starts from the basic view. */
    basic() {
      if (photo) setView(basicView(doc, photo.w, photo.h));
    },
    /** The edit step fills the edges when the photo alone cannot fill the frame. */
    fillShort() {
      if (photo && !background && cutout && !originalChosen && !covers(view, photo.w, photo.h, doc)) fill(doc);
    },
    changeDocument(id: string) {
      setDocId(id);
      const d = documentById(id);
      if (!photo) return;
      if (!measured) {
        setView(basicView(d, photo.w, photo.h));
        return;
      }
      const f = frame(measured, photo.w, photo.h, d, !!cutout, shouldersTest(d, photo, opacity));
      setView(f.view);
      if (f.filled && !background) fill(d);
    },
    chooseOriginal() {
      setBackground(null);
      setAutoFilled(false);
      setOriginalChosen(true);
      setBgError(null);
      if (unfilled) setView(unfilled.view);
    },
    async chooseColour(c: BackgroundColour) {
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
    },
    studio() {
      if (!photo) return;
      const e = studioLight(photo, view, doc);
      if (e) setLight(e);
    },
    /** Whether a view shows the shoulders cut off at the cut-out's edges. */
    shouldersCut: (v: View) => (photo && cutout ? shouldersTest(doc, photo, opacity)(v) : false),
  };
}

export type PhotoEdit = ReturnType<typeof usePhotoEdit>;

/** The checks of the photo as framed now, the failed ones and those that could be measured. */
export function useChecks(edit: PhotoEdit) {
  const { photo, cutout, background, measured, doc, view } = edit;
  const full = photo ? covers(view, photo.w, photo.h, doc, !!background && !!cutout) : false;
  // The wall behind the person is the tool's own colour once it has cut them out and filled it.
  const plainBackground = !!background && !!cutout;
  const list: Check[] = useMemo(() => (measured ? checkList(measured, doc, view.rot, full, plainBackground) : []), [measured, doc, view.rot, full, plainBackground]);
  return { list, full, failed: list.filter((c) => !c.ok && !c.unmeasured), judged: list.filter((c) => !c.unmeasured) };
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

/**
 * The picture shown, lit 60 ms after the last change of the light on copies of the photo and the
 * cut-out, and `now()`, the picture with the light set now, for what is saved or printed.
 */
export function useLitPicture(edit: PhotoEdit) {
  const { photo, cutout, light, background, view, doc } = edit;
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
  const picture = pictureOf(litPictures);
  const drawn: Drawn = useMemo(() => ({ picture, view, background: fillHex }), [picture, view, fillHex]);
  const now = () => {
    if (!photo || isNeutral(light)) return pictureOf(null);
    const current = litPictures && litPictures.light === light && litPictures.of === photo && litPictures.cut === cutout;
    return pictureOf(current ? litPictures : lightUp(photo, cutout, light));
  };
  return { drawn, fillHex, now };
}
