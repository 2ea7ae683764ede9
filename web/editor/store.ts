// State of the editor window: the pending request, its source, and what the window is doing.
import { create } from 'zustand';
import {
  cancelConversion,
  convertFile,
  copyImageToClipboard,
  detectFormat,
  errorText,
  quickdropOpenInApp,
  quickdropTakeEdit,
  readFile,
  screenshotDiscard,
  screenshotOpenInApp,
  showInFolder,
  windowCenter,
  windowHide,
  windowSetSize,
  type ConvertRequest,
  type EditRequest,
  type FfmpegOptions,
} from '../bindings';
import { applyAudioEditToOptions, applyVideoEditToOptions, videoEditTargetBytes, type AudioEdit } from './mediaEdit';
import type { VideoEdit } from './video/videoEdit';
import { inputPreview } from '../previews/sources';
import { useSettings } from '../common/settings';
import { applyAppearance } from '../common/theme';
import type { DocumentEdit } from './document/documentEdit';
import { needsPdfEditSteps } from './document/pdfSteps';
import { saveDocumentEdit } from './document/saveInWindow';
import type { ImageEdit } from './edit';
import { decodeImage, pictureTypeOf, prepareImageEditRequest, renderEditedPng } from './render';

export type SaveFormat = 'png' | 'jpg' | 'heic' | 'pdf';
export const SAVE_FORMATS: { id: SaveFormat; label: string }[] = [
  { id: 'png', label: 'PNG' },
  { id: 'jpg', label: 'JPG' },
  { id: 'heic', label: 'HEIC' },
  { id: 'pdf', label: 'PDF' },
];
export const saveFormatOf = (v: unknown): SaveFormat => (SAVE_FORMATS.some((f) => f.id === v) ? (v as SaveFormat) : 'png');

export type Stage =
  | { kind: 'idle' }
  | { kind: 'editing' }
  | { kind: 'converting'; caption: string; progress: number; done: number; total: number; current: string }
  | { kind: 'done'; outputPath: string; count: 1; folder: null }
  | { kind: 'error'; message: string }
  | { kind: 'note'; message: string };

/** The picture being edited: an object URL of its bytes, and its size. */
export interface EditorPicture {
  url: string;
  width: number;
  height: number;
}

export interface EditorState {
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
  screenshotPath: string | null;
  lastEdit: ImageEdit | null;
  generation: number;
  stage: Stage;
  takeRequest(): Promise<void>;
  apply(edit: ImageEdit): Promise<void>;
  applyDocument(edit: DocumentEdit, annotated: Uint8Array | null, password?: string): Promise<void>;
  applyAudio(edit: AudioEdit): Promise<void>;
  applyVideo(edit: VideoEdit): Promise<void>;
  /** The conversion a video edit becomes, for its size estimate. */
  videoRequest(edit: VideoEdit): ConvertRequest | null;
  copy(edit: ImageEdit): Promise<void>;
  save(edit: ImageEdit, format: SaveFormat): Promise<void>;
  moreFormats(edit: ImageEdit): Promise<void>;
  /** A "conversion-progress" fraction (0..1) of the file being saved. */
  progress(filePath: string, fraction: number): void;
  cancel(): Promise<void>;
  showOutput(): Promise<void>;
  openInApp(): Promise<void>;
  close(): void;
}

const IMAGE_EDITOR = 'crop';
const AUDIO_EDITOR = 'audio';
const VIDEO_EDITOR = 'video';

/** Short text for the card; the first line, at most 140 characters. */
export function shortError(err: unknown): string {
  const text = errorText(err).split('\n')[0].trim() || 'Something went wrong.';
  return text.length > 140 ? text.slice(0, 139) + '…' : text;
}

const extension = (p: string) => {
  const name = p.split('/').pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
};
const folderName = (p: string) => p.replace(/\/+$/, '').split('/').pop() || p;
const sizeOf = (picture: EditorPicture | null) => (picture ? { w: picture.width, h: picture.height } : null);

let stopTheme: () => void = () => {};

// Timers of the done and note states belong to one generation.
let timer: ReturnType<typeof setTimeout> | null = null;
const clearTimer = () => {
  if (timer) clearTimeout(timer);
  timer = null;
};

