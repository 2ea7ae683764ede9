// The print sheet: as many copies of the photo as fit on the paper at 300 dots per inch, with cut
// marks and a 1-inch bar to check that the print was not scaled.
import type { DocumentSpec } from './document';
import type { Paper } from './documents';

export const DPI = 300;
export const mmToPx = (mm: number) => Math.round((mm / 25.4) * DPI);

const GAP = mmToPx(1.5);
const RULER_ROOM = mmToPx(6);
const RULER_MIN = mmToPx(3.5);

export interface SheetLayout {
  /** The sheet in pixels, in the orientation chosen. */
  width: number;
  height: number;
  landscape: boolean;
  cols: number;
  rows: number;
  count: number;
  tileW: number;
  tileH: number;
  gap: number;
  /** The block of tiles' top-left corner. */
  left: number;
  top: number;
  /** Where the 1-inch bar goes (its top-left corner) and the room below the block, or null. */
  ruler: { x: number; y: number; space: number } | null;
}

const fit = (length: number, margin: number, tile: number) => Math.max(0, Math.floor((length - 2 * margin + GAP) / (tile + GAP)));

export function sheetLayout(doc: DocumentSpec, paper: Paper): SheetLayout {
  const tileW = mmToPx(doc.widthMm);
  const tileH = mmToPx(doc.heightMm);
  const margin = mmToPx(paper.marginMm);
  const long = mmToPx(Math.max(...paper.mm));
  const short = mmToPx(Math.min(...paper.mm));
  const across = (width: number, height: number) => ({ width, height, cols: fit(width, margin, tileW), rows: fit(height, margin, tileH) });
  const land = across(long, short);
  const port = across(short, long);
  const landscape = land.cols * land.rows >= port.cols * port.rows;
  const { width, height, cols, rows } = landscape ? land : port;
  const blockW = cols > 0 ? cols * tileW + (cols - 1) * GAP : 0;
  const blockH = rows > 0 ? rows * tileH + (rows - 1) * GAP : 0;
  const left = Math.floor((width - blockW) / 2);
  const top = margin + Math.floor(Math.max(0, height - 2 * margin - blockH - RULER_ROOM) / 2);
  const space = height - (top + blockH) - margin;
  const ruler = space >= RULER_MIN ? { x: left, y: top + blockH + GAP, space } : null;
  return { width, height, landscape, cols, rows, count: cols * rows, tileW, tileH, gap: GAP, left, top, ruler };
}

export const RULER_TEXT = 'This bar is 1 inch (25.4 mm). Print at 100%, not "fit to page".';

type Ctx = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/**
 * Draws the sheet at `scale` of its size (1 for printing, a third for the preview); `tile` is the photo
 * rendered at the tile's size (or at the scaled size for a preview).
 */
export function drawSheet(ctx: Ctx, layout: SheetLayout, tile: CanvasImageSource, scale = 1): void {
  const { tileW, tileH, gap, left, top } = layout;
  ctx.save();
  ctx.scale(scale, scale);
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, layout.width, layout.height);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.strokeStyle = '#a3a3a3';
  ctx.lineWidth = 1;
  for (let r = 0; r < layout.rows; r++)
    for (let c = 0; c < layout.cols; c++) {
      const x = left + c * (tileW + gap);
      const y = top + r * (tileH + gap);
      ctx.drawImage(tile, x, y, tileW, tileH);
      // A 1 px line whose middle runs 1.5 px outside the tile.
      ctx.strokeRect(x - 1.5, y - 1.5, tileW + 3, tileH + 3);
    }
  if (layout.ruler) {
    const { x, y, space } = layout.ruler;
    const barY = y + Math.min(10, 0.2 * space);
    ctx.fillStyle = '#1f1f1f';
    ctx.fillRect(x, barY, DPI, 4);
    ctx.fillRect(x, barY + 2 - 8, 3, 16);
    ctx.fillRect(x + DPI - 3, barY + 2 - 8, 3, 16);
    const font = Math.max(14, Math.min(22, 0.4 * space));
    ctx.font = `${font}px sans-serif`;
    ctx.textBaseline = 'middle';
    ctx.fillText(RULER_TEXT, x + DPI + 16, barY + 2);
  }
  ctx.restore();
}

/** One page of the paper's size in points, in the sheet's orientation, covered by the sheet's JPEG. */
export async function sheetPdf(jpeg: Uint8Array, layout: SheetLayout, paper: Paper): Promise<Uint8Array> {
  const { PDFDocument } = await import('pdf-lib');
  const pdf = await PDFDocument.create();
  const [short, long] = [Math.min(...paper.mm), Math.max(...paper.mm)].map((mm) => (mm / 25.4) * 72);
  const [w, h] = layout.landscape ? [long, short] : [short, long];
  const page = pdf.addPage([w, h]);
  const image = await pdf.embedJpg(jpeg);
  page.drawImage(image, { x: 0, y: 0, width: w, height: h });
  return pdf.save();
}
