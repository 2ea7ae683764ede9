// Per-window thumbnail cache: shared calls per path, at most three running at once.
import { generateThumbnail } from './commands';

const MAX_RUNNING = 3;
const cache = new Map<string, string>();
const inFlight = new Map<string, Promise<string | null>>();
const waiting: Array<() => void> = [];
let running = 0;

function acquire(): Promise<void> {
  if (running < MAX_RUNNING) {
    running++;
    return Promise.resolve();
  }
  return new Promise((resolve) => waiting.push(resolve));
}

function release(): void {
  const next = waiting.shift();
  if (next) next();
  else running--;
}

/** Object URL of a 96 px JPEG, or null when none could be made (not cached, so it may be asked again). */
export function thumbnailUrl(path: string): Promise<string | null> {
  const cached = cache.get(path);
  if (cached) return Promise.resolve(cached);
  const pending = inFlight.get(path);
  if (pending) return pending;
  const call = (async () => {
    await acquire();
    try {
      const bytes = await generateThumbnail(path);
      const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: 'image/jpeg' }));
      cache.set(path, url);
      return url;
    } catch {
      return null;
    } finally {
      release();
      inFlight.delete(path);
    }
  })();
  inFlight.set(path, call);
  return call;
}
