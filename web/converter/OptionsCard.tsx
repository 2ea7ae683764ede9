// The options card: the one control that matters for this input and output, the estimate, language and set-up cards.
import clsx from 'clsx';
import { useEffect, useState } from 'react';
import { assetUrl, transcribeStatus, type TranscribeStatus } from '../bindings';
import { useSettings } from '../common/settings';
import { fitsToSize } from '../common/formats';
import { categoryOf, familyOf, OTHER_FAMILY } from '../common/families';
import { FamilyIcon } from '../common/icons';
import { formatFileSize } from '../common/numbers';
import { shortenFileName } from '../common/names';
import { clampFps, controlFor, estimateAll, isPictureOutput, sizeToldByBackEnd, targetDisplay, targetFromInput } from './options';
import { buildConvertRequest, type DocumentEdit } from './request';
import { useSizeEstimate } from '../editor/sizeEstimate';
import { needsPdfEditSteps } from '../editor/document/pdfSteps';
import type { VideoEdit } from '../editor/mediaEdit';
import type { StagedFile } from './store';
import { editedSize, imageEditOfEntry, resizeResult, type Size } from '../editor/edit';
import { ToolSetupCard } from './ToolSetupCard';
import { SETUP_TITLES, toolForFormat, toolRecord, useTools } from './tools';

export interface OptionsCardProps {
  files: StagedFile[];
  /** Writes the same patch to every file the card speaks for. */
  write: (patch: (f: StagedFile) => Partial<StagedFile>) => void;
  outputFormat: string;
  layout: 'single' | 'batch';
  resultTooLarge?: boolean;
}

function Segmented<T extends string | number>({ label, options, value, onChange }: { label: string; options: Array<[T, string]>; value: T; onChange: (v: T) => void }) {
  return (
    <div className="pw-opt__row">
      <span className="pw-opt__label" id={`seg-${label}`}>{label}</span>
      <div className="pw-seg" role="radiogroup" aria-labelledby={`seg-${label}`}>
        {options.map(([v, text]) => (
          <button key={String(v)} type="button" role="radio" aria-checked={v === value} className={clsx('pw-seg__item', v === value && 'is-selected')} onClick={() => onChange(v)}>
            {text}
          </button>
        ))}
      </div>
    </div>
  );
}

function Slider(p: { label: string; min: number; max: number; value: number; shown: string; onChange: (v: number) => void; ends?: [string, string]; valueText?: string }) {
  return (
    <div className="pw-opt__row">
      <div className="pw-opt__head">
        <span className="pw-opt__label">{p.label}</span>
        <span className="pw-opt__value">{p.shown}</span>
      </div>
      <input type="range" min={p.min} max={p.max} step={1} value={p.value} aria-label={p.label} aria-valuetext={p.valueText ?? p.shown} onChange={(e) => p.onChange(Number(e.target.value))} />
      {p.ends && (
        <div className="pw-opt__ends">
          <span>{p.ends[0]}</span>
          <span>{p.ends[1]}</span>
        </div>
      )}
    </div>
  );
}

