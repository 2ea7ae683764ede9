// The audio editor dialog: a waveform with one trim range, fades and a volume change; it hands back an audio edit record.
import clsx from 'clsx';
import { Pause, Play } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import WaveSurfer from 'wavesurfer.js';
import { loadWaveform, releaseMedia, waveformMedia } from '../../previews/Players';
import RegionsPlugin, { type Region } from 'wavesurfer.js/plugins/regions';
import TimelinePlugin from 'wavesurfer.js/plugins/timeline';
import { formatNumber } from '../../common/numbers';
import { useHoldsScreen } from '../../common/screenHolders';
import { Spinner } from '../../common/ui';
import { EditorFooter, EditorFrame } from '../EditorFrame';
import { capitalised, holdInRange, ms, togglePlayback, useEditorKeys, type MediaEditorProps, type Playhead } from '../mediaEditor';
import { formatTime } from '../../previews/time';
import { compactLength, formatEditTime, parseEditTime } from '../editTimes';
import {
  AUDIO_TOOLS,
  audioEditOf,
  clampTypedEnd,
  clampTypedStart,
  fadeLimit,
  MIN_RANGE,
  previewGain,
  rulerLabel,
  rulerSpacing,
  seekWithin,
  toolOf,
  valuesOf,
  volumeText,
  VOLUME_MAX,
  VOLUME_MIN,
  type AudioEdit,
  type AudioEditValues,
  type AudioTool,
} from './audioEdit';
import './audioEditor.css';

const ACCENT = '#0A84FF';
const UNAVAILABLE = 'Preview unavailable';

export interface AudioEditorModalProps extends MediaEditorProps<AudioEdit> {
  /** A URL the page can load, or the file in memory; undefined while the host still reads it, null when there is none. */
  audio: string | Blob | null | undefined;
  /** "trim", "fade" or "volume"; anything else starts on trim. */
  initialTool?: string | null;
}

/**
 * Moves the position on the media element itself once it knows its length: the library parks a time set
 * during another seek and drops it when that seek's late "seeking" event arrives, so quick seeks got lost.
 */
function seek(ws: WaveSurfer, time: number) {
  const media = ws.getMediaElement();
  if (media && media.readyState >= HTMLMediaElement.HAVE_METADATA) media.currentTime = time;
  else ws.setTime(time);
}

