// The video editor's timeline: the filmstrip with the kept range over it, its two edges to drag or move
// with the arrows, the range to slide, and a press outside it to scrub.
import { useRef } from 'react';
import { ms, useLatest } from '../mediaEditor';
import { formatEditTime } from '../editTimes';
import { dragEdge, slideRange, type Grip, type VideoEditValues } from './videoEdit';

/** A press inside the range that moves no further than this scrubs instead of sliding. */
const SLIDE_SLOP = 3;

interface VideoTimelineProps {
  values: VideoEditValues;
  time: number;
  thumbs: string[] | 'failed' | null;
  ready: boolean;
  setRange(start: number, end: number): void;
  seek(time: number): void;
  pause(): void;
}

export function VideoTimeline({ values, time, thumbs, ready, setRange, seek, pause }: VideoTimelineProps) {
  const { timelineRef, pointer, edgeKeys } = useTimelineGrips({ values, ready, setRange, seek, pause });
  const duration = values.duration;
  const pct = (t: number) => (duration > 0 ? `${(Math.max(0, Math.min(duration, t)) / duration) * 100}%` : '0%');

  return (
    <div ref={timelineRef} className="pw-ve__timeline" role="group" aria-label="Video timeline" data-testid="video-timeline" {...pointer}>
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
  );
}

/** The timeline's presses: an edge drags, a press inside the range slides it, one outside scrubs; arrows move a focused edge. */
function useTimelineGrips({ values, ready, setRange, seek, pause }: Omit<VideoTimelineProps, 'time' | 'thumbs'>) {
  const valuesRef = useLatest(values);
  const timelineRef = useRef<HTMLDivElement>(null);
  const grip = useRef<(Grip & { x0: number; moved: boolean; pressed: number }) | null>(null);
  const timeAt = (clientX: number) => {
    const rect = timelineRef.current!.getBoundingClientRect();
    const f = rect.width > 0 ? (clientX - rect.left) / rect.width : 0;
    return Math.max(0, Math.min(1, f)) * valuesRef.current.duration;
  };
  const onDown = (e: React.PointerEvent<HTMLDivElement>) => {
    const v = valuesRef.current;
    if (!ready || e.button !== 0 || !(v.duration > 0)) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const t = timeAt(e.clientX);
    const edge = (e.target as HTMLElement).closest<HTMLElement>('[data-edge]')?.dataset.edge as 'start' | 'end' | undefined;
    const common = { x0: e.clientX, moved: false, pressed: t };
    if (edge) {
      pause();
      grip.current = { kind: edge, offset: t - (edge === 'start' ? v.trimStart : v.trimEnd), ...common };
      (e.target as HTMLElement).closest<HTMLElement>('[data-edge]')?.focus();
    } else if (t >= v.trimStart && t <= v.trimEnd) grip.current = { kind: 'slide', from: t, start: v.trimStart, end: v.trimEnd, ...common };
    else {
      grip.current = { kind: 'scrub', ...common };
      seek(t);
    }
  };
  const onMove = (e: React.PointerEvent<HTMLDivElement>) => {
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
  const onUp = () => {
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

  return { timelineRef, pointer: { onPointerDown: onDown, onPointerMove: onMove, onPointerUp: onUp, onPointerCancel: onUp }, edgeKeys };
}