export const useEditorWindow = create<EditorState>()((set, get) => {
  const current = () => get().generation;
  const alive = (gen: number) => gen === current();

  function setStage(stage: Stage) {
    set({ stage });
    if (stage.kind !== 'idle' && stage.kind !== 'editing') {
      void windowSetSize(380, 240).catch(() => {});
      void windowCenter().catch(() => {});
    }
  }

  function converting(caption: string, current: string) {
    setStage({ kind: 'converting', caption, progress: 0, done: 0, total: 1, current });
  }

  function later(gen: number, ms: number) {
    clearTimer();
    timer = setTimeout(() => {
      if (alive(gen)) get().close();
    }, ms);
  }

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

  async function runConversion(gen: number, request: object, cleanup: () => Promise<void>): Promise<string | null> {
    try {
      const result = await convertFile(request as never);
      return alive(gen) ? result.outputPath : null;
    } finally {
      await cleanup().catch(() => {});
    }
  }

  /** An audio or video edit, as ffmpeg options, converted into the file's own format beside it. */
  function mediaRequest(path: string, options: FfmpegOptions, targetBytes?: number): ConvertRequest {
    return { inputPath: path, outputFormat: get().format || extension(path), autoOverwrite: false, videoOptions: options, ...(targetBytes ? { targetBytes } : {}) };
  }

  async function applyMedia(options: FfmpegOptions, targetBytes?: number) {
    const { request } = get();
    if (!request) return;
    const gen = current();
    const path = request.paths[0];
    converting('Applying your edits', path);
    try {
      const outputPath = await runConversion(gen, mediaRequest(path, options, targetBytes), async () => {});
      if (outputPath !== null) setStage({ kind: 'done', outputPath, count: 1, folder: null });
    } catch (err) {
      failed(gen, err);
    }
  }

  function failed(gen: number, err: unknown) {
    if (alive(gen)) setStage({ kind: 'error', message: shortError(err) });
  }

  return {
    request: null,
    format: null,
    source: null,
    document: null,
    audio: null,
    video: null,
    sourceError: null,
    screenshotPath: null,
    lastEdit: null,
    generation: 0,
    stage: { kind: 'idle' },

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

    async apply(edit) {
      const { request, format, source } = get();
      if (!request) return;
      const gen = current();
      const path = request.paths[0];
      const out = format || extension(path) || 'png';
      set({ lastEdit: edit });
      converting('Applying your edits', path);
      try {
        const prepared = await prepareImageEditRequest(path, edit, out, undefined, sizeOf(source));
        const outputPath = await runConversion(gen, { inputPath: path, outputFormat: out, autoOverwrite: false, ...prepared.fields }, prepared.cleanup);
        if (outputPath !== null) setStage({ kind: 'done', outputPath, count: 1, folder: null });
      } catch (err) {
        failed(gen, err);
      }
    },

    async applyDocument(edit, annotated, password) {
      const { request } = get();
      if (!request) return;
      if (!annotated && !needsPdfEditSteps(edit)) return get().close();
      const gen = current();
      const path = request.paths[0];
      converting('Saving your edits', path);
      try {
        const outputPath = await saveDocumentEdit(path, edit, annotated, password);
        if (alive(gen) && outputPath) setStage({ kind: 'done', outputPath, count: 1, folder: null });
      } catch (err) {
        failed(gen, err);
      }
    },

    async applyAudio(edit) {
      const options: FfmpegOptions = {};
      applyAudioEditToOptions(options, edit);
      await applyMedia(options);
    },

    async applyVideo(edit) {
      const options: FfmpegOptions = {};
      applyVideoEditToOptions(options, edit);
      await applyMedia(options, videoEditTargetBytes(edit));
    },

    videoRequest(edit) {
      const { request } = get();
      if (!request) return null;
      const options: FfmpegOptions = {};
      applyVideoEditToOptions(options, edit);
      return mediaRequest(request.paths[0], options, videoEditTargetBytes(edit));
    },

    async copy(edit) {
      const { request } = get();
      if (!request) return;
      const gen = current();
      set({ lastEdit: edit });
      converting('Copying', request.paths[0]);
      try {
        await copyImageToClipboard(await renderEditedPng(request.paths[0], edit));
        if (!alive(gen)) return;
        setStage({ kind: 'note', message: 'Copied' });
        later(gen, 900);
      } catch (err) {
        failed(gen, err);
      }
    },

    async save(edit, format) {
      const { request, source } = get();
      if (!request || !request.saveDir) return;
      const gen = current();
      const path = request.paths[0];
      set({ lastEdit: edit });
      void useSettings.getState().update('screenshotSaveFormat', format);
      converting('Saving', path);
      try {
        const prepared = await prepareImageEditRequest(path, edit, format, request.saveDir, sizeOf(source));
        const outputPath = await runConversion(gen, { inputPath: path, outputFormat: format, autoOverwrite: false, ...prepared.fields }, prepared.cleanup);
        if (outputPath === null) return;
        setStage({ kind: 'note', message: 'Saved to ' + folderName(request.saveDir) });
        later(gen, 1200);
      } catch (err) {
        failed(gen, err);
      }
    },

    async moreFormats(edit) {
      const { request, screenshotPath } = get();
      if (!request || !screenshotPath) return;
      const gen = current();
      try {
        const bytes = await renderEditedPng(screenshotPath, edit);
        if (!alive(gen)) return;
        await screenshotOpenInApp(screenshotPath, bytes, request.saveDir);
        set({ screenshotPath: null });
        get().close();
      } catch (err) {
        failed(gen, err);
      }
    },

    progress(filePath, fraction) {
      const { stage } = get();
      if (stage.kind === 'converting' && stage.current === filePath) set({ stage: { ...stage, progress: Math.max(0, Math.min(1, fraction)) } });
    },

    async cancel() {
      const { stage, request } = get();
      const file = stage.kind === 'converting' ? stage.current : request?.paths[0];
      if (file) await cancelConversion(file).catch(() => {});
      get().close();
    },

    async showOutput() {
      const { stage } = get();
      if (stage.kind === 'done') await showInFolder(stage.outputPath).catch(() => {});
      get().close();
    },

    async openInApp() {
      const { request, screenshotPath, lastEdit } = get();
      if (!request) return get().close();
      if (screenshotPath) {
        set({ screenshotPath: null });
        get().close();
        let bytes: Uint8Array = new Uint8Array();
        if (lastEdit) bytes = await renderEditedPng(screenshotPath, lastEdit).catch(() => new Uint8Array());
        await screenshotOpenInApp(screenshotPath, bytes, request.saveDir).catch(() => {});
        return;
      }
      get().close();
      await quickdropOpenInApp(request.paths).catch(() => {});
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
});
