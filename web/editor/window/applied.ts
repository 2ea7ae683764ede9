// Applying an edit: the picture, document, sound or video written as a new file beside the one opened.
import type { ConvertRequest, FfmpegOptions } from '../../bindings';
import { applyAudioEditToOptions, applyVideoEditToOptions, videoEditTargetBytes, type AudioEdit } from '../mediaEdit';
import type { VideoEdit } from '../video/videoEdit';
import type { DocumentEdit } from '../document/documentEdit';
import { needsPdfEditSteps } from '../document/pdfSteps';
import { saveDocumentEdit } from '../document/saveInWindow';
import type { ImageEdit } from '../edit';
import { prepareImageEditRequest } from '../render';
import { extension, type EditorSlice } from './slice';
import { stageSteps } from './stage';
import type { EditorPicture } from './opened';

export interface AppliedSlice {
  apply(edit: ImageEdit): Promise<void>;
  applyDocument(edit: DocumentEdit, annotated: Uint8Array | null, password?: string): Promise<void>;
  applyAudio(edit: AudioEdit): Promise<void>;
  applyVideo(edit: VideoEdit): Promise<void>;
  /** The conversion a video edit becomes, for its size estimate. */
  videoRequest(edit: VideoEdit): ConvertRequest | null;
}

export const sizeOf = (picture: EditorPicture | null) => (picture ? { w: picture.width, h: picture.height } : null);

export const appliedSlice: EditorSlice<AppliedSlice> = (set, get) => {
  const { current, alive, setStage, converting, failed, runConversion } = stageSteps(set, get);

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

  return {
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
  };
};
