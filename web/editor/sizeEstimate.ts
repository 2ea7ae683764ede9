// Output sizes the back end tells from what it will really do (its bitrate for a size target, the audio, the
// container, a trial conversion), shared by the whole page, as the video editor, the options card and the batch
// card ask.
import { useEffect, useRef, useState } from 'react';
import { cancelEstimate, estimateOutputSize, type ConvertRequest } from '../bindings';

/** Trials sent to the back end at once: a batch's files side by side, as many as the machine has cores for. */
export const ESTIMATES_AT_ONCE = Math.max(2, Math.min(8, globalThis.navigator?.hardwareConcurrency || 4));

const known = new Map<string, number | null>();
/** How many views ask for each key now; a key nobody asks for any more is not worked out. */
const wanted = new Map<string, number>();
/** Asked and not sent yet, the latest asked last. */
const waiting: string[] = [];
/** Sent and not answered, with the file each one reads. */
const running = new Map<string, string>();
/** Running keys nobody asks for any more, whose trial was told to stop. */
const dropped = new Set<string>();
const listeners = new Set<() => void>();

// Members left undefined are left out, as the binding sends them as null either way.
const keyOf = (request: ConvertRequest) => JSON.stringify(request);
const fileOf = (key: string) => (JSON.parse(key) as ConvertRequest).inputPath;

const isCancel = (e: unknown) => String(e).trim() === 'cancelled';

// Trials cost seconds of work: a few run at a time, the latest asked first. A file has one trial at a time, so
// stopping a stale one by its file stops no other.
function pump(): void {
  const busy = new Set(running.values());
  for (let i = waiting.length - 1; i >= 0 && running.size < ESTIMATES_AT_ONCE; i--) {
    const key = waiting[i];
    if (known.has(key) || !wanted.get(key) || running.has(key)) {
      waiting.splice(i, 1);
      continue;
    }
    const file = fileOf(key);
    if (busy.has(file)) continue;
    waiting.splice(i, 1);
    busy.add(file);
    running.set(key, file);
    void estimateOutputSize(JSON.parse(key) as ConvertRequest).then(
      (n) => settle(key, typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : null),
      (e) => settle(key, isCancel(e) ? undefined : null),
    );
  }
}

/** A trial's answer: a size, null where the back end cannot tell, undefined for a trial that was stopped. */
function settle(key: string, bytes: number | null | undefined): void {
  running.delete(key);
  const stopped = dropped.delete(key);
  if (bytes !== undefined && !(stopped && bytes === null)) {
    known.set(key, bytes);
    listeners.forEach((fn) => fn());
  } else if (wanted.get(key)) {
    // Asked for again while it was being stopped.
    waiting.push(key);
  }
  pump();
}

/** Views ask for these keys; each is worked out once the delay passed, unless every view let it go by then. */
function want(keys: string[], delayMs: number): () => void {
  keys.forEach((k) => wanted.set(k, (wanted.get(k) ?? 0) + 1));
  // A slider moved through its steps asks only for where it stops.
  const timer = setTimeout(
    () => {
      waiting.push(...[...keys].reverse().filter((k) => !known.has(k)));
      pump();
    },
    keys.every((k) => known.has(k)) ? 0 : delayMs,
  );
  return () => {
    clearTimeout(timer);
    keys.forEach((k) => {
      const n = (wanted.get(k) ?? 1) - 1;
      if (n > 0) wanted.set(k, n);
      else wanted.delete(k);
    });
    // After the view's next keys are asked for: a key it still shows is no stale one.
    queueMicrotask(() => {
      for (const k of keys) {
        const file = running.get(k);
        if (file === undefined || wanted.get(k) || dropped.has(k)) continue;
        dropped.add(k);
        void cancelEstimate(file).catch(() => undefined);
      }
      pump();
    });
  };
}

export interface SizeEstimate {
  /** The sum over the requests; null while any is unknown, or when the back end cannot tell one. */
  bytes: number | null;
  pending: boolean;
  /** Each request's, in their order: undefined while unknown or not asked, null when the back end cannot tell it. */
  each: (number | null | undefined)[];
}

/** What is told so far for these requests (null ones are not asked). */
export function estimatesOf(requests: (ConvertRequest | null)[]): SizeEstimate {
  const keys = requests.map((r) => (r ? keyOf(r) : null));
  const each = keys.map((k) => (k === null ? undefined : known.get(k)));
  if (keys.some((k) => k !== null && !known.has(k))) return { bytes: null, pending: true, each };
  if (each.some((v) => v === null || v === undefined)) return { bytes: null, pending: false, each };
  return { bytes: (each as number[]).reduce((a, b) => a + b, 0), pending: false, each };
}

/** Asks the back end for these requests' sizes (null ones are not asked); the returned call lets them go. */
export function askEstimates(requests: (ConvertRequest | null)[], delayMs = 300, onTold?: () => void): () => void {
  const keys = requests.filter((r): r is ConvertRequest => r !== null).map(keyOf);
  if (onTold) listeners.add(onTold);
  const release = want(keys, delayMs);
  return () => {
    if (onTold) listeners.delete(onTold);
    release();
  };
}

export interface ShownEstimate extends SizeEstimate {
  /** While new requests are worked out: what was told for the last ones of the same subject, else null. */
  settled: SizeEstimate | null;
}

/** The bytes the requests' conversions will write together, as the back end tells them; none asked for null. While
 *  the requests change under one `subject` (an option moved), the last told figure stays at hand as `settled`. */
export function useSizeEstimate(requests: (ConvertRequest | null)[] | null, delayMs = 300, subject = ''): ShownEstimate {
  const joined = requests?.map((r) => (r ? keyOf(r) : '')).join('\n') ?? null;
  const [, redraw] = useState(0);
  const last = useRef<{ subject: string; told: SizeEstimate } | null>(null);
  useEffect(() => {
    if (!requests) return;
    return askEstimates(requests, delayMs, () => redraw((n) => n + 1));
  }, [joined]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!requests) {
    last.current = null;
    return { bytes: null, pending: false, each: [], settled: null };
  }
  const told = estimatesOf(requests);
  if (!told.pending) {
    last.current = { subject, told };
    return { ...told, settled: null };
  }
  return { ...told, settled: last.current?.subject === subject ? last.current.told : null };
}

/** Forgets what was told, for tests. */
export function forgetEstimates(): void {
  known.clear();
  waiting.length = 0;
}
