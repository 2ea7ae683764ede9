// A screenshot's edits: copied, saved into its folder in a format picked here, or handed to the main window;
// files a tool sent go to the main window as they are.
import { copyImageToClipboard, quickdropOpenInApp, screenshotOpenInApp } from '../../bindings';
import { useSettings } from '../../common/settings';
import type { ImageEdit } from '../edit';
import { prepareImageEditRequest, renderEditedPng } from '../render';
import type { EditorSlice } from './slice';
import { stageSteps } from './stage';
import { sizeOf } from './applied';

export type SaveFormat = 'png' | 'jpg' | 'heic' | 'pdf';
export const SAVE_FORMATS: { id: SaveFormat; label: string }[] = [
  { id: 'png', label: 'PNG' },
  { id: 'jpg', label: 'JPG' },
  { id: 'heic', label: 'HEIC' },
  { id: 'pdf', label: 'PDF' },
];
export const saveFormatOf = (v: unknown): SaveFormat => (SAVE_FORMATS.some((f) => f.id === v) ? (v as SaveFormat) : 'png');

export interface ScreenshotSlice {
  screenshotPath: string | null;
  lastEdit: ImageEdit | null;
  copy(edit: ImageEdit): Promise<void>;
  save(edit: ImageEdit, format: SaveFormat): Promise<void>;
  moreFormats(edit: ImageEdit): Promise<void>;
  openInApp(): Promise<void>;
}

const folderName = (p: string) => p.replace(/\/+$/, '').split('/').pop() || p;

export const screenshotSlice: EditorSlice<ScreenshotSlice> = (set, get) => {
  const { current, alive, setStage, converting, failed, later, runConversion } = stageSteps(set, get);

  return {
    screenshotPath: null,
    lastEdit: null,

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
  };
};
