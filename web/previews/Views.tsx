// The preview of one file by kind, in a card or full screen.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import { onPdfUnlocked, openLink, pdfUnlocksOf } from '../bindings';
import { extensionOf } from '../common/families';
import { hasTrait } from '../common/formats';
import { FamilyIcon } from '../common/icons';
import { formatFileSize } from '../common/numbers';
import { shortenFileName } from '../common/names';
import { Spinner } from '../common/ui';
import { UNAVAILABLE, useObjectUrl, VideoPlayer, WaveformPlayer, type TrimRange } from './Players';
import { isAllowedLink } from './links';

// The document readers (markdown, Word, HTML cleaning) load with the first document preview.
const readers = () => import('./sanitize');
import { drawsNothing, previewPageCount, renderPreviewPage, type PreviewKind, type PreviewSource } from './sources';
import { pageBadge, pageCellHeight, pageDpi } from './time';
import './previews.css';

const CARD_TEXT = 400;

export function Unavailable() {
  return <div className="pw-pv-unavailable">{UNAVAILABLE}</div>;
}

function Loading() {
  return (
    <div className="pw-pv-loading">
      <Spinner label="Loading preview" />
    </div>
  );
}

/** Sanitised markup in an inert container: links go to the system through the shell, never into this view. */
export function SafeHtml({ html, className }: { html: string; className: string }) {
  const follow = (e: React.MouseEvent) => {
    const a = (e.target as Element).closest?.('a');
    if (!a) return;
    e.preventDefault();
    const href = a.getAttribute('href');
    if (href && isAllowedLink(href)) void openLink(href).catch(() => {});
  };
  return (
    <div
      className={className}
      data-testid="preview-html"
      onClick={follow}
      onAuxClick={follow}
      onSubmit={(e) => e.preventDefault()}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}

/** Runs an async producer per input; null = failed. */
/** Changes when a password is given for the PDF: pages that could not be drawn are asked again. */
function usePdfUnlocks(source: PreviewSource): number {
  return useSyncExternalStore(onPdfUnlocked, () => pdfUnlocksOf(source.path));
}

function useAsync<T>(make: () => Promise<T>, deps: unknown[]): { value?: T; failed: boolean } {
  const [state, setState] = useState<{ value?: T; failed: boolean }>({ failed: false });
  useEffect(() => {
    let live = true;
    setState({ failed: false });
    make().then(
      (value) => live && setState({ value, failed: false }),
      () => live && setState({ failed: true }),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return state;
}

async function sourceBlob(source: PreviewSource): Promise<Blob> {
  if (source.blob) return source.blob;
  const res = await fetch(source.url!);
  if (!res.ok) throw res.status;
  return res.blob();
}

// WebKit answers "load" for a JPEG cut short whose header it read, draws its first rows for a moment and then
// nothing, and its decode of the shown element may still resolve; a decode of its own refuses it. Chromium decodes
// one that ends before its first scan to nothing. So: decoded apart, and what a small canvas gets of it.
async function decodesToNothing(url: string, name: string): Promise<boolean> {
  const probe = new Image();
  probe.src = url;
  try {
    await probe.decode();
    return drawsNothing(probe, name);
  } catch {
    return true;
  }
}

function PicturePreview({ url, name, full }: { url: string; name: string; full: boolean }) {
  const [broken, setBroken] = useState(false);
  // Busy until the picture has loaded and, for a format without transparency, been seen to draw.
  const [checked, setChecked] = useState(false);
  const main = useRef<HTMLImageElement>(null);
  // Reset as the new picture renders: an effect could land after its check had already answered.
  const [shownUrl, setShownUrl] = useState(url);
  if (shownUrl !== url) {
    setShownUrl(url);
    setBroken(false);
    setChecked(false);
  }
  const check = (img: HTMLImageElement) => {
    // A format with no transparency that draws no opaque pixel was not drawn at all.
    if (!hasTrait(extensionOf(name), 'opaque')) return setChecked(true);
    void decodesToNothing(url, name).then((nothing) => {
      if (!img.isConnected || img.getAttribute('src') !== url) return;
      if (nothing) setBroken(true);
      else setChecked(true);
    });
  };
  // React drops the events of an element it has not committed yet, and a blob's picture can load between
  // the time-sliced render and the commit: one already done is checked here.
  useLayoutEffect(() => {
    const img = main.current;
    if (!img?.complete) return;
    if (img.naturalWidth > 0) check(img);
    else setBroken(true);
  }, [url]); // eslint-disable-line react-hooks/exhaustive-deps
  if (broken) return <Unavailable />;
  return (
    <div className={full ? 'pw-pv-picture is-full' : 'pw-pv-picture'} data-testid="preview-picture" aria-busy={checked ? undefined : true}>
      {!full && <img className="pw-pv-picture__backdrop" src={url} alt="" aria-hidden />}
      <img ref={main} className="pw-pv-picture__main" src={url} alt="" onError={() => setBroken(true)} onLoad={(e) => check(e.currentTarget)} />
    </div>
  );
}

function PdfFirstPage({ source }: { source: PreviewSource }) {
  const unlocks = usePdfUnlocks(source);
  const page = useAsync(() => renderPreviewPage(source, 1, 300), [source, unlocks]);
  const count = useAsync(() => previewPageCount(source), [source, unlocks]);
  const url = useObjectUrl(page.value);
  const [width, setWidth] = useState<number>();
  if (page.failed) return <Unavailable />;
  if (!url) return <Loading />;
  return (
    <div className="pw-pv-pdf" data-testid="preview-pdf">
      <img
        src={url}
        alt=""
        style={width ? { width } : undefined}
        onLoad={(e) => setWidth(Math.min(640, e.currentTarget.naturalWidth / (window.devicePixelRatio || 1)))}
      />
      {typeof count.value === 'number' && count.value > 0 && <span className="pw-pv-pdf__badge">{pageBadge(count.value)}</span>}
    </div>
  );
}

function DocxPreview({ source, full }: { source: PreviewSource; full: boolean }) {
  const html = useAsync(async () => (await readers()).docxPreviewHtml(await (await sourceBlob(source)).arrayBuffer()), [source]);
  if (html.failed) return <Unavailable />;
  if (html.value === undefined) return <Loading />;
  return <SafeHtml className={full ? 'pw-pv-doc is-full' : 'pw-pv-doc'} html={html.value} />;
}

function TextPreview({ source, full }: { source: PreviewSource; full: boolean }) {
  const ext = extensionOf(source.path);
  const shown = useAsync(async () => {
    const text = await (await sourceBlob(source)).text();
    const cut = full ? text : text.slice(0, CARD_TEXT);
    if (ext === 'md' || ext === 'markdown') return { html: await (await readers()).markdownPreviewHtml(cut) };
    if (ext === 'html') return { html: (await readers()).sanitizeHtml(text) };
    return { text: cut };
  }, [source, full]);
  if (shown.failed) return <Unavailable />;
  if (!shown.value) return <Loading />;
  const cls = full ? 'pw-pv-doc is-full' : 'pw-pv-doc';
  if (shown.value.html !== undefined) return <SafeHtml className={cls} html={shown.value.html} />;
  return (
    <pre className={full ? 'pw-pv-text is-full' : 'pw-pv-text'} data-testid="preview-text">
      {shown.value.text}
    </pre>
  );
}

export function OtherPreview({ name, size }: { name: string; size: number }) {
  return (
    <div className="pw-pv-other">
      <FamilyIcon format={extensionOf(name)} size={48} />
      <span title={name}>{shortenFileName(name)}</span>
      <span>{formatFileSize(size)}</span>
    </div>
  );
}

export interface FilePreviewProps {
  kind: PreviewKind;
  /** undefined while loading, null when no preview could be made. */
  source: PreviewSource | null | undefined;
  name: string;
  size: number;
  full?: boolean;
  /** The kept part of audio or video being trimmed. */
  trim?: TrimRange;
}

export function FilePreview({ kind, source, name, size, full = false, trim }: FilePreviewProps) {
  const blobUrl = useObjectUrl(source?.blob);
  if (kind === 'other') return <OtherPreview name={name} size={size} />;
  if (source === undefined) return <Loading />;
  if (source === null) return <Unavailable />;
  const url = source.url ?? blobUrl;
  switch (kind) {
    case 'picture':
      return url ? <PicturePreview url={url} name={name} full={full} /> : <Loading />;
    case 'audio':
      return <WaveformPlayer source={source} name={name} size={size} trim={trim} />;
    case 'video':
      return url ? <VideoPlayer url={url} trim={trim} /> : <Loading />;
    case 'pdf':
      return full ? <PdfPages source={source} /> : <PdfFirstPage source={source} />;
    case 'docx':
      return <DocxPreview source={source} full={full} />;
    case 'text':
      return <TextPreview source={source} full={full} />;
  }
}

// ---- every page of a PDF, rendered as it scrolls into view

function PdfPageCell({ source, page, width, root }: { source: PreviewSource; page: number; width: number; root: Element | null }) {
  const ref = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(false);
  const [blob, setBlob] = useState<Blob | null | undefined>();
  const url = useObjectUrl(blob ?? undefined);
  const height = pageCellHeight(width);
  const unlocks = usePdfUnlocks(source);
  useEffect(() => {
    const el = ref.current;
    if (!el || near) return;
    const io = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && setNear(true), { root, rootMargin: '200px' });
    io.observe(el);
    return () => io.disconnect();
  }, [root, near]);
  useEffect(() => {
    if (!near) return;
    let live = true;
    renderPreviewPage(source, page, pageDpi(width, window.devicePixelRatio || 1)).then(
      (b) => live && setBlob(b),
      () => live && setBlob(null),
    );
    return () => {
      live = false;
    };
  }, [near, source, page, width, unlocks]);
  return (
    <div ref={ref} className="pw-pv-page" style={{ width, height }} data-testid="preview-page">
      {blob === null ? <Unavailable /> : url ? <img src={url} alt="" style={{ width: width - 12, height: height - 28 }} /> : null}
      <span className="pw-pv-page__number">{page}</span>
    </div>
  );
}

function PdfPages({ source }: { source: PreviewSource }) {
  const unlocks = usePdfUnlocks(source);
  const count = useAsync(() => previewPageCount(source), [source, unlocks]);
  const [box, setBox] = useState<HTMLDivElement | null>(null);
  const [width, setWidth] = useState(0);
  useEffect(() => {
    if (!box) return;
    const measure = () => setWidth(Math.min(900, box.clientWidth));
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(box);
    return () => ro.disconnect();
  }, [box]);
  if (count.value === undefined && !count.failed) return <Loading />;
  const pages = count.failed || !(Number(count.value) > 0) ? 1 : Number(count.value);
  const root = box?.closest('.pw-pv-full__body') ?? null;
  return (
    <div ref={setBox} className="pw-pv-pages" data-testid="preview-pdf-pages">
      {width > 0 && Array.from({ length: pages }, (_, i) => <PdfPageCell key={i} source={source} page={i + 1} width={width} root={root} />)}
    </div>
  );
}
