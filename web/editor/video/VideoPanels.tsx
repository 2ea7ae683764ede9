// The video editor's panels below the timeline, one a tab.
import clsx from 'clsx';
import { Lock, Unlock, ZoomIn, ZoomOut } from 'lucide-react';
import { formatNumber } from '../../common/numbers';
import { volumeText } from '../audio/audioEdit';
import { compactLength, formatEditTime } from '../editTimes';
import type { DraftField } from '../mediaEditor';
import {
  estimateText,
  frameAspect,
  MAX_ZOOM,
  nextZoom,
  presetSize,
  QUALITIES,
  RATIOS,
  RESIZE_PRESETS,
  shownCrop,
  transformSummary,
  volumePercent,
  VOLUME_MAX,
  VOLUME_MIN,
  zoomText,
  type NumberField,
  type RatioId,
  type VideoEditValues,
} from './videoEdit';

export type VideoField = 'start' | 'end' | NumberField;

interface PanelProps {
  values: VideoEditValues;
  update(patch: Partial<VideoEditValues>): void;
}
interface FieldsProps extends PanelProps {
  ready: boolean;
  field: DraftField<VideoField>;
}

export function TrimPanel({ values, ready, field, onReset }: FieldsProps & { onReset(): void }) {
  return (
    <>
      <p className="pw-ve__hint">Drag the handles on the timeline above, or drag the selection to slide it. Type an exact time here when you need the frame.</p>
      <label className="pw-ve__field">
        Start
        <input type="text" aria-label="Trim start time" placeholder="0:00.000" disabled={!ready} {...field('start', formatEditTime(values.trimStart))} />
      </label>
      <label className="pw-ve__field">
        End
        <input type="text" aria-label="Trim end time" placeholder="0:00.000" disabled={!ready} {...field('end', formatEditTime(values.trimEnd))} />
      </label>
      <button type="button" disabled={!ready} onClick={onReset}>
        Reset
      </button>
      <span className="pw-ve__note" data-testid="video-length">
        Length {compactLength(values.trimEnd - values.trimStart)}
      </span>
    </>
  );
}

export function CropPanel({ values, ready, field, ratio, onRatio, zoom, onZoom }: FieldsProps & { ratio: RatioId; onRatio(id: RatioId): void; zoom: number; onZoom(zoom: (z: number) => number): void }) {
  const box = shownCrop(values);
  return (
    <>
      <div className="pw-ve__group" role="group" aria-label="Aspect ratio">
        {RATIOS.map((r) => (
          <button key={r.id} type="button" aria-pressed={ratio === r.id} className={clsx(ratio === r.id && 'is-on')} disabled={!ready} onClick={() => onRatio(r.id)}>
            {r.label}
          </button>
        ))}
      </div>
      <div className="pw-ve__group">
        <button type="button" aria-label="Zoom out" disabled={zoom <= 1} onClick={() => onZoom((z) => nextZoom(z, -1))}>
          <ZoomOut size={14} />
        </button>
        <button type="button" title="Fit to view" onClick={() => onZoom(() => 1)}>
          {zoomText(zoom)}
        </button>
        <button type="button" aria-label="Zoom in" disabled={zoom >= MAX_ZOOM} onClick={() => onZoom((z) => nextZoom(z, 1))}>
          <ZoomIn size={14} />
        </button>
      </div>
      {(['x', 'y', 'w', 'h'] as const).map((k) => (
        <label key={k} className="pw-ve__field is-number">
          {k.toUpperCase()}
          <input type="text" inputMode="numeric" aria-label={`Crop ${k.toUpperCase()}`} disabled={!ready || !(values.width > 0)} {...field(k, String({ x: box.x, y: box.y, w: box.width, h: box.height }[k]))} />
        </label>
      ))}
      <p className="pw-ve__note">
        Pixel coordinates in source video ({values.width} x {values.height}). Crop is applied at encode time.
      </p>
    </>
  );
}

export function TransformPanel({ values, update }: PanelProps) {
  return (
    <>
      <button type="button" onClick={() => update({ rotate: ((values.rotate + 270) % 360) as VideoEditValues['rotate'] })}>
        Rotate 90 L
      </button>
      <button type="button" onClick={() => update({ rotate: ((values.rotate + 90) % 360) as VideoEditValues['rotate'] })}>
        Rotate 90 R
      </button>
      <button type="button" aria-pressed={values.flipH} onClick={() => update({ flipH: !values.flipH })}>
        Flip H
      </button>
      <button type="button" aria-pressed={values.flipV} onClick={() => update({ flipV: !values.flipV })}>
        Flip V
      </button>
      <span className="pw-ve__note" data-testid="transform-summary">
        {transformSummary(values.rotate, values.flipH, values.flipV)}
      </span>
    </>
  );
}

