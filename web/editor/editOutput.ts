// How an edit reaches its output: as request fields, as marks laid over by the back end, or drawn in the page.
import { hasTrait, sameFormat } from '../common/formats';
import { compactLayers, hasLayers, type ImageEdit, type MarkKind } from './edit';

/** True when the edit must be drawn in the page instead of being sent as request fields. */
export function rendersInPage(edit: ImageEdit, outputFormat: string): boolean {
  if (hasLayers(edit)) return true;
  const geometry = edit.cropW !== undefined || !!edit.rotate || !!edit.flipH || !!edit.flipV;
  return geometry && tracedOrRead(outputFormat);
}

// Outputs the picture is traced or read into, not drawn into.
const tracedOrRead = (outputFormat: string) => {
  const output = outputFormat.toLowerCase();
  return output === 'svg' || hasTrait(output, 'ocrOutput');
};

export const flattensOnto = (outputFormat: string) => hasTrait(outputFormat.toLowerCase(), 'opaque');

const jpegFamily = (ext: string) => (sameFormat(ext, 'jpg') ? 'jpg' : ext);
const extensionOf = (path: string) => (path.split('/').pop() ?? '').split('.').slice(1).pop()?.toLowerCase() ?? '';

// Marks that read the pixels under them, or blend with them other than by covering them.
const PIXEL_MARKS = new Set<MarkKind>(['blur', 'pixelate', 'highlight']);

/**
 * Whether the back end can draw an edit from its marks alone, laid over the picture it crops and turns itself:
 * marks that only cover what is under them, and a watermark, with nothing that changes the picture's own pixels.
 * A fill or a flattened output changes only see-through pixels, which a JPEG without its background removed has none of.
 */
export function drawsMarksOver(edit: ImageEdit, inputPath: string, outputFormat: string): boolean {
  const layers = compactLayers(edit.layers);
  if (!layers || layers.straighten || layers.circle || layers.adjust || layers.frame) return false;
  if (layers.marks?.some((m) => PIXEL_MARKS.has(m.kind))) return false;
  const ext = extensionOf(inputPath);
  if (!hasTrait(ext, 'marksLaidOver') || tracedOrRead(outputFormat)) return false;
  const opaque = jpegFamily(ext) === 'jpg' && !edit.removeBg;
  return opaque || (!layers.fill && !flattensOnto(outputFormat));
}

export function sameFormatAsInput(inputPath: string, outputFormat: string): boolean {
  const ext = extensionOf(inputPath);
  return ext !== '' && jpegFamily(ext) === jpegFamily(outputFormat.toLowerCase());
}
