// The video editor's preview: the frame fitted to the stage as turned and flipped, zoomed on the crop tab,
// with the crop box to drag over it.
import clsx from 'clsx';
import { useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { Spinner } from '../../common/ui';
import { useLatest } from '../mediaEditor';
import { dragCrop, HANDLES, RATIOS, sameBox, shownCrop, toSourceDelta, type Box, type Handle, type RatioId, type VideoEditValues, type VideoTab } from './videoEdit';

type VideoEvents = Omit<React.VideoHTMLAttributes<HTMLVideoElement>, 'src'>;

interface VideoStageProps {
  url: string | null;
  videoRef: RefObject<HTMLVideoElement | null>;
  events: VideoEvents;
  values: VideoEditValues;
  update(patch: Partial<VideoEditValues>): void;
  tab: VideoTab;
  zoom: number;
  ratio: RatioId;
  ready: boolean;
  failed: boolean;
}

/** The stage's size, followed as it changes. */
function useSize(ref: RefObject<HTMLElement | null>) {
  const [size, setSize] = useState({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setSize({ width: el.clientWidth, height: el.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  return size;
}

export function VideoStage({ url, videoRef, events, values, update, tab, zoom, ratio, ready, failed }: VideoStageProps) {
  const stageRef = useRef<HTMLDivElement>(null);
  const stageSize = useSize(stageRef);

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
  const box = shownCrop(values);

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

  const drag = useCropDrag({ values, box, scale, ratio, ready, update });
  const cropShown = tab === 'crop' && ready && !failed && values.width > 0;

  return (
    <div ref={stageRef} className={clsx('pw-ve__stage', effectiveZoom > 1 && 'is-zoomed')} data-testid="video-stage">
      <div className="pw-ve__canvas" style={{ width: canvasW, height: canvasH }}>
        <div className="pw-ve__frame" style={frameStyle} data-testid="video-frame" data-transform={`${values.rotate}|${values.flipH}|${values.flipV}`}>
          {url && <video ref={videoRef} className="pw-ve__video" src={url} preload="auto" playsInline {...events} />}
          {cropShown && <CropShade box={box} scale={scale} width={W} height={H} />}
          {cropShown && (
            <div
              className="pw-ve__crop"
              data-testid="crop-box"
              style={{ left: box.x * scale, top: box.y * scale, width: box.width * scale, height: box.height * scale }}
              {...drag('move')}
            >
              {HANDLES.map((h) => (
                <span key={h} role="button" aria-label={`Resize ${h}`} className={`pw-ve__handle is-${h}`} {...drag(h)} />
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
  );
}

/** Crop dragging: moves are taken once per animation frame. */
function useCropDrag({ values, box, scale, ratio, ready, update }: { values: VideoEditValues; box: Box; scale: number; ratio: RatioId; ready: boolean; update(patch: Partial<VideoEditValues>): void }) {
  const valuesRef = useLatest(values);
  const cropDrag = useRef<{ grip: Handle | 'move'; x0: number; y0: number; start: Box; x: number; y: number; frame: number } | null>(null);
  const ratioValue = RATIOS.find((r) => r.id === ratio)?.value ?? null;
  const start = (grip: Handle | 'move') => (e: React.PointerEvent) => {
    if (!ready || e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    cropDrag.current = { grip, x0: e.clientX, y0: e.clientY, start: box, x: e.clientX, y: e.clientY, frame: 0 };
  };
  const apply = (d: NonNullable<typeof cropDrag.current>) => {
    const v = valuesRef.current;
    const delta = toSourceDelta(d.x - d.x0, d.y - d.y0, v.rotate, v.flipH, v.flipV, scale || 1);
    const next = dragCrop(d.start, d.grip, delta.dx, delta.dy, v.width, v.height, ratioValue);
    if (!sameBox(next, v.crop)) update({ crop: next });
  };
  const move = (e: React.PointerEvent) => {
    const d = cropDrag.current;
    if (!d) return;
    d.x = e.clientX;
    d.y = e.clientY;
    if (d.frame) return;
    d.frame = requestAnimationFrame(() => {
      d.frame = 0;
      apply(d);
    });
  };
  // The last position counts even when no frame came since it was reached.
  const end = (e: React.PointerEvent) => {
    const d = cropDrag.current;
    if (!d) return;
    cropDrag.current = null;
    if (d.frame) cancelAnimationFrame(d.frame);
    if (e.type === 'pointerup') {
      d.x = e.clientX;
      d.y = e.clientY;
    }
    apply(d);
  };
  return (grip: Handle | 'move') => ({ onPointerDown: start(grip), onPointerMove: move, onPointerUp: end, onPointerCancel: end });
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
