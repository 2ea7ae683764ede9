// The audio editor's waveform: WaveSurfer over the page's own media element, with the time ruler and the
// one trim region, made anew for each file.
import { useEffect, useRef, useState, type RefObject } from 'react';
import WaveSurfer from 'wavesurfer.js';
import RegionsPlugin, { type Region } from 'wavesurfer.js/plugins/regions';
import TimelinePlugin from 'wavesurfer.js/plugins/timeline';
import { loadWaveform, releaseMedia, waveformMedia } from '../../previews/Players';
import { holdInRange, ms, useLatest, type Playhead } from '../mediaEditor';
import { MIN_RANGE, rulerLabel, rulerSpacing, valuesOf, type AudioEdit, type AudioEditValues } from './audioEdit';

export const ACCENT = '#0A84FF';

/**
 * Moves the position on the media element itself once it knows its length: the library parks a time set
 * during another seek and drops it when that seek's late "seeking" event arrives, so quick seeks got lost.
 */
export function seek(ws: WaveSurfer, time: number) {
  const media = ws.getMediaElement();
  if (media && media.readyState >= HTMLMediaElement.HAVE_METADATA) media.currentTime = time;
  else ws.setTime(time);
}

export const playhead = (ws: WaveSurfer): Playhead => ({
  now: () => ws.getCurrentTime(),
  playing: () => ws.isPlaying(),
  pause: () => ws.pause(),
  play: () => ws.play(),
  seek: (t) => seek(ws, t),
});

/** The region's edges: a 3 px line with a 6 px dot, on a 28 px grip that straddles the edge. */
function styleHandles(region: Region) {
  for (const side of ['left', 'right'] as const) {
    const handle = region.element?.querySelector<HTMLElement>(`[part~="region-handle-${side}"]`);
    if (!handle) continue;
    Object.assign(handle.style, {
      width: '28px',
      [side]: '-14px',
      border: 'none',
      borderRadius: '0',
      background: `linear-gradient(to right, transparent 12.5px, ${ACCENT} 12.5px, ${ACCENT} 15.5px, transparent 15.5px)`,
    });
    if (!handle.firstElementChild) {
      const dot = document.createElement('div');
      Object.assign(dot.style, { position: 'absolute', left: '11px', top: 'calc(50% - 3px)', width: '6px', height: '6px', borderRadius: '50%', background: ACCENT });
      handle.appendChild(dot);
    }
  }
}

interface WaveformOptions {
  /** A URL the page can load, or the file in memory; null when there is none. */
  audio: string | Blob | null | undefined;
  initialEdit: AudioEdit;
  /** The edit's values as last rendered, for the range that playback keeps to. */
  values: RefObject<AudioEditValues | null>;
  /** The values once the file is decoded; null while a new file loads. */
  onValues(values: AudioEditValues | null): void;
  /** The region's edges as dragged. */
  onRegion(start: number, end: number): void;
}

export function useWaveform({ audio, initialEdit, values, onValues, onRegion }: WaveformOptions) {
  const waveRef = useRef<HTMLDivElement>(null);
  const wsRef = useRef<WaveSurfer | null>(null);
  const regionRef = useRef<Region | null>(null);
  const [failed, setFailed] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const initialRef = useRef(initialEdit);
  const handlers = useLatest({ onValues, onRegion });

  useEffect(() => {
    const container = waveRef.current;
    setFailed(audio === null);
    handlers.current.onValues(null);
    if (!container || audio == null) return;
    const media = waveformMedia();
    const ws = WaveSurfer.create({
      container,
      media,
      height: 160,
      barWidth: 2.5,
      barGap: 2,
      barRadius: 3,
      normalize: true,
      waveColor: 'rgba(15, 23, 42, 0.22)',
      progressColor: ACCENT,
      cursorColor: ACCENT,
      cursorWidth: 2,
      interact: true,
    });
    wsRef.current = ws;
    const regions = ws.registerPlugin(RegionsPlugin.create());
    let live = true;
    const fromRegion = (r: Region) => handlers.current.onRegion(ms(r.start), ms(r.end));
    regions.on('region-update', fromRegion);
    regions.on('region-updated', fromRegion);
    ws.on('play', () => setPlaying(true));
    ws.on('pause', () => setPlaying(false));
    ws.on('finish', () => {
      setPlaying(false);
      const v = values.current;
      if (v) seek(ws, v.trimStart);
    });
    ws.on('timeupdate', (t) => {
      setTime(t);
      const v = values.current;
      if (v) holdInRange(playhead(ws), t, v);
    });
    loadWaveform(ws, audio).then(
      () => {
        if (!live) return;
        const duration = ws.getDuration();
        if (!(duration > 0)) return setFailed(true);
        const v = valuesOf(initialRef.current, duration);
        ws.registerPlugin(
          TimelinePlugin.create({
            ...rulerSpacing(duration, container.clientWidth),
            formatTimeCallback: rulerLabel,
            style: { fontSize: '10px', color: 'var(--ink-tertiary, #86868b)', fontFamily: 'var(--font-mono, monospace)' },
          }),
        );
        const region = regions.addRegion({ start: v.trimStart, end: v.trimEnd, color: 'rgba(10, 132, 255, 0.12)', drag: false, resize: true, minLength: MIN_RANGE });
        regionRef.current = region;
        styleHandles(region);
        region.on('render', () => styleHandles(region));
        seek(ws, v.trimStart);
        handlers.current.onValues(v);
      },
      () => live && setFailed(true),
    );
    return () => {
      live = false;
      regionRef.current = null;
      wsRef.current = null;
      ws.destroy();
      releaseMedia(media);
    };
  }, [audio]); // eslint-disable-line react-hooks/exhaustive-deps

  return { waveRef, wsRef, regionRef, failed, playing, setPlaying, time };
}
