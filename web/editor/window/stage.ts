// What the editor window is doing: editing, converting with its progress, or showing how it ended.
import { cancelConversion, convertFile, errorText, showInFolder, windowCenter, windowSetSize } from '../../bindings';
import type { EditorGet, EditorSet, EditorSlice } from './slice';

export type Stage =
  | { kind: 'idle' }
  | { kind: 'editing' }
  | { kind: 'converting'; caption: string; progress: number; done: number; total: number; current: string }
  | { kind: 'done'; outputPath: string; count: 1; folder: null }
  | { kind: 'error'; message: string }
  | { kind: 'note'; message: string };

export interface StageSlice {
  stage: Stage;
  /** A "conversion-progress" fraction (0..1) of the file being saved. */
  progress(filePath: string, fraction: number): void;
  cancel(): Promise<void>;
  showOutput(): Promise<void>;
}

/** Short text for the card; the first line, at most 140 characters. */
export function shortError(err: unknown): string {
  const text = errorText(err).split('\n')[0].trim() || 'Something went wrong.';
  return text.length > 140 ? text.slice(0, 139) + '…' : text;
}

// Timers of the done and note states belong to one generation.
let timer: ReturnType<typeof setTimeout> | null = null;
export const clearTimer = () => {
  if (timer) clearTimeout(timer);
  timer = null;
};

/** The steps every save goes through; an answer from an older generation (the window moved on) is dropped. */
export function stageSteps(set: EditorSet, get: EditorGet) {
  const current = () => get().generation;
  const alive = (gen: number) => gen === current();

  function setStage(stage: Stage) {
    set({ stage });
    if (stage.kind !== 'idle' && stage.kind !== 'editing') {
      void windowSetSize(380, 240).catch(() => {});
      void windowCenter().catch(() => {});
    }
  }

  return {
    current,
    alive,
    setStage,
    converting(caption: string, file: string) {
      setStage({ kind: 'converting', caption, progress: 0, done: 0, total: 1, current: file });
    },
    failed(gen: number, err: unknown) {
      if (alive(gen)) setStage({ kind: 'error', message: shortError(err) });
    },
    later(gen: number, ms: number) {
      clearTimer();
      timer = setTimeout(() => {
        if (alive(gen)) get().close();
      }, ms);
    },
    async runConversion(gen: number, request: object, cleanup: () => Promise<void>): Promise<string | null> {
      try {
        const result = await convertFile(request as never);
        return alive(gen) ? result.outputPath : null;
      } finally {
        await cleanup().catch(() => {});
      }
    },
  };
}

export const stageSlice: EditorSlice<StageSlice> = (set, get) => ({
  stage: { kind: 'idle' },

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
});
