// The timeline's filmstrip: ten small frames drawn from a second, muted, hidden video element.
import { filmstripTimes } from './videoEdit';

const THUMB_WIDTH = 160;
const QUALITY = 0.7;
const GIVE_UP_MS = 20_000;

export class FilmstripError extends Error {}

/** Waits for an event on the element, or fails on its error event or an abort. */
function once(video: HTMLVideoElement, event: string, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    const done = (fn: () => void) => {
      video.removeEventListener(event, ok);
      video.removeEventListener('error', bad);
      signal.removeEventListener('abort', stop);
      fn();
    };
    const ok = () => done(resolve);
    const bad = () => done(() => reject(new FilmstripError('Video decode failed')));
    const stop = () => done(() => reject(signal.reason));
    video.addEventListener(event, ok);
    video.addEventListener('error', bad);
    signal.addEventListener('abort', stop);
  });
}

/** WebKitGTK can report a seek done while the element still shows the frame before it: wait for a decoded one. */
function decodedFrame(video: HTMLVideoElement): Promise<void> {
  return new Promise((resolve) => {
    const withCallback = video as HTMLVideoElement & { requestVideoFrameCallback?: (cb: () => void) => number };
    if (typeof withCallback.requestVideoFrameCallback === 'function') {
      const fallback = setTimeout(resolve, 250);
      withCallback.requestVideoFrameCallback(() => {
        clearTimeout(fallback);
        resolve();
      });
    } else if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
    else setTimeout(resolve, 50);
  });
}

/**
 * Ten JPEG data URLs of frames across `source`. Gives up after 20 s with what it has, or with "Thumbnail
 * extraction timed out" when it has none; an abort releases the element and any object URL.
 */
export async function extractThumbnails(source: string | Blob, signal: AbortSignal): Promise<string[]> {
  const url = typeof source === 'string' ? source : URL.createObjectURL(source);
  const video = document.createElement('video');
  video.muted = true;
  video.preload = 'auto';
  video.playsInline = true;
  // Frames of another origin may be drawn only when the server allows this page.
  video.crossOrigin = 'anonymous';
  video.setAttribute('aria-hidden', 'true');
  Object.assign(video.style, { position: 'fixed', left: '-10000px', top: '0', width: '160px', height: '90px', opacity: '0', pointerEvents: 'none' });
  document.body.appendChild(video);
  const thumbs: string[] = [];
  const timeUp = new AbortController();
  const timer = setTimeout(() => timeUp.abort(new FilmstripError('timeout')), GIVE_UP_MS);
  const both = AbortSignal.any ? AbortSignal.any([signal, timeUp.signal]) : anyOf(signal, timeUp.signal);
  try {
    const metadata = once(video, 'loadedmetadata', both);
    video.src = url;
    video.load();
    await metadata;
    const duration = video.duration;
    if (!(Number.isFinite(duration) && duration > 0)) throw new FilmstripError('Invalid video duration');
    const canvas = document.createElement('canvas');
    canvas.width = THUMB_WIDTH;
    canvas.height = Math.max(1, Math.round(video.videoWidth > 0 && video.videoHeight > 0 ? (THUMB_WIDTH * video.videoHeight) / video.videoWidth : (THUMB_WIDTH * 9) / 16));
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new FilmstripError('Canvas unavailable');
    for (const time of filmstripTimes(duration)) {
      const seeked = once(video, 'seeked', both);
      video.currentTime = time;
      await seeked;
      await decodedFrame(video);
      ctx.drawImage(video, 0, 0, canvas.width, canvas.height);
      thumbs.push(canvas.toDataURL('image/jpeg', QUALITY));
    }
    return thumbs;
  } catch (err) {
    if (signal.aborted) throw err;
    if (timeUp.signal.aborted) {
      if (thumbs.length) return thumbs;
      throw new FilmstripError('Thumbnail extraction timed out');
    }
    throw err instanceof FilmstripError ? err : new FilmstripError(err instanceof Error ? err.message : String(err));
  } finally {
    clearTimeout(timer);
    video.removeAttribute('src');
    video.load();
    video.remove();
    if (typeof source !== 'string') URL.revokeObjectURL(url);
  }
}

function anyOf(a: AbortSignal, b: AbortSignal): AbortSignal {
  const c = new AbortController();
  for (const s of [a, b]) {
    if (s.aborted) c.abort(s.reason);
    else s.addEventListener('abort', () => c.abort(s.reason), { once: true });
  }
  return c.signal;
}
