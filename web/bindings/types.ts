// Records the back end's events carry, and the page's own. Members the back end may leave out are
// optional. The records of conversions and commands are declared by the back end's tables and
// written into ./wire.ts and ./commands.ts.

/**
 * A record with every member named, `undefined` where the page sends nothing. Builders declare
 * what they send with it, so a member the back end gains fails the type check until each says.
 */
export type EveryField<T> = { [K in keyof Required<T>]: {} extends Pick<T, K> ? T[K] | undefined : T[K] };

export interface InstallProgress {
  tool: string;
  stage: 'installing' | 'complete';
  progress: number;
  message: string;
}

export interface ShowPayload {
  paths: string[];
  format: string | null;
  formats: string[];
  outputs: string[];
  tools: boolean;
}

export interface EditorIntent {
  editor: string;
  tab: string | null;
}

export type StageCard =
  | { kind: 'converting'; caption: string; progress: number; done: number; total: number; current: string }
  | { kind: 'done'; outputPath: string; count: number; folder: string | null; replaced: boolean }
  | { kind: 'error'; message: string };
