// First-run marks on the converter home: drop a file, pick a format, tweak, convert.
import { useEffect, useRef, useState } from 'react';
import { useSettings } from '../common/settings';
import { fileFormat, noOutputs, useOutputLists } from './outputs';
import type { StagedFile } from './store';

export type WalkthroughStage = 'drop' | 'format' | 'tune' | 'convert';

/** How long "Tweak the output" stays before the mark moves on to the primary button. */
export const TUNE_MS = 3500;

export interface WalkthroughInput {
  loaded: boolean;
  complete: boolean;
  /** A conversion succeeded since the screen opened. */
  succeeded: boolean;
  files: Pick<StagedFile, 'status' | 'outputFormat'>[];
  /** The single file's output list is loading or not empty. */
  convertible: boolean;
  /** When the current output format was chosen. */
  chosenAt: number | null;
  now: number;
}

export function walkthroughStage(w: WalkthroughInput): WalkthroughStage | null {
  if (!w.loaded || w.complete || w.succeeded) return null;
  if (w.files.length === 0) return 'drop';
  if (w.files.length !== 1) return null;
  const file = w.files[0];
  if (!w.convertible || (file.status && file.status !== 'pending')) return null;
  if (!file.outputFormat) return 'format';
  return w.chosenAt !== null && w.now - w.chosenAt < TUNE_MS ? 'tune' : 'convert';
}

/** The stage to show now; also stores `walkthroughComplete` at the first successful conversion. */
export function useWalkthrough(files: StagedFile[]): WalkthroughStage | null {
  const convertible = useOutputLists((s) => files.length !== 1 || !noOutputs(fileFormat(files[0]), s));
  const loaded = useSettings((s) => s.loaded);
  const complete = useSettings((s) => s.walkthroughComplete);
  const [succeeded, setSucceeded] = useState(false);
  const [chosenAt, setChosenAt] = useState<number | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const completed = useRef(new Set<string>());

  const single = files.length === 1 ? files[0] : undefined;
  const format = single?.outputFormat ?? null;
  useEffect(() => {
    setChosenAt(format ? Date.now() : null);
  }, [format, single?.path]);

  // Re-render once the tune mark has had its time.
  useEffect(() => {
    if (chosenAt === null) return;
    const left = chosenAt + TUNE_MS - Date.now();
    setNow(Date.now());
    if (left <= 0) return;
    const t = setTimeout(() => setNow(Date.now()), left);
    return () => clearTimeout(t);
  }, [chosenAt]);

  useEffect(() => {
    const before = completed.current;
    const done = new Set(files.filter((f) => f.status === 'completed').map((f) => f.path));
    completed.current = done;
    if ([...done].some((p) => !before.has(p))) {
      setSucceeded(true);
      if (!useSettings.getState().walkthroughComplete) void useSettings.getState().update('walkthroughComplete', true);
    }
  }, [files]);

  return walkthroughStage({ loaded, complete, succeeded, files, convertible, chosenAt, now });
}

const TEXTS: Record<WalkthroughStage, (verb: string) => string> = {
  drop: () => 'Give it a try!',
  format: () => 'Pick a format',
  tune: () => 'Tweak the output',
  convert: (verb) => `Hit ${verb.toLowerCase()}`,
};

/** A hand-written note with an arrow towards what it names; `hint` is a side note beside the stage's own mark. */
export function CoachMark({ stage, verb = 'Convert', placement, hint }: { stage: WalkthroughStage; verb?: string; placement: 'above' | 'below' | 'beside'; hint?: string }) {
  return (
    <div className={`pw-coach pw-coach--${placement} animate-coach-in`} role="note" data-testid={hint ? 'walkthrough-hint' : 'walkthrough-mark'} data-stage={stage}>
      <span className="pw-coach__text">{hint ?? TEXTS[stage](verb)}</span>
      <span className="pw-coach__turn" aria-hidden>
        <svg className="pw-coach__arrow animate-coach-nudge" width="44" height="34" viewBox="0 0 44 34">
          <path className="animate-coach-draw" pathLength={100} d="M4 6 C 18 4, 32 10, 38 26 M 30 22 L 38 27 L 40 18" />
        </svg>
      </span>
    </div>
  );
}
