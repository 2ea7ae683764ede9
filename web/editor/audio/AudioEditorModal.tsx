// The audio editor dialog: a waveform with one trim range, fades and a volume change; it hands back an audio edit record.
import clsx from 'clsx';
import { useEffect, useState } from 'react';
import { formatNumber } from '../../common/numbers';
import { useHoldsScreen } from '../../common/screenHolders';
import { Spinner } from '../../common/ui';
import { EditorFooter, EditorFrame, MediaTransport } from '../EditorFrame';
import { capitalised, togglePlayback, typedTrim, useDrafts, useEditorKeys, useLatest, type DraftField, type MediaEditorProps } from '../mediaEditor';
import { compactLength, formatEditTime } from '../editTimes';
import { AUDIO_TOOLS, audioEditOf, fadeLimit, previewGain, seekWithin, toolOf, volumeText, VOLUME_MAX, VOLUME_MIN, type AudioEdit, type AudioEditValues, type AudioTool } from './audioEdit';
import { playhead, seek, useWaveform } from './useWaveform';
import './audioEditor.css';

const UNAVAILABLE = 'Preview unavailable';
const TOOL_CHOICES = AUDIO_TOOLS.map((t): [AudioTool, string] => [t, capitalised(t)]);

export interface AudioEditorModalProps extends MediaEditorProps<AudioEdit> {
  /** A URL the page can load, or the file in memory; undefined while the host still reads it, null when there is none. */
  audio: string | Blob | null | undefined;
  /** "trim", "fade" or "volume"; anything else starts on trim. */
  initialTool?: string | null;
}

export function AudioEditorModal({ fileName, audio, initialEdit, applyToAll, initialTool, onApply, onClose }: AudioEditorModalProps) {
  useHoldsScreen();
  const [tool, setTool] = useState<AudioTool>(() => toolOf(initialTool));
  /** The edit's values; null until the file is decoded. */
  const [values, setValues] = useState<AudioEditValues | null>(null);
  const [allChecked, setAllChecked] = useState(applyToAll?.defaultChecked ?? false);
  const valuesRef = useLatest(values);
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

  const { waveRef, wsRef, regionRef, failed, playing, setPlaying, time } = useWaveform({
    audio,
    initialEdit,
    values: valuesRef,
    onValues: setValues,
    onRegion: (start, end) => setRange(start, end, false),
  });

  const volumeDb = values?.volumeDb ?? 0;
  useEffect(() => {
    if (ready) wsRef.current?.setVolume(previewGain(volumeDb));
  }, [ready, volumeDb]); // eslint-disable-line react-hooks/exhaustive-deps

  const togglePlay = () => {
    const ws = wsRef.current;
    const v = valuesRef.current;
    if (ws && v) togglePlayback(playhead(ws), v, () => setPlaying(false));
  };

  const apply = () => {
    const v = valuesRef.current;
    if (v) onApply(audioEditOf(v), allChecked);
  };

  const times = useDrafts<'start' | 'end'>((edge, text) => {
    const v = valuesRef.current;
    const r = v && typedTrim(edge, text, v);
    if (r) setRange(r.start, r.end, true);
  });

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

      <MediaTransport
        block="pw-ae"
        clockTestId="audio-clock"
        iconSize={18}
        playDisabled={!ready}
        playing={playing}
        onTogglePlay={togglePlay}
        time={time}
        duration={values?.duration ?? 0}
        choices={{ className: 'pw-ae__tools', label: 'Tool', options: TOOL_CHOICES, value: tool, onChange: (t) => setTool(t) }}
      />

      <div className="pw-ae__panel" data-testid={`audio-${tool}-panel`}>
        {tool === 'trim' && (
          <TrimPanel values={values} field={times.field} onReset={() => values && setRange(0, values.duration, true)} />
        )}
        {tool === 'fade' && <FadePanel values={values} onChange={setValue} />}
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

function TrimPanel({ values, field, onReset }: { values: AudioEditValues | null; field: DraftField<'start' | 'end'>; onReset(): void }) {
  const ready = values !== null;
  return (
    <>
      <label className="pw-ae__field">
        Start
        <input type="text" aria-label="Trim start time" placeholder="0:00.000" disabled={!ready} {...field('start', values ? formatEditTime(values.trimStart) : '')} />
      </label>
      <label className="pw-ae__field">
        End
        <input type="text" aria-label="Trim end time" placeholder="0:00.000" disabled={!ready} {...field('end', values ? formatEditTime(values.trimEnd) : '')} />
      </label>
      <button type="button" disabled={!ready} onClick={onReset}>
        Reset
      </button>
      <span className="pw-ae__length" data-testid="audio-length">
        Length {compactLength(values ? values.trimEnd - values.trimStart : 0)}
      </span>
    </>
  );
}

/** Fades stay within half of the range. */
function FadePanel({ values, onChange }: { values: AudioEditValues | null; onChange(patch: Partial<AudioEditValues>): void }) {
  const limit = values ? fadeLimit(values.trimStart, values.trimEnd) : 0;
  const off = !values || limit <= 0;
  const fadeIn = values?.fadeInSec ?? 0;
  const fadeOut = values?.fadeOutSec ?? 0;
  return (
    <>
      <Slider label="Fade in" min={0} max={limit} step={0.1} value={fadeIn} disabled={off} text={`${formatNumber(fadeIn, { min: 1 })} s`} onChange={(x) => onChange({ fadeInSec: Math.min(x, limit) })} />
      <Slider label="Fade out" min={0} max={limit} step={0.1} value={fadeOut} disabled={off} text={`${formatNumber(fadeOut, { min: 1 })} s`} onChange={(x) => onChange({ fadeOutSec: Math.min(x, limit) })} />
    </>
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
