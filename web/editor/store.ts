// State of the editor window: the pending request, its source, and what the window is doing. Each concern is a
// slice of its own in window/.
import { create } from 'zustand';
import { appliedSlice, type AppliedSlice } from './window/applied';
import { openedSlice, type OpenedSlice } from './window/opened';
import { screenshotSlice, type ScreenshotSlice } from './window/screenshot';
import { stageSlice, type StageSlice } from './window/stage';

export type { EditorPicture } from './window/opened';
export { SAVE_FORMATS, saveFormatOf, type SaveFormat } from './window/screenshot';
export { shortError, type Stage } from './window/stage';

export interface EditorState extends OpenedSlice, StageSlice, AppliedSlice, ScreenshotSlice {}

export const useEditorWindow = create<EditorState>()((...api) => ({
  ...openedSlice(...api),
  ...stageSlice(...api),
  ...appliedSlice(...api),
  ...screenshotSlice(...api),
}));