const playhead = (ws: WaveSurfer): Playhead => ({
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

export function AudioEditorModal({ fileName, audio, initialEdit, applyToAll, initialTool, onApply, onClose }: AudioEditorModalProps) {
  useHoldsScreen();
  const waveRef = useRef<HTMLDivElement>(null);
  const wsRef = useRef<WaveSurfer | null>(null);
  const regionRef = useRef<Region | null>(null);
  const [failed, setFailed] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const [tool, setTool] = useState<AudioTool>(() => toolOf(initialTool));
  /** The edit's values; null until the file is decoded. */
  const [values, setValues] = useState<AudioEditValues | null>(null);
  const [drafts, setDrafts] = useState<{ start?: string; end?: string }>({});
  const [allChecked, setAllChecked] = useState(applyToAll?.defaultChecked ?? false);
  const valuesRef = useRef(values);
  valuesRef.current = values;
  const initialRef = useRef(initialEdit);
  const ready = values !== null;

  /** A new range, with the fades kept within half of it. */
  const setRange = (start: number, end: number, moveRegion: boolean) => {
    setValues((v) => {
      if (!v) return v;
      const limit = fadeLimit(start, end);
      return { ...v, trimStart: start, trimEnd: end, fadeInSec: Math.min(v.fadeInSec, limit), fadeOutSec: Math.min(v.fadeOutSec, limit) };
    });
    if (moveRegion) regionRef.current?.setOptions({ start, end });
  };
  const setRangeRef = useRef(setRange);
  setRangeRef.current = setRange;

  useEffect(() => {
    const container = waveRef.current;
    setFailed(audio === null);
    setValues(null);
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
    const fromRegion = (r: Region) => setRangeRef.current(ms(r.start), ms(r.end), false);
    regions.on('region-update', fromRegion);
    regions.on('region-updated', fromRegion);
    ws.on('play', () => setPlaying(true));
    ws.on('pause', () => setPlaying(false));
    ws.on('finish', () => {
      setPlaying(false);
      const v = valuesRef.current;
      if (v) seek(ws, v.trimStart);
    });
    ws.on('timeupdate', (t) => {
      setTime(t);
      const v = valuesRef.current;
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
        setValues(v);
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
  }, [audio]);

  const volumeDb = values?.volumeDb ?? 0;
  useEffect(() => {
    if (ready) wsRef.current?.setVolume(previewGain(volumeDb));
  }, [ready, volumeDb]);

  const togglePlay = () => {
    const ws = wsRef.current;
    const v = valuesRef.current;
    if (ws && v) togglePlayback(playhead(ws), v, () => setPlaying(false));
  };

  const apply = () => {
    const v = valuesRef.current;
    if (v) onApply(audioEditOf(v), allChecked);
  };

  const commitTime = (which: 'start' | 'end') => {
    const v = valuesRef.current;
    const text = drafts[which];
    setDrafts((d) => ({ ...d, [which]: undefined }));
    if (!v || text === undefined) return;
    const typed = parseEditTime(text);
    if (typed === null) return;
    if (which === 'start') setRange(ms(clampTypedStart(typed, v.trimEnd)), v.trimEnd, true);
    else setRange(v.trimStart, ms(clampTypedEnd(typed, v.trimStart, v.duration)), true);
  };

  useEditorKeys({
    close: onClose,
    ready: () => !!valuesRef.current && !!wsRef.current,
    apply,
    togglePlay,
    more: (e, slider) => {
      const v = valuesRef.current;
      const ws = wsRef.current;
      // A focused slider keeps its own arrows and ends.
      if (slider || !v || !ws) return;
      const now = ws.getCurrentTime();
      let to: number | null = null;
      if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') to = seekWithin(now, (e.key === 'ArrowLeft' ? -1 : 1) * (e.shiftKey ? 5 : 1), v.trimStart, v.trimEnd);
      else if (e.key === 'Home') to = v.trimStart;
      else if (e.key === 'End') to = Math.max(v.trimStart, v.trimEnd - 0.05);
      if (to === null) return;
      e.preventDefault();
      seek(ws, to);
    },
  });

  const changed = values !== null && Object.keys(audioEditOf(values)).length > 0;
  const limit = values ? fadeLimit(values.trimStart, values.trimEnd) : 0;
  const fadeOff = !values || limit <= 0;
  const setValue = (patch: Partial<AudioEditValues>) => setValues((v) => (v ? { ...v, ...patch } : v));

  return (
    <EditorFrame block="pw-ae" testId="audio-editor" label="Edit audio" fileName={fileName} onClose={onClose}>

      <div className="pw-ae__stage">
        {failed ? (
          <div className="pw-ae__unavailable">{UNAVAILABLE}</div>
        ) : (
          !ready && (
            <div className="pw-ae__loading">
              <Spinner label="Loading audio" />
            </div>
          )
        )}
        <div ref={waveRef} className={clsx('pw-ae__wave', failed && 'is-hidden')} data-testid="audio-waveform" />
      </div>

      <div className="pw-ae__transport">
        <button type="button" className="pw-ae__play" aria-label={playing ? 'Pause' : 'Play'} disabled={!ready} onClick={togglePlay}>
          {playing ? <Pause size={18} /> : <Play size={18} />}
        </button>
        <span className="pw-ae__clock" data-testid="audio-clock" data-time={time.toFixed(3)}>
          <span>{formatTime(time)}</span> / <span>{formatTime(values?.duration ?? 0)}</span>
        </span>
        <span className="pw-ae__spacer" />
        <div className="pw-ae__tools" role="group" aria-label="Tool">
          {AUDIO_TOOLS.map((t) => (
            <button key={t} type="button" aria-pressed={tool === t} className={clsx(tool === t && 'is-on')} onClick={() => setTool(t)}>
              {capitalised(t)}
            </button>
          ))}
        </div>
      </div>

      <div className="pw-ae__panel" data-testid={`audio-${tool}-panel`}>
        {tool === 'trim' && (
          <>
            <label className="pw-ae__field">
              Start
              <input
                type="text"
                aria-label="Trim start time"
                placeholder="0:00.000"
                disabled={!ready}
                value={drafts.start ?? (values ? formatEditTime(values.trimStart) : '')}
                onChange={(e) => setDrafts((d) => ({ ...d, start: e.target.value }))}
                onBlur={() => commitTime('start')}
                onKeyDown={(e) => e.key === 'Enter' && commitTime('start')}
              />
            </label>
            <label className="pw-ae__field">
              End
              <input
                type="text"
                aria-label="Trim end time"
                placeholder="0:00.000"
                disabled={!ready}
                value={drafts.end ?? (values ? formatEditTime(values.trimEnd) : '')}
                onChange={(e) => setDrafts((d) => ({ ...d, end: e.target.value }))}
                onBlur={() => commitTime('end')}
                onKeyDown={(e) => e.key === 'Enter' && commitTime('end')}
              />
            </label>
            <button type="button" disabled={!ready} onClick={() => values && setRange(0, values.duration, true)}>
              Reset
            </button>
            <span className="pw-ae__length" data-testid="audio-length">
              Length {compactLength(values ? values.trimEnd - values.trimStart : 0)}
            </span>
          </>
        )}
        {tool === 'fade' && (
          <>
            <Slider label="Fade in" min={0} max={limit} step={0.1} value={values?.fadeInSec ?? 0} disabled={fadeOff} text={`${formatNumber(values?.fadeInSec ?? 0, { min: 1 })} s`} onChange={(x) => setValue({ fadeInSec: Math.min(x, limit) })} />
            <Slider label="Fade out" min={0} max={limit} step={0.1} value={values?.fadeOutSec ?? 0} disabled={fadeOff} text={`${formatNumber(values?.fadeOutSec ?? 0, { min: 1 })} s`} onChange={(x) => setValue({ fadeOutSec: Math.min(x, limit) })} />
          </>
        )}
        {tool === 'volume' && (
          <Slider label="Volume" min={VOLUME_MIN} max={VOLUME_MAX} step={0.5} value={volumeDb} disabled={!ready} text={volumeText(volumeDb)} onChange={(x) => setValue({ volumeDb: x })} />
        )}
      </div>

      <EditorFooter
        block="pw-ae"
        resetDisabled={!changed}
        onReset={() => {
          if (!values) return;
          setRange(0, values.duration, true);
          setValue({ fadeInSec: 0, fadeOutSec: 0, volumeDb: 0 });
        }}
        applyToAllCount={applyToAll?.count}
        allChecked={allChecked}
        onAllChecked={setAllChecked}
        onCancel={onClose}
        applyDisabled={!ready}
        onApply={apply}
      />
    </EditorFrame>
  );
}

function Slider(props: { label: string; min: number; max: number; step: number; value: number; disabled: boolean; text: string; onChange(v: number): void }) {
  return (
    <label className="pw-ae__slider">
      <span>{props.label}</span>
      <input
        type="range"
        aria-label={props.label}
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        disabled={props.disabled}
        onChange={(e) => props.onChange(Number(e.target.value))}
      />
      <output>{props.text}</output>
    </label>
  );
}
