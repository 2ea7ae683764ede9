// The video editor's player: the page's URL for the source, the element's state as it loads, plays and
// fails, the filmstrip made from it, and playback held to the kept range.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { previewGain } from '../audio/audioEdit';
import { elementPlayhead, holdInRange, togglePlayback, useLatest } from '../mediaEditor';
import { extractThumbnails } from './filmstrip';
import { withDuration, withMetadata, withSize, type VideoEdit, type VideoEditValues } from './videoEdit';

/** The page's URL for the source: its own, or an object URL made and released here. */
function useSourceUrl(source: string | Blob | null | undefined, previewUrl: string | null | undefined): string | null {
  const objectUrl = useMemo(() => (source instanceof Blob && !previewUrl ? URL.createObjectURL(source) : null), [source, previewUrl]);
  useEffect(() => () => void (objectUrl && URL.revokeObjectURL(objectUrl)), [objectUrl]);
  return previewUrl || (typeof source === 'string' ? source : objectUrl);
}

interface VideoElementOptions {
  /** A URL the page can play, or the video in memory; undefined while the host still prepares it, null when there is none. */
  source: string | Blob | null | undefined;
  previewUrl: string | null | undefined;
  initialEdit: VideoEdit;
  values: VideoEditValues;
  setValues(values: VideoEditValues): void;
}

export function useVideoElement({ source, previewUrl, initialEdit, values, setValues }: VideoElementOptions) {
  const url = useSourceUrl(source, previewUrl);
  const videoRef = useRef<HTMLVideoElement>(null);
  const initialRef = useRef(initialEdit);
  const valuesRef = useLatest(values);
  const [ready, setReady] = useState(false);
  const [failed, setFailed] = useState(source === null);
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const [thumbs, setThumbs] = useState<string[] | 'failed' | null>(source === null ? 'failed' : null);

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

  return {
    url,
    videoRef,
    ready,
    failed,
    playing,
    time,
    thumbs,
    seek,
    togglePlay,
    pause: () => videoRef.current?.pause(),
    /** The handlers the element reports to. */
    events: {
      onLoadedMetadata: onMetadata,
      onDurationChange: onDuration,
      onResize,
      onLoadedData: onResize,
      onError: onFailed,
      onPlay: () => setPlaying(true),
      onPause: () => setPlaying(false),
      onTimeUpdate: keepPlaying,
    },
  };
}
