// The waveform player for audio and the video player, sharing one set of controls.
import { Maximize, Minimize, Pause, PictureInPicture2, Play, RotateCcw, Volume2, VolumeX } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import WaveSurfer from 'wavesurfer.js';
import { Spinner } from '../common/ui';
import { formatFileSize } from '../common/numbers';
import { shortenFileName } from '../common/names';
import { elementPlayhead, holdInRange, outsideRange } from './playRange';
import type { PreviewSource } from './sources';
import { formatTime } from './time';

const ACCENT = '#0A84FF';
const START_VOLUME = 0.8;
export const UNAVAILABLE = 'Preview unavailable';
export const REFUSED = "Can't play this format here";

export function useObjectUrl(blob: Blob | undefined): string | undefined {
  const [url, setUrl] = useState<string>();
  useEffect(() => {
    if (!blob) return setUrl(undefined);
    const u = URL.createObjectURL(blob);
    setUrl(u);
    return () => URL.revokeObjectURL(u);
  }, [blob]);
  return url;
}

/** The kept part of a file being edited, in seconds; no end means to the end of the file. */
export interface TrimRange {
  start: number;
  end?: number;
}

/** The trim range within a known duration, or null without a range or duration. */
function rangeWithin(trim: TrimRange | undefined, duration: number): [number, number] | null {
  if (!trim || !(duration > 0)) return null;
  const end = Math.min(duration, trim.end !== undefined && trim.end > 0 ? trim.end : duration);
  return [Math.min(Math.max(0, trim.start), end), end];
}

/**
 * A waveform's length: the decoded one, since WebKitGTK's media element only guesses an Ogg file's length
 * (a 3 s Vorbis file reads 2 s) or leaves it unknown; the element's without decoded audio.
 */
function waveformLength(ws: WaveSurfer): number {
  const decoded = ws.getDecodedData()?.duration ?? 0;
  return decoded > 0 ? decoded : ws.getDuration();
}

/**
 * Playback and seeking kept inside the trim range; `floor` is the earliest start (a video shows its first
 * frame at 0.01 s), `length` the length when it is known better than the element knows it.
 */
function useTrimmedPlayback(el: HTMLMediaElement | null, trim: TrimRange | undefined, floor = 0, length = 0) {
  useEffect(() => {
    if (!el || !trim) return;
    const range = () => {
      const r = rangeWithin(trim, length > 0 ? length : el.duration);
      return r && ([Math.max(floor, r[0]), r[1]] as const);
    };
    const player = elementPlayhead(el);
    const hold = () => {
      const r = range();
      if (r) holdInRange(player, el.currentTime, { trimStart: r[0], trimEnd: r[1] });
    };
    const toStart = () => {
      const r = range();
      if (r) el.currentTime = r[0];
    };
    // timeupdate comes four times a second; while playing the end is watched every frame.
    let frame = 0;
    const watch = () => {
      hold();
      if (!el.paused) frame = requestAnimationFrame(watch);
    };
    const onPlay = () => {
      const r = range();
      if (r && outsideRange(el.currentTime, r[0], r[1])) el.currentTime = r[0];
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(watch);
    };
    if (el.readyState >= 1) toStart();
    el.addEventListener('loadedmetadata', toStart);
    el.addEventListener('timeupdate', hold);
    el.addEventListener('play', onPlay);
    return () => {
      cancelAnimationFrame(frame);
      el.removeEventListener('loadedmetadata', toStart);
      el.removeEventListener('timeupdate', hold);
      el.removeEventListener('play', onPlay);
    };
  }, [el, trim?.start, trim?.end, floor, length]); // eslint-disable-line react-hooks/exhaustive-deps
}

/**
 * Loads a waveform from a URL or bytes. The library waits for the media element's metadata before it
 * decodes, so a file the element rejects would never settle: its error ends the load instead.
 */
export function loadWaveform(ws: WaveSurfer, audio: string | Blob, peaks?: number[][], duration?: number): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const off = ws.once('error', reject);
    (typeof audio === 'string' ? ws.load(audio, peaks, duration) : ws.loadBlob(audio, peaks, duration)).then(resolve, reject).finally(off);
  });
}

/**
 * A media element for a waveform, kept by the page so that `releaseMedia` ends it instead of the library.
 * Only its metadata is loaded up front: the waveform itself comes from decoding the bytes.
 */
export function waveformMedia(volume = 1): HTMLAudioElement {
  const el = new Audio();
  el.preload = 'metadata';
  el.volume = volume;
  return el;
}

/**
 * Stops a media element and lets go of its source. WebKitGTK deadlocks when an element is reset while its
 * pipeline is still starting (a streaming thread waits for the main thread, which waits for that thread's
 * lock), so an element still fetching its metadata is reset once it has them or has failed.
 */