function Switch({ label, checked, onChange }: { label: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <label className="pw-opt__switch">
      <input type="checkbox" role="switch" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

function usePictureSize(file: StagedFile | undefined): { w: number; h: number } | null {
  const [dims, setDims] = useState<{ w: number; h: number } | null>(null);
  const path = file && categoryOf(file.format) === 'image' ? file.path : null;
  useEffect(() => {
    setDims(null);
    if (!path || typeof Image === 'undefined') return;
    const img = new Image();
    img.onload = () => img.naturalWidth > 0 && setDims({ w: img.naturalWidth, h: img.naturalHeight });
    img.src = assetUrl(path);
    return () => {
      img.onload = null;
    };
  }, [path]);
  return dims;
}

function useTranscribeStatus(): TranscribeStatus | null {
  const [status, setStatus] = useState<TranscribeStatus | null>(null);
  useEffect(() => {
    let live = true;
    transcribeStatus().then((s) => live && setStatus(s));
    return () => {
      live = false;
    };
  }, []);
  return status;
}

const localeName = (code: string) => {
  try {
    return new Intl.DisplayNames(['en'], { type: 'language' }).of(code) ?? code;
  } catch {
    return code;
  }
};

/** The picture's size after its crop, frame and resize, when that differs from its own. */
export function editedOutputSize(file: StagedFile, dims: Size): Size | null {
  const edit = imageEditOfEntry(file);
  const edited = editedSize(edit, dims.w, dims.h);
  const out = resizeResult(edited, edit.resize) ?? edited;
  const w = Math.round(out.w);
  const h = Math.round(out.h);
  return w === dims.w && h === dims.h ? null : { w, h };
}

function FitBlock({ file, out, write, tooLarge }: { file: StagedFile; out: string; write: OptionsCardProps['write']; tooLarge?: boolean }) {
  const target = typeof file.targetBytes === 'number' ? file.targetBytes : undefined;
  const shown = target !== undefined ? targetDisplay(target) : { unit: 'KB' as const, value: '200' };
  const [unit, setUnit] = useState<'KB' | 'MB'>(shown.unit);
  const [value, setValue] = useState(shown.value);
  const fitAllowed = fitsToSize(out);
  const stripAllowed = out === 'jpg' || out === 'jpeg';
  if (!fitAllowed && !stripAllowed) return null;
  const apply = (v: string, u: 'KB' | 'MB') => {
    const bytes = targetFromInput(v, u);
    if (bytes !== null) write(() => ({ targetBytes: bytes }));
  };
  return (
    <div className="pw-fit">
      {fitAllowed && (
        <>
          <Switch
            label="Fit under a file size"
            checked={target !== undefined}
            onChange={(on) => {
              if (on) {
                setUnit('KB');
                setValue('200');
              }
              write(() => ({ targetBytes: on ? 204_800 : undefined }));
            }}
          />
          {target !== undefined && (
            <div className="pw-fit__size">
              <input type="text" inputMode="decimal" aria-label="Largest file size" value={value} onChange={(e) => { setValue(e.target.value); apply(e.target.value, unit); }} />
              <div className="pw-seg" role="radiogroup" aria-label="Unit">
                {(['KB', 'MB'] as const).map((u) => (
                  <button key={u} type="button" role="radio" aria-checked={u === unit} className={clsx('pw-seg__item', u === unit && 'is-selected')} onClick={() => { setUnit(u); apply(value, u); }}>
                    {u}
                  </button>
                ))}
              </div>
            </div>
          )}
          {target !== undefined && tooLarge && typeof file.outputSize === 'number' && (
            <p className="pw-opt__note">The smallest it gets at this size is {formatFileSize(file.outputSize)}. Resize it smaller in the editor to fit.</p>
          )}
        </>
      )}
      {stripAllowed && (
        <>
          <Switch label="Remove location and camera data" checked={file.stripMetadata === true} onChange={(on) => write(() => ({ stripMetadata: on ? true : undefined }))} />
          {file.stripMetadata === true && <p className="pw-opt__note">GPS, camera model and date taken.</p>}
        </>
      )}
    </div>
  );
}

export function OptionsCard({ files, write, outputFormat, layout, resultTooLarge }: OptionsCardProps) {
  const file = files[0];
  const defaultAudioBitrate = useSettings((s) => s.defaultAudioBitrate);
  const transcribeLang = useSettings((s) => s.transcribeLang);
  const updateSetting = useSettings((s) => s.update);
  const dims = usePictureSize(layout === 'single' ? file : undefined);
  const status = useTranscribeStatus();
  const tools = useTools((s) => s.tools);
  const installing = useTools((s) => s.installing);
  const queued = useTools((s) => s.queued);
  const [dismissed, setDismissed] = useState<ReadonlySet<string>>(() => new Set());
  // The tools list is cached; an empty or stale one is asked for again when the card opens.
  useEffect(() => {
    useTools.getState().init();
    void useTools.getState().loadTools();
  }, []);
  // What the back end writes for each file where it can tell (a video's, a picture's, a PDF's pages), asked side by
  // side; the rule's figure for the others. A moved option keeps the last figure until the new one is told.
  const asked = (f: StagedFile) =>
    sizeToldByBackEnd(f.format, outputFormat, { targetBytes: typeof f.targetBytes === 'number' ? f.targetBytes : undefined, videoEdit: f.videoEdit }, needsPdfEditSteps(f.documentEdit));
  const requests = files.some(asked) ? files.map((f) => (asked(f) ? buildConvertRequest(f, outputFormat.toLowerCase(), useSettings.getState()) : null)) : null;
  const told = useSizeEstimate(requests, 300, [outputFormat, ...files.map((f) => f.path)].join('\n'));
  if (!file) return null;

  const IN = file.format.toLowerCase();
  const OUT = outputFormat.toLowerCase();
  const edit: DocumentEdit = file.documentEdit ?? {};
  const videoEdit: VideoEdit = file.videoEdit ?? {};
  const targetBytes = typeof file.targetBytes === 'number' ? file.targetBytes : undefined;
  const quality = typeof file.quality === 'number' ? file.quality : 85;
  const control = controlFor(IN, OUT, { targetBytes, videoEdit });
  const patchDoc = (patch: Partial<DocumentEdit>) => write((f) => ({ documentEdit: { ...f.documentEdit, ...patch } }));
  const patchVideo = (patch: Partial<VideoEdit>) => write((f) => ({ videoEdit: { ...f.videoEdit, ...patch } }));
  const picture = isPictureOutput(IN, OUT);

  const family = familyOf(IN);
  const totalSize = files.reduce((n, f) => n + (f.size || 0), 0);
  const title = layout === 'batch' ? (family === OTHER_FAMILY ? `${files.length} files` : `${files.length} ${family} files`) : shortenFileName(file.name, 28);
  let sizeLine = formatFileSize(layout === 'batch' ? totalSize : file.size);
  if (layout === 'single' && dims) {
    sizeLine += ` · ${dims.w} × ${dims.h}`;
    const out = editedOutputSize(file, dims);
    if (out) sizeLine += ` to ${out.w} × ${out.h}`;
  }

  let body: React.ReactNode = null;
  switch (control) {
    case 'pdfQuality': {
      const v = edit.imageQuality ?? 80;
      body = <Slider label="Image quality" min={40} max={90} value={v} shown={`${v}%`} onChange={(n) => patchDoc({ imageQuality: n })} />;
      break;
    }
    case 'pdfDpi':
      body = <Segmented label="Resolution" options={[72, 150, 300].map((d) => [d, `${d} DPI`] as [number, string])} value={edit.imageDpi ?? 150} onChange={(d) => patchDoc({ imageDpi: d })} />;
      break;
    case 'pageSize':
      body = <Segmented label="Page size" options={[['a4', 'A4'], ['letter', 'Letter'], ['legal', 'Legal'], ['auto', 'Auto']]} value={edit.pageSize ?? 'a4'} onChange={(v) => patchDoc({ pageSize: v as DocumentEdit['pageSize'] })} />;
      break;
    case 'orientation':
      body = <Segmented label="Orientation" options={[['saved', 'As saved'], ['portrait', 'Portrait'], ['landscape', 'Landscape']]} value={edit.orientation ?? 'saved'} onChange={(v) => patchDoc({ orientation: v === 'saved' ? undefined : (v as DocumentEdit['orientation']) })} />;
      break;
    case 'theme':
      body = <Segmented label="Theme" options={(['github', 'minimal', 'print', 'mono'] as const).map((t) => [t, t[0].toUpperCase() + t.slice(1)] as [string, string])} value={edit.theme ?? 'github'} onChange={(v) => patchDoc({ theme: v as DocumentEdit['theme'] })} />;
      break;
    case 'mp3': {
      const current = typeof file.audioBitrate === 'string' ? file.audioBitrate : defaultAudioBitrate;
      body = (
        <>
          <Segmented label="MP3 quality" options={['128', '192', '256', '320'].map((k) => [`${k}k`, k] as [string, string])} value={current} onChange={(v) => write(() => ({ audioBitrate: v }))} />
          <p className="pw-opt__note">kbps — 320 is the highest quality MP3 allows</p>
        </>
      );
      break;
    }
    case 'losslessAudio':
      body = <p className="pw-opt__note">{OUT.toUpperCase()} is lossless — every sample is kept, so there is no quality setting.</p>;
      break;
    case 'noOptions':
      body = <p className="pw-opt__note">No options for {IN.toUpperCase()} to {OUT.toUpperCase()}.</p>;
      break;
    case 'gifFps': {
      const fps = clampFps(videoEdit.fps);
      body = <Slider label="Frame rate" min={5} max={30} value={fps} shown={`${fps} fps`} onChange={(n) => patchVideo({ fps: n })} />;
      break;
    }
    case 'videoTarget':
      body = (
        <div className="pw-opt__row pw-opt__head">
          <span className="pw-opt__label">Target size</span>
          <span className="pw-opt__value">{videoEdit.targetSizeMB} MB</span>
        </div>
      );
      break;
    case 'videoQuality': {
      const levels = ['low', 'medium', 'high', 'very-high'] as const;
      const names = ['Low', 'Medium', 'High', 'Very high'];
      const i = Math.max(0, levels.indexOf(videoEdit.quality ?? 'medium'));
      body = <Slider label="Quality" min={0} max={3} value={i} shown={names[i]} onChange={(n) => patchVideo({ quality: levels[n] })} />;
      break;
    }
    case 'losslessImage':
      body = <p className="pw-opt__note">{OUT.toUpperCase()} is lossless — full quality is kept, so the file is larger than the source.</p>;
      break;
    case 'fit':
      body = <FitBlock file={file} out={OUT} write={write} tooLarge={resultTooLarge} />;
      break;
    case 'compression':
      body = (
        <>
          <Slider label="Compression" min={0} max={100} value={100 - quality} shown={`${100 - quality}%`} valueText={`${100 - quality}% compression`} ends={['Best quality', 'Smallest file']} onChange={(n) => write(() => ({ quality: 100 - n }))} />
          {picture && OUT === 'png' && (
            <p className="pw-opt__note">
              PNG stays sharp but large. For a much smaller file, convert to <em>WebP</em> or <em>AVIF</em>.
            </p>
          )}
          {picture && <FitBlock file={file} out={OUT} write={write} tooLarge={resultTooLarge} />}
        </>
      );
      break;
    default:
      body = null;
  }

  const entries = files.map((f) => ({ extension: f.format, sizeBytes: f.size, quality: typeof f.quality === 'number' ? f.quality : 85, targetBytes, videoEdit, documentEdit: edit }));
  const shown = told.pending ? told.settled : told;
  const estimate = shown ? estimateAll(entries, OUT, layout === 'single' ? dims : null, shown.each) : null;
  const fitOn = picture && targetBytes !== undefined;

  const locales = status?.locales ?? [];
  const showLanguage = control === 'transcript' && layout === 'single' && locales.length > 0;
  const languageValue = locales.includes(transcribeLang) ? transcribeLang : status?.current ?? 'en-US';

  const neededTools = layout === 'single' ? [...new Set(files.map((f) => toolForFormat(f.format)).filter((t): t is string => !!t))] : [];
  const setupTools = neededTools.filter((t) => toolRecord(tools, t)?.available === false && !installing[t] && !queued[t] && !dismissed.has(t));

  return (
    <section className="pw-card pw-options" data-testid="options-card" aria-label="Options">
      <header className="pw-options__header">
        <FamilyIcon format={IN} />
        <div>
          <div className="pw-options__title" title={file.name}>{title}</div>
          <div className="pw-options__size">{sizeLine}</div>
        </div>
      </header>
      {body}
      {(estimate !== null || fitOn || told.pending) && control !== 'transcript' && (
        <div className="pw-estimate" aria-busy={told.pending}>
          <span>Est. size</span>
          <b>{fitOn ? `Under ${formatFileSize(targetBytes!)}` : estimate !== null ? `~${formatFileSize(estimate)}` : '…'}</b>
          {picture && (OUT === 'png' || OUT === 'webp') && <span className="pw-badge">No location data</span>}
        </div>
      )}
      {showLanguage && (
        <div className="pw-opt__row">
          <label className="pw-opt__label" htmlFor="spoken-language">Spoken language</label>
          <select id="spoken-language" value={languageValue} onChange={(e) => void updateSetting('transcribeLang', e.target.value)}>
            {[...locales].sort((a, b) => localeName(a).localeCompare(localeName(b))).map((l) => (
              <option key={l} value={l}>{localeName(l)}</option>
            ))}
          </select>
          <p className="pw-opt__note">Transcribed on this computer. The audio never leaves it.</p>
        </div>
      )}
      {setupTools.map((t) => (
        <ToolSetupCard key={t} tool={t} title={SETUP_TITLES[t]} onDismiss={() => setDismissed(new Set([...dismissed, t]))} />
      ))}
    </section>
  );
}
