// What the tool makes of the photo: the photo file within the document's size limit, and the print
// sheet as a PDF (a JPEG for a kiosk's 4 x 6 in) to save or print.
import { useMemo, useState } from 'react';
import { context2d, encodeImage, makeCanvas } from '../editor/render';
import { outputPixels } from './document';
import { paperById, startPaper, type Paper } from './documents';
import type { PassportServices } from './host';
import { printDensity, sizedJpeg, withDensity } from './jpeg';
import type { Busy, PhotoEdit } from './photoEdit';
import { DPI, drawSheet, sheetLayout, sheetPdf } from './sheet';
import { renderView } from './view';

/** What a save or print that failed tells: in plain words, with the back end's own text as the detail. */
export interface OutputFailure {
  summary: string;
  detail: string;
}
const FAILED: Record<Exclude<Busy, null | 'bg'>, string> = {
  photo: 'The photo could not be saved in Downloads. Check that the folder can be written to, then try again.',
  sheet: 'The print sheet could not be saved in Downloads. Check that the folder can be written to, then try again.',
  print: 'The print sheet could not be sent to the printer. Try again, or save it and print it from another program.',
};

const jpegBlob = (bytes: Uint8Array) => new Blob([bytes as BlobPart], { type: 'image/jpeg' });

/** The saves and the print; one runs at a time, and none while anything else keeps the tool busy. */
export function useOutputs(
  edit: PhotoEdit,
  picture: { now(): CanvasImageSource | null; fillHex: string },
  { onSave, onPrint }: Pick<PassportServices, 'onSave' | 'onPrint'>,
  busy: Busy,
  setBusy: (b: Busy) => void,
) {
  const { doc, view } = edit;
  const { fillHex } = picture;
  const [paper, setPaper] = useState<Paper['id']>(() => startPaper(navigator.language || 'en'));
  const [pw, ph] = outputPixels(doc);
  const layout = useMemo(() => sheetLayout(doc, paperById(paper)), [doc, paper]);
  const paperInfo = paperById(paper);

  const [failure, setFailure] = useState<OutputFailure | null>(null);
  const run = async (kind: Exclude<Busy, null | 'bg'>, work: () => Promise<void>) => {
    if (busy) return;
    setBusy(kind);
    setFailure(null);
    try {
      await work();
    } catch (e) {
      setFailure({ summary: FAILED[kind], detail: e instanceof Error ? e.message : String(e) });
    } finally {
      setBusy(null);
    }
  };
  const renderSheet = () => {
    const now = picture.now();
    if (!now) throw new Error('no photo');
    const tile = renderView(now, view, doc, layout.tileW, layout.tileH, fillHex);
    const sheet = makeCanvas(layout.width, layout.height);
    drawSheet(context2d(sheet), layout, tile);
    return sheet;
  };
  const sheetAsPdf = async () => new Blob([(await sheetPdf(await encodeImage(renderSheet(), 'image/jpeg', 0.95), layout, paperInfo)) as BlobPart], { type: 'application/pdf' });

  return {
    failure,
    paper: paperInfo,
    setPaper,
    layout,
    pixels: [pw, ph] as [number, number],
    savePhoto: () =>
      run('photo', async () => {
        const now = picture.now();
        if (!now) return;
        const c = renderView(now, view, doc, pw, ph, fillHex);
        // The density counts towards the file-size limit.
        const density = printDensity([pw, ph], [doc.widthMm, doc.heightMm]);
        const { bytes } = await sizedJpeg(async (q) => withDensity(await encodeImage(c, 'image/jpeg', q), density), doc.kb);
        await onSave(jpegBlob(bytes), `${doc.id}-photo-${pw}x${ph}.jpg`);
      }),
    saveSheet: () =>
      run('sheet', async () => {
        if (paper === '4x6') await onSave(jpegBlob(withDensity(await encodeImage(renderSheet(), 'image/jpeg', 0.95), [DPI, DPI])), `${doc.id}-4x6-print.jpg`);
        else await onSave(await sheetAsPdf(), `${doc.id}-${paper}-print.pdf`);
      }),
    print: () => run('print', async () => onPrint(await sheetAsPdf(), `${doc.id}-${paper}-print.pdf`)),
  };
}

export type Outputs = ReturnType<typeof useOutputs>;