export function releaseMedia(el: HTMLMediaElement): void {
  el.pause();
  const reset = () => {
    el.removeEventListener('loadedmetadata', reset);
    el.removeEventListener('error', reset);
    el.removeAttribute('src');
    el.load();
  };
  const starting = el.readyState < HTMLMediaElement.HAVE_METADATA && !el.error && el.networkState === HTMLMediaElement.NETWORK_LOADING;
  if (!starting) return reset();
  el.addEventListener('loadedmetadata', reset);
  el.addEventListener('error', reset);
}

export function sourceUrl(source: PreviewSource | null, blobUrl: string | undefined): string | undefined {
  return source?.url ?? blobUrl;
}

interface MediaState {
  playing: boolean;
  time: number;
  duration: number;
  muted: boolean;
  volume: number;
}

/** The element's state; `length`, when known, stands for the element's duration. */
function useMediaState(el: HTMLMediaElement | null, length = 0): MediaState {
  const [state, setState] = useState<MediaState>({ playing: false, time: 0, duration: 0, muted: false, volume: START_VOLUME });
  useEffect(() => {
    if (!el) return;
    const read = () =>
      setState({ playing: !el.paused, time: el.currentTime, duration: Number.isFinite(el.duration) ? el.duration : 0, muted: el.muted, volume: el.volume });
    const events = ['play', 'pause', 'timeupdate', 'durationchange', 'loadedmetadata', 'volumechange', 'ended', 'seeked'];
    for (const e of events) el.addEventListener(e, read);
    read();
    return () => {
      for (const e of events) el.removeEventListener(e, read);
    };
  }, [el]);
  return length > 0 ? { ...state, duration: length } : state;
}

function Controls({ el, state, range, onRefused, children }: { el: HTMLMediaElement | null; state: MediaState; range?: [number, number] | null; onRefused: () => void; children?: React.ReactNode }) {
  const [from, to] = range ?? [0, state.duration || 0];
  const toggle = () => {
    if (!el) return;
    if (el.paused) el.play().catch(onRefused);
    else el.pause();
  };
  return (
    <div className="pw-pv-controls">
      <button type="button" className="pw-pv-play" aria-label={state.playing ? 'Pause' : 'Play'} onClick={toggle} disabled={!el}>
        {state.playing ? <Pause size={18} /> : <Play size={18} />}
      </button>
      <button type="button" aria-label="Restart" onClick={() => el && (el.currentTime = from)} disabled={!el}>
        <RotateCcw size={14} />
      </button>
      <span className="pw-pv-time">{formatTime(state.time)}</span>
      <input
        type="range"
        aria-label="Seek"
        min={from}
        max={to}
        step={0.01}
        value={Math.max(from, Math.min(state.time, to))}
        onChange={(e) => el && (el.currentTime = Number(e.target.value))}
      />
      <span className="pw-pv-time">{formatTime(state.duration)}</span>
      <button type="button" aria-label={state.muted ? 'Unmute' : 'Mute'} onClick={() => el && (el.muted = !el.muted)} disabled={!el}>
        {state.muted ? <VolumeX size={14} /> : <Volume2 size={14} />}
      </button>
      <input
        type="range"
        aria-label="Volume"
        className="pw-pv-volume"
        min={0}
        max={1}
        step={0.01}
        value={state.muted ? 0 : state.volume}
        onChange={(e) => {
          if (!el) return;
          el.volume = Number(e.target.value);
          el.muted = el.volume === 0;
        }}
      />
      {children}
    </div>
  );
}

