// The video editor dialog: trim on a filmstrip timeline, crop, rotate and flip, resize, audio and quality;
// it previews in the page and hands back a video edit record for ffmpeg to apply at encode time.
import clsx from 'clsx';
import { Lock, Pause, Play, Unlock, ZoomIn, ZoomOut } from 'lucide-react';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { formatNumber, parseNumber } from '../../common/numbers';
import { useHoldsScreen } from '../../common/screenHolders';
import { Spinner } from '../../common/ui';
import { EditorFooter, EditorFrame } from '../EditorFrame';
import { capitalised, elementPlayhead, holdInRange, ms, togglePlayback, useEditorKeys, type MediaEditorProps } from '../mediaEditor';
import { formatTime } from '../../previews/time';
import { previewGain, volumeText } from '../audio/audioEdit';
import { clampTypedEnd, clampTypedStart, compactLength, formatEditTime, parseEditTime } from '../editTimes';
import { extractThumbnails } from './filmstrip';
import {
  differsFromDefaults,
  dragCrop,
  dragEdge,
  estimateText,
  fieldCrop,
  frameAspect,
  HANDLES,
  initialValues,
  MAX_TARGET_MB,
  MAX_ZOOM,
  MIN_TARGET_MB,
  nextZoom,
  presetSize,
  QUALITIES,
  ratioCrop,
  RATIOS,
  RESIZE_PRESETS,
  resetValues,
  sameBox,
  slideRange,
  tabOf,
  toSourceDelta,
  transformSummary,
  typedSize,
  VIDEO_TABS,
  videoEditOf,
  volumePercent,
  VOLUME_MAX,
  VOLUME_MIN,
  withDuration,
  withMetadata,
  withSize,
  zoomText,
  type Box,
  type Grip,
  type Handle,
  type RatioId,
  type VideoEdit,
  type VideoEditValues,
  type VideoTab,
} from './videoEdit';
import { useSizeEstimate } from '../sizeEstimate';
import type { ConvertRequest } from '../../bindings';
import './videoEditor.css';

export interface VideoEditorModalProps extends MediaEditorProps<VideoEdit> {
  /** A URL the page can play, or the video in memory; undefined while the host still prepares it, null when there is none. */
  source: string | Blob | null | undefined;
  /** A separate URL to preview from, when the source itself does not play in the page. */
  previewUrl?: string | null;
  /** The conversion an edit becomes, which the back end estimates the size of; none shows no estimate. */
  estimateFor?: (edit: VideoEdit) => ConvertRequest | null;
  /** "trim", "crop", "transform", "resize", "audio" or "quality"; anything else starts on trim. */
  initialTab?: string | null;
}
const TAB_LABELS: Record<VideoTab, string> = { trim: 'Trim', crop: 'Crop', transform: 'Transform', resize: 'Resize', audio: 'Audio', quality: 'Quality' };
/** A press inside the range that moves no further than this scrubs instead of sliding. */
const SLIDE_SLOP = 3;

/** The page's URL for the source: its own, or an object URL made and released here. */
function useSourceUrl(source: string | Blob | null | undefined, previewUrl: string | null | undefined): string | null {
  const objectUrl = useMemo(() => (source instanceof Blob && !previewUrl ? URL.createObjectURL(source) : null), [source, previewUrl]);
  useEffect(() => () => void (objectUrl && URL.revokeObjectURL(objectUrl)), [objectUrl]);
  return previewUrl || (typeof source === 'string' ? source : objectUrl);
}

