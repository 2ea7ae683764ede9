// The video editor dialog: trim on a filmstrip timeline, crop, rotate and flip, resize, audio and quality;
// it previews in the page and hands back a video edit record for ffmpeg to apply at encode time.
import { useRef, useState } from 'react';
import { parseNumber } from '../../common/numbers';
import { useHoldsScreen } from '../../common/screenHolders';
import { EditorFooter, EditorFrame, MediaTransport } from '../EditorFrame';
import { capitalised, ms, typedTrim, useDrafts, useEditorKeys, useLatest, type MediaEditorProps } from '../mediaEditor';
import { useSizeEstimate } from '../sizeEstimate';
import type { ConvertRequest } from '../../bindings';
import { CropPanel, QualityPanel, ResizePanel, SoundPanel, TransformPanel, TrimPanel, type VideoField } from './VideoPanels';
import { VideoStage } from './VideoStage';
import { VideoTimeline } from './VideoTimeline';
import { useVideoElement } from './useVideoElement';
import { differsFromDefaults, initialValues, ratioCrop, RATIOS, resetValues, tabOf, typedPatch, VIDEO_TABS, videoEditOf, type RatioId, type VideoEdit, type VideoEditValues, type VideoTab } from './videoEdit';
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
const TAB_CHOICES = VIDEO_TABS.map((t): [VideoTab, string] => [t, TAB_LABELS[t] ?? capitalised(t)]);

export function VideoEditorModal({ fileName, source, previewUrl, estimateFor, initialEdit, applyToAll, initialTab, onApply, onClose }: VideoEditorModalProps) {
  useHoldsScreen();
  const initialRef = useRef(initialEdit);
  const [values, setValues] = useState<VideoEditValues>(() => initialValues(initialEdit));
  const valuesRef = useLatest(values);
  const [tab, setTab] = useState<VideoTab>(() => tabOf(initialTab));
  const [zoom, setZoom] = useState(1);
  const [ratio, setRatio] = useState<RatioId>('free');
  const [allChecked, setAllChecked] = useState(applyToAll?.defaultChecked ?? false);
  const update = (patch: Partial<VideoEditValues>) => setValues((v) => ({ ...v, ...patch }));
  const player = useVideoElement({ source, previewUrl, initialEdit, values, setValues });
  const { ready } = player;

  const apply = () => {
    if (ready) onApply(videoEditOf(valuesRef.current, initialRef.current), allChecked);
  };

  useEditorKeys({ close: onClose, ready: () => true, apply, togglePlay: player.togglePlay });

  const setRange = (start: number, end: number) => update({ trimStart: ms(start), trimEnd: ms(end) });
  const fields = useDrafts<VideoField>((key, text) => {
    const v = valuesRef.current;
    if (key === 'start' || key === 'end') {
      const r = typedTrim(key, text, v);
      if (r) setRange(r.start, r.end);
      return;
    }
    const n = parseNumber(text);
    const patch = n === null ? null : typedPatch(key, n, v);
    if (patch) update(patch);
  });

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
    fields.clear();
  };

  // Asked only while the estimate shows: each new edit costs the back end a trial encode.
  const estimated = tab === 'quality' && ready && estimateFor ? estimateFor(videoEditOf(values, initialRef.current)) : null;
  const estimate = useSizeEstimate(estimated ? [estimated] : null);
  const panel = { values, update, ready, field: fields.field };

  return (
    <EditorFrame block="pw-ve" testId="video-editor" label="Edit video" fileName={fileName} onClose={onClose}>

      <VideoStage url={player.url} videoRef={player.videoRef} events={player.events} values={values} update={update} tab={tab} zoom={zoom} ratio={ratio} ready={ready} failed={player.failed} />

      <VideoTimeline values={values} time={player.time} thumbs={player.thumbs} ready={ready} setRange={setRange} seek={player.seek} pause={player.pause} />

      <MediaTransport
        block="pw-ve"
        clockTestId="video-clock"
        iconSize={16}
        playDisabled={!ready || player.failed}
        playing={player.playing}
        onTogglePlay={player.togglePlay}
        time={player.time}
        duration={values.duration}
        choices={{ className: 'pw-ve__tabs', label: 'Tab', options: TAB_CHOICES, value: tab, onChange: (t) => setTab(t) }}
      />

      <div className="pw-ve__panel" data-testid={`video-${tab}-panel`}>
        {tab === 'trim' && <TrimPanel {...panel} onReset={() => setRange(0, values.duration)} />}
        {tab === 'crop' && <CropPanel {...panel} ratio={ratio} onRatio={chooseRatio} zoom={zoom} onZoom={setZoom} />}
        {tab === 'transform' && <TransformPanel {...panel} />}
        {tab === 'resize' && <ResizePanel {...panel} />}
        {tab === 'audio' && <SoundPanel {...panel} />}
        {tab === 'quality' && <QualityPanel {...panel} estimate={estimate} />}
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
