// Output sizes the back end tells from what it will really do (its bitrate for a size target, the audio, the
// container, a trial encode), one request at a time for the whole page, as the video editor, the options card and
// the batch card ask.
import { useEffect, useState } from 'react';
import { estimateOutputSize, type ConvertRequest } from '../bindings';

const known = new Map<string, number | null>();
/** How many views ask for each key now; a key nobody asks for any more is not worked out. */
const wanted = new Map<string, number>();
const waiting: string[] = [];
const listeners = new Set<() => void>();
let running = false;

// Members left undefined are left out, as the binding sends them as null either way.
const keyOf = (request: ConvertRequest) => JSON.stringify(request);

// Trial encodes cost seconds of work: one runs at a time, the latest asked first.
async function drain(): Promise<void> {
  if (running) return;
  running = true;
  try {
    for (let key = waiting.pop(); key !== undefined; key = waiting.pop()) {
      if (known.has(key) || !wanted.get(key)) continue;
      const bytes = await estimateOutputSize(JSON.parse(key) as ConvertRequest).then(
        (n) => (typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : null),
        () => null,
      );
      known.set(key, bytes);
      listeners.forEach((fn) => fn());
    }
  } finally {
    running = false;
  }
}

export interface SizeEstimate {
  /** The sum over the requests; null while any is unknown, or when the back end cannot tell one. */
  bytes: number | null;
  pending: boolean;
  /** Each request's, in their order: undefined while unknown, null when the back end cannot tell it. */
  each: (number | null | undefined)[];
}

/** The bytes the requests' conversions will write together, as the back end tells them; none asked for null. */
export function useSizeEstimate(requests: ConvertRequest[] | null, delayMs = 300): SizeEstimate {
  const keys = requests?.map(keyOf) ?? null;
  const joined = keys?.join('\n') ?? null;
  const [, redraw] = useState(0);
  useEffect(() => {
    if (!keys) return;
    keys.forEach((k) => wanted.set(k, (wanted.get(k) ?? 0) + 1));
    const listen = () => redraw((n) => n + 1);
    listeners.add(listen);
    // A slider moved through its steps asks only for where it stops.
    const timer = setTimeout(() => {
      waiting.push(...[...keys].reverse().filter((k) => !known.has(k)));
      void drain();
    }, keys.every((k) => known.has(k)) ? 0 : delayMs);
    return () => {
      clearTimeout(timer);
      listeners.delete(listen);
      keys.forEach((k) => {
        const n = (wanted.get(k) ?? 1) - 1;
        if (n > 0) wanted.set(k, n);
        else wanted.delete(k);
      });
    };
  }, [joined]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!keys) return { bytes: null, pending: false, each: [] };
  const each = keys.map((k) => known.get(k));
  if (!keys.every((k) => known.has(k))) return { bytes: null, pending: true, each };
  if (each.some((v) => v === null)) return { bytes: null, pending: false, each };
  return { bytes: (each as number[]).reduce((a, b) => a + b, 0), pending: false, each };
}

/** Forgets what was told, for tests. */
export function forgetEstimates(): void {
  known.clear();
  waiting.length = 0;
}