export function VideoEditorModal({ fileName, source, previewUrl, estimateFor, initialEdit, applyToAll, initialTab, onApply, onClose }: VideoEditorModalProps) {
  useHoldsScreen();
  const url = useSourceUrl(source, previewUrl);
  const videoRef = useRef<HTMLVideoElement>(null);
  const stageRef = useRef<HTMLDivElement>(null);
  const initialRef = useRef(initialEdit);
  const [values, setValues] = useState<VideoEditValues>(() => initialValues(initialEdit));
  const valuesRef = useRef(values);
  valuesRef.current = values;
  const [ready, setReady] = useState(false);
  const [failed, setFailed] = useState(source === null);
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const [tab, setTab] = useState<VideoTab>(() => tabOf(initialTab));
  const [zoom, setZoom] = useState(1);
  const [ratio, setRatio] = useState<RatioId>('free');
  const [drafts, setDrafts] = useState<Record<string, string | undefined>>({});
  const [thumbs, setThumbs] = useState<string[] | 'failed' | null>(source === null ? 'failed' : null);
  const [allChecked, setAllChecked] = useState(applyToAll?.defaultChecked ?? false);
  const [stageSize, setStageSize] = useState({ width: 0, height: 0 });
  const update = (patch: Partial<VideoEditValues>) => setValues((v) => ({ ...v, ...patch }));

  // A new source starts over while it renders: a reset in an effect could land after the element
  // has already reported its metadata or its error (a data URL loads that fast once the editor's
  // chunk arrives), and nothing would report again.
  const sourceKey = `${url}|${source === null}`;
  const [shownKey, setShownKey] = useState(sourceKey);
  if (shownKey !== sourceKey) {
    setShownKey(sourceKey);
    setReady(false);
    setFailed(source === null);
    setThumbs(source === null ? 'failed' : null);
  }
  // The filmstrip is made once per source.
  useEffect(() => {
    if (!url) return;
    const abort = new AbortController();
    extractThumbnails(url, abort.signal).then(
      (t) => !abort.signal.aborted && setThumbs(t.length ? t : 'failed'),
      () => !abort.signal.aborted && setThumbs('failed'),
    );
    return () => abort.abort();
  }, [url, source]);

  useLayoutEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    const measure = () => setStageSize({ width: el.clientWidth, height: el.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const seek = (t: number) => {
    const video = videoRef.current;
    if (!video) return;
    video.currentTime = t;
    setTime(t);
  };
  const playhead = (video: HTMLVideoElement) => elementPlayhead(video, seek);

  const onMetadata = () => {
    const video = videoRef.current;
    if (!video || ready) return;
    const duration = Number.isFinite(video.duration) && video.duration > 0 ? video.duration : 0;
    const next = withMetadata(valuesRef.current, initialRef.current, duration, video.videoWidth, video.videoHeight);
    setValues(next);
    setReady(true);
    seek(next.trimStart > 0 ? next.trimStart : Math.min(0.1, duration));
  };
  const onFailed = () => {
    setFailed(true);
    setPlaying(false);
  };
  // React drops the events of an element it has not committed yet, and the render that follows the
  // editor's chunk is time-sliced: a data URL can have loaded, or failed, before the commit.
  useLayoutEffect(() => {
    const video = videoRef.current;
    if (!video) return;
    if (video.error) onFailed();
    else if (video.readyState >= HTMLMediaElement.HAVE_METADATA) onMetadata();
  }, [url]); // eslint-disable-line react-hooks/exhaustive-deps
  // WebKit may learn the picture's size after the metadata: the size fields and the crop follow it then.
  const onResize = () => {
    const video = videoRef.current;
    const v = valuesRef.current;
    if (!video || !ready || !(video.videoWidth > 0 && video.videoHeight > 0) || (video.videoWidth === v.width && video.videoHeight === v.height)) return;
    setValues(withSize(v, initialRef.current, video.videoWidth, video.videoHeight));
  };
  const onDuration = () => {
    const video = videoRef.current;
    const v = valuesRef.current;
    if (!video || !ready || !(Number.isFinite(video.duration) && video.duration > 0) || Math.abs(video.duration - v.duration) <= 0.001) return;
    setValues(withDuration(v, video.duration));
  };

  // While playing, the position stays within the range; frames are checked, not only "timeupdate".
  const keepPlaying = () => {
    const video = videoRef.current;
    const v = valuesRef.current;
    if (!video) return;
    setTime(video.currentTime);
    holdInRange(playhead(video), video.currentTime, v);
  };
  useEffect(() => {
    if (!playing) return;
    let frame = requestAnimationFrame(function tick() {
      keepPlaying();
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [playing]); // eslint-disable-line react-hooks/exhaustive-deps

  const togglePlay = () => {
    const video = videoRef.current;
    const v = valuesRef.current;
    if (video && ready && !failed) togglePlayback(playhead(video), v, () => setPlaying(false));
  };

  useEffect(() => {
    const video = videoRef.current;
    if (!video) return;
    video.muted = values.muteAudio;
    video.volume = previewGain(values.volumeDb);
  }, [values.muteAudio, values.volumeDb]);

  const apply = () => {
    if (ready) onApply(videoEditOf(valuesRef.current, initialRef.current), allChecked);
  };

  useEditorKeys({ close: onClose, ready: () => true, apply, togglePlay });

  // ---- the preview's geometry: the frame fitted to the stage as turned, times the zoom on the crop tab ----
  const W = values.width || 16;
  const H = values.height || 9;
  const turned = values.rotate === 90 || values.rotate === 270;
  const effectiveZoom = tab === 'crop' ? zoom : 1;
  const fit = stageSize.width > 0 && stageSize.height > 0 ? Math.min(stageSize.width / (turned ? H : W), stageSize.height / (turned ? W : H)) : 0;
  const scale = fit * effectiveZoom;
  const canvasW = Math.max(stageSize.width, (turned ? H : W) * scale);
  const canvasH = Math.max(stageSize.height, (turned ? W : H) * scale);
  const frameStyle: React.CSSProperties = {
    width: W * scale,
    height: H * scale,
    left: canvasW / 2 - (W * scale) / 2,
    top: canvasH / 2 - (H * scale) / 2,
    transform: `scale(${values.flipH ? -1 : 1}, ${values.flipV ? -1 : 1}) rotate(${values.rotate}deg)`,
  };
  const box: Box = values.crop ?? { x: 0, y: 0, width: values.width, height: values.height };

  // Zooming keeps the crop box's centre in view.
  useLayoutEffect(() => {
    const stage = stageRef.current;
    if (!stage || tab !== 'crop') return;
    const cx = (box.x + box.width / 2 - W / 2) * scale;
    const cy = (box.y + box.height / 2 - H / 2) * scale;
    const r = (values.rotate * Math.PI) / 180;
    const sx = (values.flipH ? -1 : 1) * (cx * Math.cos(r) - cy * Math.sin(r));
    const sy = (values.flipV ? -1 : 1) * (cx * Math.sin(r) + cy * Math.cos(r));
    stage.scrollLeft = canvasW / 2 + sx - stage.clientWidth / 2;
    stage.scrollTop = canvasH / 2 + sy - stage.clientHeight / 2;
  }, [zoom, tab]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- crop dragging: moves are taken once per animation frame ----
  const cropDrag = useRef<{ grip: Handle | 'move'; x0: number; y0: number; start: Box; x: number; y: number; frame: number } | null>(null);
  const ratioValue = RATIOS.find((r) => r.id === ratio)?.value ?? null;
  const startCropDrag = (grip: Handle | 'move') => (e: React.PointerEvent) => {
    if (!ready || e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    cropDrag.current = { grip, x0: e.clientX, y0: e.clientY, start: box, x: e.clientX, y: e.clientY, frame: 0 };
  };
  const applyCropDrag = (d: NonNullable<typeof cropDrag.current>) => {
    const v = valuesRef.current;
    const delta = toSourceDelta(d.x - d.x0, d.y - d.y0, v.rotate, v.flipH, v.flipV, scale || 1);
    const next = dragCrop(d.start, d.grip, delta.dx, delta.dy, v.width, v.height, ratioValue);
    if (!sameBox(next, v.crop)) update({ crop: next });
  };
  const moveCropDrag = (e: React.PointerEvent) => {
    const d = cropDrag.current;
    if (!d) return;
    d.x = e.clientX;
    d.y = e.clientY;
    if (d.frame) return;
    d.frame = requestAnimationFrame(() => {
      d.frame = 0;
      applyCropDrag(d);
    });
  };
  // The last position counts even when no frame came since it was reached.
  const endCropDrag = (e: React.PointerEvent) => {
    const d = cropDrag.current;
    if (!d) return;
    cropDrag.current = null;
    if (d.frame) cancelAnimationFrame(d.frame);
    if (e.type === 'pointerup') {
      d.x = e.clientX;
      d.y = e.clientY;
    }
    applyCropDrag(d);
  };

  // ---- the timeline ----
  const timelineRef = useRef<HTMLDivElement>(null);
  const grip = useRef<(Grip & { x0: number; moved: boolean; pressed: number }) | null>(null);
  const timeAt = (clientX: number) => {
    const rect = timelineRef.current!.getBoundingClientRect();
    const f = rect.width > 0 ? (clientX - rect.left) / rect.width : 0;
    return Math.max(0, Math.min(1, f)) * valuesRef.current.duration;
  };
  const setRange = (start: number, end: number) => update({ trimStart: ms(start), trimEnd: ms(end) });
  const onTimelineDown = (e: React.PointerEvent<HTMLDivElement>) => {
    const v = valuesRef.current;
    if (!ready || e.button !== 0 || !(v.duration > 0)) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const t = timeAt(e.clientX);
    const edge = (e.target as HTMLElement).closest<HTMLElement>('[data-edge]')?.dataset.edge as 'start' | 'end' | undefined;
    const common = { x0: e.clientX, moved: false, pressed: t };
    if (edge) {
      videoRef.current?.pause();
      grip.current = { kind: edge, offset: t - (edge === 'start' ? v.trimStart : v.trimEnd), ...common };
      (e.target as HTMLElement).closest<HTMLElement>('[data-edge]')?.focus();
    } else if (t >= v.trimStart && t <= v.trimEnd) grip.current = { kind: 'slide', from: t, start: v.trimStart, end: v.trimEnd, ...common };
    else {
      grip.current = { kind: 'scrub', ...common };
      seek(t);
    }
  };
  const onTimelineMove = (e: React.PointerEvent<HTMLDivElement>) => {
    const g = grip.current;
    if (!g) return;
    const v = valuesRef.current;
    const t = timeAt(e.clientX);
    if (Math.abs(e.clientX - g.x0) > SLIDE_SLOP) g.moved = true;
    if (g.kind === 'scrub') seek(t);
    else if (g.kind === 'slide') {
      if (!g.moved) return;
      const r = slideRange(g.start, g.end, t - g.from, v.duration);
      setRange(r.start, r.end);
      seek(r.start);
    } else {
      const r = dragEdge(g.kind, t, g.offset, v.trimStart, v.trimEnd, v.duration);
      setRange(r.start, r.end);
      seek(g.kind === 'start' ? r.start : Math.max(r.start, r.end - 0.05));
    }
  };
  const onTimelineUp = () => {
    const g = grip.current;
    grip.current = null;
    if (g?.kind === 'slide' && !g.moved) seek(g.pressed);
  };
  const edgeKeys = (edge: 'start' | 'end') => (e: React.KeyboardEvent) => {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    e.preventDefault();
    const v = valuesRef.current;
    const step = (e.key === 'ArrowLeft' ? -1 : 1) * (e.shiftKey ? 1 : 0.1);
    const r = dragEdge(edge, (edge === 'start' ? v.trimStart : v.trimEnd) + step, 0, v.trimStart, v.trimEnd, v.duration);
    setRange(r.start, r.end);
    seek(edge === 'start' ? r.start : Math.max(r.start, r.end - 0.05));
  };

  // ---- typed fields ----
  const draft = (key: string, shown: string) => ({
    value: drafts[key] ?? shown,
    onChange: (e: React.ChangeEvent<HTMLInputElement>) => setDrafts((d) => ({ ...d, [key]: e.target.value })),
    onBlur: () => commit(key),
    onKeyDown: (e: React.KeyboardEvent) => e.key === 'Enter' && commit(key),
  });
  const commit = (key: string) => {
    const text = drafts[key];
    setDrafts((d) => ({ ...d, [key]: undefined }));
    if (text === undefined) return;
    const v = valuesRef.current;
    if (key === 'start' || key === 'end') {
      const typed = parseEditTime(text);
      if (typed === null) return;
      if (key === 'start') setRange(clampTypedStart(typed, v.trimEnd), v.trimEnd);
      else setRange(v.trimStart, clampTypedEnd(typed, v.trimStart, v.duration));
      return;
    }
    const n = parseNumber(text);
    if (n === null) return;
    if (key === 'x' || key === 'y' || key === 'w' || key === 'h') {
      if (!(v.width > 0 && v.height > 0)) return;
      const field = { x: 'x', y: 'y', w: 'width', h: 'height' }[key] as keyof Box;
      const next = fieldCrop({ ...box, [field]: n }, v.width, v.height);
      if (!sameBox(next, v.crop)) update({ crop: next });
    } else if (key === 'rw' || key === 'rh') {
      const size = typedSize(key === 'rw' ? 'width' : 'height', n, frameAspect(v), v.lock, key === 'rw' ? v.resizeH : v.resizeW);
      update({ resizeW: size.width, resizeH: size.height });
    } else if (key === 'target') update({ targetSizeMB: Math.max(MIN_TARGET_MB, Math.min(MAX_TARGET_MB, n)) });
  };

  const chooseRatio = (id: RatioId) => {
    setRatio(id);
    const r = RATIOS.find((x) => x.id === id)?.value ?? null;
    const v = valuesRef.current;
    update({ crop: r === null || !(v.width > 0) ? null : ratioCrop(r, v.width, v.height) });
  };

  const changed = differsFromDefaults(values, zoom);
  const resetAll = () => {
    setValues((v) => resetValues(v));
    setZoom(1);
    setRatio('free');
    setDrafts({});
  };

  const duration = values.duration;
  const pct = (t: number) => (duration > 0 ? `${(Math.max(0, Math.min(duration, t)) / duration) * 100}%` : '0%');
  const aspect = frameAspect(values);
  // Asked only while the estimate shows: each new edit costs the back end a trial encode.
  const estimated = tab === 'quality' && ready && estimateFor ? estimateFor(videoEditOf(values, initialRef.current)) : null;
  const estimate = useSizeEstimate(estimated ? [estimated] : null);

  return (
    <EditorFrame block="pw-ve" testId="video-editor" label="Edit video" fileName={fileName} onClose={onClose}>

      <div ref={stageRef} className={clsx('pw-ve__stage', effectiveZoom > 1 && 'is-zoomed')} data-testid="video-stage">
        <div className="pw-ve__canvas" style={{ width: canvasW, height: canvasH }}>
          <div className="pw-ve__frame" style={frameStyle} data-testid="video-frame" data-transform={`${values.rotate}|${values.flipH}|${values.flipV}`}>
            {url && (
              <video
                ref={videoRef}
                className="pw-ve__video"
                src={url}
                preload="auto"
                playsInline
                onLoadedMetadata={onMetadata}
                onDurationChange={onDuration}
                onResize={onResize}
                onLoadedData={onResize}
                onError={onFailed}
                onPlay={() => setPlaying(true)}
                onPause={() => setPlaying(false)}
                onTimeUpdate={keepPlaying}
              />
            )}
            {tab === 'crop' && ready && !failed && values.width > 0 && (
              <CropShade box={box} scale={scale} width={W} height={H} />
            )}
            {tab === 'crop' && ready && !failed && values.width > 0 && (
              <div
                className="pw-ve__crop"
                data-testid="crop-box"
                style={{ left: box.x * scale, top: box.y * scale, width: box.width * scale, height: box.height * scale }}
                onPointerDown={startCropDrag('move')}
                onPointerMove={moveCropDrag}
                onPointerUp={endCropDrag}
                onPointerCancel={endCropDrag}
              >
                {HANDLES.map((h) => (
                  <span
                    key={h}
                    role="button"
                    aria-label={`Resize ${h}`}
                    className={`pw-ve__handle is-${h}`}
                    onPointerDown={startCropDrag(h)}
                    onPointerMove={moveCropDrag}
                    onPointerUp={endCropDrag}
                    onPointerCancel={endCropDrag}
                  />
                ))}
              </div>
            )}
          </div>
        </div>
        {failed ? (
          <div className="pw-ve__notice">Preview unavailable</div>
        ) : (
          !ready && (
            <div className="pw-ve__notice">
              <Spinner label="Loading video" />
            </div>
          )
        )}
      </div>

      <div
        ref={timelineRef}
        className="pw-ve__timeline"
        role="group"
        aria-label="Video timeline"
        data-testid="video-timeline"
        onPointerDown={onTimelineDown}
        onPointerMove={onTimelineMove}
        onPointerUp={onTimelineUp}
        onPointerCancel={onTimelineUp}
      >
        <div className="pw-ve__strip" data-testid="filmstrip">
          {thumbs === 'failed' ? (
            <span className="pw-ve__strip-note">Filmstrip unavailable</span>
          ) : (
            thumbs?.map((src, i) => <img key={i} src={src} alt="" draggable={false} />)
          )}
        </div>
        {duration > 0 && (
          <>
            <div className="pw-ve__dim" style={{ left: 0, width: pct(values.trimStart) }} />
            <div className="pw-ve__dim" style={{ left: pct(values.trimEnd), right: 0 }} />
            <div className="pw-ve__range" style={{ left: pct(values.trimStart), width: `calc(${pct(values.trimEnd)} - ${pct(values.trimStart)})` }} />
            {(['start', 'end'] as const).map((edge) => {
              const at = edge === 'start' ? values.trimStart : values.trimEnd;
              return (
                <div
                  key={edge}
                  data-edge={edge}
                  role="slider"
                  tabIndex={0}
                  aria-label={edge === 'start' ? 'Trim start' : 'Trim end'}
                  aria-valuemin={0}
                  aria-valuemax={ms(duration)}
                  aria-valuenow={at}
                  aria-valuetext={formatEditTime(at)}
                  className={`pw-ve__edge is-${edge}`}
                  style={{ left: pct(at) }}
                  onKeyDown={edgeKeys(edge)}
                />
              );
            })}
            <div className="pw-ve__playhead" data-testid="playhead" style={{ left: pct(time) }} />
          </>
        )}
      </div>

      <div className="pw-ve__transport">
        <button type="button" className="pw-ve__play" aria-label={playing ? 'Pause' : 'Play'} disabled={!ready || failed} onClick={togglePlay}>
          {playing ? <Pause size={16} /> : <Play size={16} />}
        </button>
        <span className="pw-ve__clock" data-testid="video-clock" data-time={time.toFixed(3)}>
          <span>{formatTime(time)}</span> / <span>{formatTime(duration)}</span>
        </span>
        <span className="pw-ve__spacer" />
        <div className="pw-ve__tabs" role="group" aria-label="Tab">
          {VIDEO_TABS.map((t) => (
            <button key={t} type="button" aria-pressed={tab === t} className={clsx(tab === t && 'is-on')} onClick={() => setTab(t)}>
              {TAB_LABELS[t] ?? capitalised(t)}
            </button>
          ))}
        </div>
      </div>

      <div className="pw-ve__panel" data-testid={`video-${tab}-panel`}>
        {tab === 'trim' && (
          <>
            <p className="pw-ve__hint">Drag the handles on the timeline above, or drag the selection to slide it. Type an exact time here when you need the frame.</p>
            <label className="pw-ve__field">
              Start
              <input type="text" aria-label="Trim start time" placeholder="0:00.000" disabled={!ready} {...draft('start', formatEditTime(values.trimStart))} />
            </label>
            <label className="pw-ve__field">
              End
              <input type="text" aria-label="Trim end time" placeholder="0:00.000" disabled={!ready} {...draft('end', formatEditTime(values.trimEnd))} />
            </label>
            <button type="button" disabled={!ready} onClick={() => setRange(0, duration)}>
              Reset
            </button>
            <span className="pw-ve__note" data-testid="video-length">
              Length {compactLength(values.trimEnd - values.trimStart)}
            </span>
          </>
        )}
        {tab === 'crop' && (
          <>
            <div className="pw-ve__group" role="group" aria-label="Aspect ratio">
              {RATIOS.map((r) => (
                <button key={r.id} type="button" aria-pressed={ratio === r.id} className={clsx(ratio === r.id && 'is-on')} disabled={!ready} onClick={() => chooseRatio(r.id)}>
                  {r.label}
                </button>
              ))}
            </div>
            <div className="pw-ve__group">
              <button type="button" aria-label="Zoom out" disabled={zoom <= 1} onClick={() => setZoom((z) => nextZoom(z, -1))}>
                <ZoomOut size={14} />
              </button>
              <button type="button" title="Fit to view" onClick={() => setZoom(1)}>
                {zoomText(zoom)}
              </button>
              <button type="button" aria-label="Zoom in" disabled={zoom >= MAX_ZOOM} onClick={() => setZoom((z) => nextZoom(z, 1))}>
                <ZoomIn size={14} />
              </button>
            </div>
            {(['x', 'y', 'w', 'h'] as const).map((k) => (
              <label key={k} className="pw-ve__field is-number">
                {k.toUpperCase()}
                <input type="text" inputMode="numeric" aria-label={`Crop ${k.toUpperCase()}`} disabled={!ready || !(values.width > 0)} {...draft(k, String({ x: box.x, y: box.y, w: box.width, h: box.height }[k]))} />
              </label>
            ))}
            <p className="pw-ve__note">
              Pixel coordinates in source video ({values.width} x {values.height}). Crop is applied at encode time.
            </p>
          </>
        )}
        {tab === 'transform' && (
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
        )}
        {tab === 'resize' && (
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
              <input type="text" inputMode="numeric" aria-label="Width" disabled={!ready} {...draft('rw', String(values.resizeW))} />
            </label>
            <button type="button" className="pw-ve__lock" aria-label={values.lock ? 'Unlock aspect ratio' : 'Lock aspect ratio'} aria-pressed={values.lock} onClick={() => update({ lock: !values.lock })}>
              {values.lock ? <Lock size={14} /> : <Unlock size={14} />}
            </button>
            <label className="pw-ve__field is-number">
              H
              <input type="text" inputMode="numeric" aria-label="Height" disabled={!ready} {...draft('rh', String(values.resizeH))} />
            </label>
            <span className="pw-ve__note">
              Source {values.width} x {values.height}
            </span>
          </>
        )}
        {tab === 'audio' && (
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
        )}
        {tab === 'quality' && (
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
                <input type="text" inputMode="decimal" aria-label="Target size" {...draft('target', formatNumber(values.targetSizeMB, { max: 2, grouping: false }))} />
                MB
              </label>
            )}
            {(estimate.pending || estimate.bytes !== null) && (
              <span className="pw-ve__note" data-testid="video-estimate" aria-busy={estimate.pending}>
                Est. size {estimate.bytes !== null ? `~${estimateText(estimate.bytes)}` : '…'}
              </span>
            )}
          </>
        )}
      </div>

      <EditorFooter
        block="pw-ve"
        resetDisabled={!changed || !ready}
        onReset={resetAll}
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

/** The frame outside the crop box, dimmed. */
function CropShade({ box, scale, width, height }: { box: Box; scale: number; width: number; height: number }) {
  const right = (box.x + box.width) * scale;
  const bottom = (box.y + box.height) * scale;
  const parts: React.CSSProperties[] = [
    { left: 0, top: 0, width: width * scale, height: box.y * scale },
    { left: 0, top: bottom, width: width * scale, height: (height - box.y - box.height) * scale },
    { left: 0, top: box.y * scale, width: box.x * scale, height: box.height * scale },
    { left: right, top: box.y * scale, width: (width - box.x - box.width) * scale, height: box.height * scale },
  ];
  return (
    <>
      {parts.map((style, i) => (
        <div key={i} className="pw-ve__shade" style={style} />
      ))}
    </>
  );
}