export function ResizePanel({ values, update, ready, field }: FieldsProps) {
  const aspect = frameAspect(values);
  return (
    <>
      <div className="pw-ve__group" role="group" aria-label="Presets">
        {RESIZE_PRESETS.map((p) => (
          <button
            key={p}
            type="button"
            aria-pressed={values.resizeH === p}
            className={clsx(values.resizeH === p && 'is-on')}
            disabled={!ready}
            onClick={() => {
              const s = presetSize(p, aspect);
              update({ resizeW: s.width, resizeH: s.height });
            }}
          >
            {p}p
          </button>
        ))}
      </div>
      <label className="pw-ve__field is-number">
        W
        <input type="text" inputMode="numeric" aria-label="Width" disabled={!ready} {...field('rw', String(values.resizeW))} />
      </label>
      <button type="button" className="pw-ve__lock" aria-label={values.lock ? 'Unlock aspect ratio' : 'Lock aspect ratio'} aria-pressed={values.lock} onClick={() => update({ lock: !values.lock })}>
        {values.lock ? <Lock size={14} /> : <Unlock size={14} />}
      </button>
      <label className="pw-ve__field is-number">
        H
        <input type="text" inputMode="numeric" aria-label="Height" disabled={!ready} {...field('rh', String(values.resizeH))} />
      </label>
      <span className="pw-ve__note">
        Source {values.width} x {values.height}
      </span>
    </>
  );
}

/** The "Audio" tab: the video's sound track muted or made louder or quieter. */
export function SoundPanel({ values, update }: PanelProps) {
  return (
    <>
      <label className="pw-ve__switch">
        <input type="checkbox" role="switch" aria-label="Mute audio" checked={values.muteAudio} onChange={(e) => update({ muteAudio: e.target.checked })} />
        <span>
          Mute audio
          <small>Drops the audio track entirely. Output file is silent.</small>
        </span>
      </label>
      <label className="pw-ve__slider">
        <span>Volume</span>
        <span className="pw-ve__scale">
          <input
            type="range"
            aria-label="Volume"
            min={VOLUME_MIN}
            max={VOLUME_MAX}
            step={0.5}
            value={values.volumeDb}
            disabled={values.muteAudio}
            onChange={(e) => update({ volumeDb: Number(e.target.value) })}
          />
          <span className="pw-ve__ticks">
            <span style={{ left: 0 }}>-24 dB</span>
            <span style={{ left: `${(-VOLUME_MIN / (VOLUME_MAX - VOLUME_MIN)) * 100}%` }}>0 dB</span>
            <span style={{ left: '100%' }}>+12 dB</span>
          </span>
        </span>
        <output data-testid="volume-value">
          {volumeText(values.volumeDb)} ({volumePercent(values.volumeDb)})
        </output>
      </label>
    </>
  );
}

export function QualityPanel({ values, update, field, estimate }: FieldsProps & { estimate: { pending: boolean; bytes: number | null } }) {
  return (
    <>
      <div className="pw-ve__group" role="group" aria-label="Size mode">
        <button type="button" aria-pressed={values.mode === 'quality'} className={clsx(values.mode === 'quality' && 'is-on')} onClick={() => update({ mode: 'quality' })}>
          Quality
        </button>
        <button type="button" aria-pressed={values.mode === 'target'} className={clsx(values.mode === 'target' && 'is-on')} onClick={() => update({ mode: 'target' })}>
          Target size
        </button>
      </div>
      {values.mode === 'quality' ? (
        <div className="pw-ve__group" role="group" aria-label="Quality level">
          {QUALITIES.map((q) => (
            <button key={q.id} type="button" aria-pressed={values.quality === q.id} className={clsx(values.quality === q.id && 'is-on')} onClick={() => update({ quality: q.id })}>
              {q.label}
            </button>
          ))}
        </div>
      ) : (
        <label className="pw-ve__field is-number">
          Target
          <input type="text" inputMode="decimal" aria-label="Target size" {...field('target', formatNumber(values.targetSizeMB, { max: 2, grouping: false }))} />
          MB
        </label>
      )}
      {(estimate.pending || estimate.bytes !== null) && (
        <span className="pw-ve__note" data-testid="video-estimate" aria-busy={estimate.pending}>
          Est. size {estimate.bytes !== null ? `~${estimateText(estimate.bytes)}` : '…'}
        </span>
      )}
    </>
  );
}
