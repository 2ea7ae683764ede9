// What the application gives the passport tool: the back end's cut-out, saving into Downloads and the
// print panel. The tool itself never touches files.
import { convertFile, downloadDir, openFileDialog, joinPath, printPdf, readFile, removeBackgroundPreview, resolveOutput, showInFolder, tempDir, writeFile } from '../bindings';
import { FORMAT_TRAITS } from '../bindings/formats';
import { decodeImage } from '../editor/render';

export interface PassportServices {
  /** The photo with a transparent background; absent where no background removal is offered. */
  removeBackground?: (file: File) => Promise<ImageBitmap>;
  onSave: (blob: Blob, fileName: string) => Promise<void>;
  onPrint: (pdf: Blob, fileName: string) => Promise<void>;
  /** Asks for a photo; without it the page's own file chooser is used. */
  choosePhoto?: () => Promise<File | null>;
}

const uuid = () => (typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : `${Date.now()}-${Math.random().toString(36).slice(2)}`);
const extensionOf = (name: string) => (/\.([A-Za-z0-9]+)$/.exec(name)?.[1] ?? '').toLowerCase();
const bytesOf = async (blob: Blob) => new Uint8Array(await blob.arrayBuffer());

/** The saved file's path, for whoever wants to know where it went (the tests). */
export type SavedListener = (path: string) => void;

export function appServices(onSaved?: SavedListener): PassportServices {
  return {
    async removeBackground(file) {
      const input = await joinPath(await tempDir(), `pw-cutout-${uuid()}.${extensionOf(file.name) || 'jpg'}`);
      await writeFile(input, await bytesOf(file));
      const cut = await removeBackgroundPreview(input);
      return decodeImage(await readFile(cut), 'image/png');
    },
    async onSave(blob, fileName) {
      const path = await resolveOutput(await joinPath(await downloadDir(), fileName), false);
      await writeFile(path, await bytesOf(blob));
      onSaved?.(path);
      await showInFolder(path).catch(() => {});
    },
    async choosePhoto() {
      const path = await openFileDialog([{ name: 'Images', extensions: PHOTO_EXTENSIONS }]);
      return path ? photoFile(path) : null;
    },
    async onPrint(pdf, fileName) {
      const path = await joinPath(await tempDir(), `pw-${uuid()}-${fileName}`);
      await writeFile(path, await bytesOf(pdf));
      await printPdf(path);
    },
  };
}

const PHOTO_EXTENSIONS = FORMAT_TRAITS.photo;

/** The first dropped path that is a photo, with the type its extension names; null when there is none. */
export function droppedPhoto(paths: string[]): { path: string; name: string; type: string } | null {
  const path = paths.find((p) => PHOTO_EXTENSIONS.includes(extensionOf(p.split('/').pop() ?? '')));
  if (!path) return null;
  const name = path.split('/').pop() ?? path;
  const ext = extensionOf(name);
  const type = ext === 'png' ? 'image/png' : ext === 'webp' ? 'image/webp' : ext === 'heic' || ext === 'heif' ? 'image/heic' : 'image/jpeg';
  return { path, name, type };
}

/** Reads a dropped or chosen photo into a file the tool takes. */
export async function photoFile(path: string): Promise<File | null> {
  const photo = droppedPhoto([path]);
  if (!photo) return null;
  // The web view decodes no HEIC (a phone's usual photo): the back end makes a JPEG of it first.
  if (photo.type === 'image/heic') {
    const jpeg = await heicAsJpeg(path).catch(() => null);
    if (jpeg) return new File([(await readFile(jpeg)) as BlobPart], photo.name.replace(/\.[^.]+$/, '.jpg'), { type: 'image/jpeg' });
  }
  return new File([(await readFile(path)) as BlobPart], photo.name, { type: photo.type });
}

async function heicAsJpeg(path: string): Promise<string> {
  const outputPath = await joinPath(await tempDir(), `pw-photo-${uuid()}.jpg`);
  return (await convertFile({ inputPath: path, outputFormat: 'jpg', outputPath, autoOverwrite: true, quality: 95 })).outputPath;
}