export function WaveformPlayer({ source, name, size, trim }: { source: PreviewSource; name: string; size: number; trim?: TrimRange }) {
  const waveRef = useRef<HTMLDivElement>(null);
  const [audio, setAudio] = useState<HTMLAudioElement | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [length, setLength] = useState(0);
  const state = useMediaState(audio, length);
  useTrimmedPlayback(audio, trim, 0, length);
  const range = rangeWithin(trim, state.duration);

  useEffect(() => {
    if (!waveRef.current) return;
    const el = waveformMedia(START_VOLUME);
    const ws = WaveSurfer.create({
      container: waveRef.current,
      media: el,
      height: 88,
      barWidth: 2.5,
      barGap: 2,
      barRadius: 3,
      normalize: true,
      waveColor: 'rgba(128,128,128,0.45)',
      progressColor: ACCENT,
      cursorColor: ACCENT,
    });
    let live = true;
    const url = source.blob ? URL.createObjectURL(source.blob) : source.url!;
    // Undecodable audio still plays when the element knows its length: draw it flat.
    const flat = () =>
      new Promise<number>((resolve, reject) => {
        const probe = new Audio();
        probe.preload = 'metadata';
        probe.onloadedmetadata = () => (Number.isFinite(probe.duration) && probe.duration > 0 ? resolve(probe.duration) : reject());
        probe.onerror = () => reject();
        probe.src = url;
      }).then((duration) => (live ? loadWaveform(ws, url, [[0, 0]], duration) : undefined));
    const first = loadWaveform(ws, source.blob ?? url);
    first
      .catch(() => (live ? flat() : undefined))
      .then(() => {
        if (!live) return;
        setLength(waveformLength(ws));
        setAudio(el);
      })
      .catch(() => {
        if (live) setFailure(UNAVAILABLE);
      });
    return () => {
      live = false;
      setLength(0);
      ws.destroy();
      releaseMedia(el);
      if (source.blob) URL.revokeObjectURL(url);
    };
  }, [source]);

  return (
    <div className="pw-pv-audio" data-testid="preview-audio">
      {failure === UNAVAILABLE ? (
        <div className="pw-pv-unavailable">{UNAVAILABLE}</div>
      ) : (
        <>
          <div className="pw-pv-wavebox">
            <div className="pw-pv-wave" ref={waveRef} />
            {range && <TrimShade range={range} duration={state.duration} />}
          </div>
          {failure && <div className="pw-pv-note">{failure}</div>}
          <Controls el={audio} state={state} range={range} onRefused={() => setFailure(REFUSED)} />
        </>
      )}
      <div className="pw-pv-caption">
        <span title={name}>{shortenFileName(name)}</span> <span>{formatFileSize(size)}</span>
      </div>
    </div>
  );
}

/** The parts outside the trim range dimmed, the range framed. */
function TrimShade({ range: [start, end], duration }: { range: [number, number]; duration: number }) {
  const pct = (t: number) => `${(100 * t) / duration}%`;
  return (
    <div className="pw-pv-trim" data-testid="trim-shade" data-start={start} data-end={end} aria-hidden>
      <span className="pw-pv-trim__out" style={{ left: 0, width: pct(start) }} />
      <span className="pw-pv-trim__frame" style={{ left: pct(start), width: pct(end - start) }} />
      <span className="pw-pv-trim__out" style={{ left: pct(end), right: 0 }} />
    </div>
  );
}

function VideoFullscreen({ url, start, onClose }: { url: string; start: number; onClose: () => void }) {
  const [el, setEl] = useState<HTMLVideoElement | null>(null);
  const [refused, setRefused] = useState(false);
  const state = useMediaState(el);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      onClose();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onClose]);
  useEffect(() => {
    if (!el) return;
    el.currentTime = start;
    el.play().catch(() => setRefused(true));
  }, [el, start]);
  return createPortal(
    <div className="pw-pv-videofull" role="dialog" aria-modal="true" aria-label="Video fullscreen">
      <video ref={setEl} src={url} playsInline />
      {refused && <div className="pw-pv-note">{REFUSED}</div>}
      <Controls el={el} state={state} onRefused={() => setRefused(true)}>
        {document.pictureInPictureEnabled && (
          <button type="button" aria-label="Picture in picture" onClick={() => el?.requestPictureInPicture().catch(() => {})}>
            <PictureInPicture2 size={14} />
          </button>
        )}
        <button type="button" aria-label="Exit fullscreen" onClick={onClose}>
          <Minimize size={14} />
        </button>
      </Controls>
    </div>,
    document.body,
  );
}

export function VideoPlayer({ url, trim }: { url: string; trim?: TrimRange }) {
  const [el, setEl] = useState<HTMLVideoElement | null>(null);
  const [loading, setLoading] = useState(true);
  const [failure, setFailure] = useState<string | null>(null);
  const [full, setFull] = useState<number | null>(null);
  const state = useMediaState(el);
  useTrimmedPlayback(el, trim, 0.01);
  useEffect(() => {
    setLoading(true);
    setFailure(null);
  }, [url]);
  if (failure === UNAVAILABLE) return <div className="pw-pv-unavailable">{UNAVAILABLE}</div>;
  return (
    <div className="pw-pv-video" data-testid="preview-video">
      <div className="pw-pv-video__stage">
        <video
          ref={(v) => {
            if (v && v !== el) v.volume = START_VOLUME;
            setEl(v);
          }}
          src={url}
          preload="metadata"
          playsInline
          onLoadedData={() => setLoading(false)}
          onError={() => setFailure(UNAVAILABLE)}
        />
        {loading && <Spinner label="Loading video" />}
      </div>
      {failure && <div className="pw-pv-note">{failure}</div>}
      <Controls el={el} state={state} range={rangeWithin(trim, state.duration)} onRefused={() => setFailure(REFUSED)}>
        <button
          type="button"
          aria-label="Fullscreen"
          onClick={() => {
            el?.pause();
            setFull(el?.currentTime ?? 0);
          }}
        >
          <Maximize size={14} />
        </button>
      </Controls>
      {full !== null && <VideoFullscreen url={url} start={full} onClose={() => setFull(null)} />}
    </div>
  );
}
