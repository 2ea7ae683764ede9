// Audio and video edit records turned into ffmpeg option fields at encode time.
import type { FfmpegOptions } from '../bindings';

export interface AudioEdit {
  trimStart?: number;
  trimEnd?: number;
  durationSec?: number;
  fadeInSec?: number;
  fadeOutSec?: number;
  volumeDb?: number;
}

export interface VideoEdit {
  trimStart?: number;
  trimEnd?: number;
  durationSec?: number;
  crop?: { x: number; y: number; width: number; height: number };
  rotate?: 0 | 90 | 180 | 270;
  flipH?: boolean;
  flipV?: boolean;
  resize?: { width: number; height: number };
  targetSizeMB?: number;
  quality?: 'low' | 'medium' | 'high' | 'very-high';
  fps?: number;
  muteAudio?: boolean;
  volumeDb?: number;
}

const pos = (v: number | undefined): v is number => typeof v === 'number' && v > 0;

/** The players' trim range for an audio or video edit, or none when the edit keeps the whole file. */
export function trimRangeOf(e: { trimStart?: number; trimEnd?: number } | undefined): { start: number; end?: number } | undefined {
  if (!e || (!pos(e.trimStart) && !pos(e.trimEnd))) return undefined;
  return { start: pos(e.trimStart) ? e.trimStart : 0, end: pos(e.trimEnd) ? e.trimEnd : undefined };
}

function applyTrim(o: FfmpegOptions, trimStart?: number, trimEnd?: number): void {
  if (pos(trimStart)) o.startTime = trimStart.toFixed(3);
  if (pos(trimEnd)) {
    o.endTime = trimEnd.toFixed(3);
    delete o.duration;
  }
}

export function applyAudioEditToOptions(o: FfmpegOptions, e: AudioEdit | undefined): void {
  if (!e) return;
  applyTrim(o, e.trimStart, e.trimEnd);
  const chain: string[] = [];
  if (typeof e.volumeDb === 'number' && Math.abs(e.volumeDb) > 0.001) chain.push(`volume=${e.volumeDb.toFixed(2)}dB`);
  if (pos(e.fadeInSec)) chain.push(`afade=t=in:st=0:d=${e.fadeInSec.toFixed(3)}`);
  if (pos(e.fadeOutSec)) {
    const end = pos(e.trimEnd) ? e.trimEnd : e.durationSec ?? 0;
    const kept = Math.max(0, end - (e.trimStart ?? 0));
    if (kept > 0) chain.push(`afade=t=out:st=${Math.max(0, kept - e.fadeOutSec).toFixed(3)}:d=${e.fadeOutSec.toFixed(3)}`);
  }
  if (chain.length) o.audioFilter = chain.join(',');
}

const CRF_BY_QUALITY = { low: 32, high: 18, 'very-high': 15 } as const;

// H.264 and HEVC in 4:2:0 refuse a picture with an odd side ("width not divisible by 2"): a free
// crop or a typed size gives up one pixel instead of failing the whole conversion.
export const evenSide = (n: number) => Math.max(2, 2 * Math.floor(Math.round(n) / 2));

/** The size a video edit asks the output to stay under, in bytes, or none. */
export function videoEditTargetBytes(e: VideoEdit | undefined): number | undefined {
  return e && pos(e.targetSizeMB) ? Math.round(e.targetSizeMB * 1_048_576) : undefined;
}

export function applyVideoEditToOptions(o: FfmpegOptions, e: VideoEdit | undefined): void {
  if (!e) return;
  applyTrim(o, e.trimStart, e.trimEnd);
  const chain: string[] = [];
  if (e.crop) {
    const c = e.crop;
    chain.push(`crop=${evenSide(c.width)}:${evenSide(c.height)}:${Math.round(c.x)}:${Math.round(c.y)}`);
  }
  if (e.rotate === 90) chain.push('transpose=1');
  else if (e.rotate === 180) chain.push('transpose=1,transpose=1');
  else if (e.rotate === 270) chain.push('transpose=2');
  if (e.flipH) chain.push('hflip');
  if (e.flipV) chain.push('vflip');
  if (e.resize) chain.push(`scale=${evenSide(e.resize.width)}:${evenSide(e.resize.height)}`);
  if (chain.length) {
    o.videoFilter = chain.join(',');
    delete o.resolution;
  }
  // A target size is the request's `targetBytes` (videoEditTargetBytes): the back end knows the
  // clip's length and its audio, which the bitrate must leave room for.
  if (pos(e.targetSizeMB)) {
    delete o.crf;
  } else if (e.quality && e.quality !== 'medium') {
    o.crf = CRF_BY_QUALITY[e.quality];
  }
  if (pos(e.fps)) o.frameRate = e.fps;
  if (e.muteAudio) o.removeAudio = true;
  else if (typeof e.volumeDb === 'number' && Math.abs(e.volumeDb) > 0.001) {
    const v = `volume=${e.volumeDb.toFixed(2)}dB`;
    o.audioFilter = o.audioFilter ? `${o.audioFilter},${v}` : v;
  }
}
