// Which editor the window has open and its file: the request taken from the back end, the file read for
// that editor, and closing it all again.
import { detectFormat, quickdropTakeEdit, readFile, screenshotDiscard, windowHide, type EditRequest } from '../../bindings';
import { inputPreview } from '../../previews/sources';
import { useSettings } from '../../common/settings';
import { applyAppearance } from '../../common/theme';
import { decodeImage, pictureTypeOf } from '../render';
import { extension, type EditorSlice } from './slice';
import { clearTimer, shortError, stageSteps } from './stage';

/** The picture being edited: an object URL of its bytes, and its size. */
export interface EditorPicture {
  url: string;
  width: number;
  height: number;
}

export interface OpenedSlice {
  request: EditRequest | null;
  format: string | null;
  source: EditorPicture | null;
  /** The document editor's PDF, read into memory. */
  document: Uint8Array | null;
  /** The audio editor's file, read into memory. */
  audio: Blob | null;
  /** The video editor's source: a URL the page plays, or the file in memory, and the file's size. */
  video: { source: string | Blob; size: number } | null;
  sourceError: string | null;
  generation: number;
  takeRequest(): Promise<void>;
  close(): void;
}

const IMAGE_EDITOR = 'crop';
const AUDIO_EDITOR = 'audio';
const VIDEO_EDITOR = 'video';

let stopTheme: () => void = () => {};

export const openedSlice: EditorSlice<OpenedSlice> = (set, get) => {
  const { current, alive, setStage } = stageSteps(set, get);

  async function loadSource(gen: number, req: EditRequest) {
    const path = req.paths[0];
    let format = extension(path);
    let size = 0;
    try {
      const detected = await detectFormat(path);
      format = detected.format || format;
      size = detected.size;
    } catch {
      /* the extension stands in */
    }
    if (!alive(gen)) return;
    set({ format });
    if (req.editor === 'document') {
      try {
        const bytes = await readFile(path);
        if (alive(gen)) set({ document: bytes });
      } catch (err) {
        if (alive(gen)) set({ sourceError: shortError(err) });
      }
      return;
    }
    if (req.editor === AUDIO_EDITOR || req.editor === VIDEO_EDITOR) {
      // The converter home's preview rules: playable audio read as it is, playable video from the preview
      // server, the rest through a prepared copy.
      const found = await inputPreview(path, path.split('/').pop() ?? path, size).catch((err) => {
        if (alive(gen)) set({ sourceError: shortError(err) });
        return undefined;
      });
      if (!alive(gen) || found === undefined) return;
      if (req.editor === AUDIO_EDITOR) {
        if (found?.blob) set({ audio: found.blob });
        else set({ sourceError: 'This audio cannot be played here, so it cannot be edited here.' });
      } else {
        const source = found?.url ?? found?.blob;
        if (source) set({ video: { source, size } });
        else set({ sourceError: 'This video cannot be played here, so it cannot be edited here.' });
      }
      return;
    }
    if (req.editor !== IMAGE_EDITOR) {
      set({ sourceError: 'This editor is not available in this window yet.' });
      return;
    }
    try {
      const bytes = await readFile(path);
      // Typed by the file's format: an SVG's bytes open only as one.
      const type = pictureTypeOf(`picture.${format}`);
      // Decoded once here, so a file that is no picture gets the card with its reason.
      const picture = await decodeImage(bytes, type);
      const { width, height } = picture;
      picture.close();
      if (!alive(gen)) return;
      set({ source: { url: URL.createObjectURL(new Blob([bytes as BlobPart], type ? { type } : {})), width, height } });
    } catch (err) {
      if (alive(gen)) set({ sourceError: shortError(err) });
    }
  }

  return {
    request: null,
    format: null,
    source: null,
    document: null,
    audio: null,
    video: null,
    sourceError: null,
    generation: 0,

    async takeRequest() {
      await useSettings.getState().load();
      try {
        stopTheme();
        stopTheme = applyAppearance(useSettings.getState().theme);
      } catch {
        /* no page to colour (tests) */
      }
      let req: EditRequest | null = null;
      try {
        req = await quickdropTakeEdit();
      } catch {
        return;
      }
      if (!req || !Array.isArray(req.paths) || req.paths.length === 0) return;
      clearTimer();
      const gen = current() + 1;
      const old = get().source;
      if (old) URL.revokeObjectURL(old.url);
      set({
        generation: gen,
        request: req,
        screenshotPath: req.saveDir ? req.paths[0] : null,
        lastEdit: null,
        source: null,
        document: null,
        audio: null,
        video: null,
        sourceError: null,
        format: null,
      });
      setStage({ kind: 'editing' });
      await loadSource(gen, req);
    },

    close() {
      clearTimer();
      const { screenshotPath, source } = get();
      if (screenshotPath) void screenshotDiscard(screenshotPath).catch(() => {});
      if (source) URL.revokeObjectURL(source.url);
      set({
        generation: current() + 1,
        stage: { kind: 'idle' },
        request: null,
        source: null,
        document: null,
        audio: null,
        video: null,
        sourceError: null,
        screenshotPath: null,
      });
      void windowHide().catch(() => {});
    },
  };
};
