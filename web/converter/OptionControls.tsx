// The one control the options card shows for an input and output pair, and the rows it is made of.
import clsx from 'clsx';
import { useState } from 'react';
import { useSettings } from '../common/settings';
import { fitsToSize } from '../common/formats';
import { formatFileSize } from '../common/numbers';
import { clampFps, targetDisplay, targetFromInput, type ControlKind } from './options';
import type { DocumentEdit } from './request';
import type { VideoEdit } from '../editor/mediaEdit';
import type { StagedFile } from './store';

/** Writes the same patch to every file the card speaks for. */
export type WriteFiles = (patch: (f: StagedFile) => Partial<StagedFile>) => void;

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

function FitBlock({ file, out, write, tooLarge }: { file: StagedFile; out: string; write: WriteFiles; tooLarge?: boolean }) {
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

/** The control for `control`, written to the files through `write`; the first file shows the values. */
export function OptionControl({ control, file, write, IN, OUT, picture, tooLarge }: { control: ControlKind; file: StagedFile; write: WriteFiles; IN: string; OUT: string; picture: boolean; tooLarge?: boolean }) {
  const defaultAudioBitrate = useSettings((s) => s.defaultAudioBitrate);
  const edit: DocumentEdit = file.documentEdit ?? {};
  const videoEdit: VideoEdit = file.videoEdit ?? {};
  const quality = typeof file.quality === 'number' ? file.quality : 85;
  const patchDoc = (patch: Partial<DocumentEdit>) => write((f) => ({ documentEdit: { ...f.documentEdit, ...patch } }));
  const patchVideo = (patch: Partial<VideoEdit>) => write((f) => ({ videoEdit: { ...f.videoEdit, ...patch } }));
  switch (control) {
    case 'pdfQuality': {
      const v = edit.imageQuality ?? 80;
      return <Slider label="Image quality" min={40} max={90} value={v} shown={`${v}%`} onChange={(n) => patchDoc({ imageQuality: n })} />;
    }
    case 'pdfDpi':
      return <Segmented label="Resolution" options={[72, 150, 300].map((d) => [d, `${d} DPI`] as [number, string])} value={edit.imageDpi ?? 150} onChange={(d) => patchDoc({ imageDpi: d })} />;
    case 'pageSize':
      return <Segmented label="Page size" options={[['a4', 'A4'], ['letter', 'Letter'], ['legal', 'Legal'], ['auto', 'Auto']]} value={edit.pageSize ?? 'a4'} onChange={(v) => patchDoc({ pageSize: v as DocumentEdit['pageSize'] })} />;
    case 'orientation':
      return <Segmented label="Orientation" options={[['saved', 'As saved'], ['portrait', 'Portrait'], ['landscape', 'Landscape']]} value={edit.orientation ?? 'saved'} onChange={(v) => patchDoc({ orientation: v === 'saved' ? undefined : (v as DocumentEdit['orientation']) })} />;
    case 'theme':
      return <Segmented label="Theme" options={(['github', 'minimal', 'print', 'mono'] as const).map((t) => [t, t[0].toUpperCase() + t.slice(1)] as [string, string])} value={edit.theme ?? 'github'} onChange={(v) => patchDoc({ theme: v as DocumentEdit['theme'] })} />;
    case 'mp3': {
      const current = typeof file.audioBitrate === 'string' ? file.audioBitrate : defaultAudioBitrate;
      return (
        <>
          <Segmented label="MP3 quality" options={['128', '192', '256', '320'].map((k) => [`${k}k`, k] as [string, string])} value={current} onChange={(v) => write(() => ({ audioBitrate: v }))} />
          <p className="pw-opt__note">kbps — 320 is the highest quality MP3 allows</p>
        </>
      );
    }
    case 'losslessAudio':
      return <p className="pw-opt__note">{OUT.toUpperCase()} is lossless — every sample is kept, so there is no quality setting.</p>;
    case 'noOptions':
      return <p className="pw-opt__note">No options for {IN.toUpperCase()} to {OUT.toUpperCase()}.</p>;
    case 'gifFps': {
      const fps = clampFps(videoEdit.fps);
      return <Slider label="Frame rate" min={5} max={30} value={fps} shown={`${fps} fps`} onChange={(n) => patchVideo({ fps: n })} />;
    }
    case 'videoTarget':
      return (
        <div className="pw-opt__row pw-opt__head">
          <span className="pw-opt__label">Target size</span>
          <span className="pw-opt__value">{videoEdit.targetSizeMB} MB</span>
        </div>
      );
    case 'videoQuality': {
      const levels = ['low', 'medium', 'high', 'very-high'] as const;
      const names = ['Low', 'Medium', 'High', 'Very high'];
      const i = Math.max(0, levels.indexOf(videoEdit.quality ?? 'medium'));
      return <Slider label="Quality" min={0} max={3} value={i} shown={names[i]} onChange={(n) => patchVideo({ quality: levels[n] })} />;
    }
    case 'losslessImage':
      return <p className="pw-opt__note">{OUT.toUpperCase()} is lossless — full quality is kept, so the file is larger than the source.</p>;
    case 'fit':
      return <FitBlock file={file} out={OUT} write={write} tooLarge={tooLarge} />;
    case 'compression':
      return (
        <>
          <Slider label="Compression" min={0} max={100} value={100 - quality} shown={`${100 - quality}%`} valueText={`${100 - quality}% compression`} ends={['Best quality', 'Smallest file']} onChange={(n) => write(() => ({ quality: 100 - n }))} />
          {picture && OUT === 'png' && (
            <p className="pw-opt__note">
              PNG stays sharp but large. For a much smaller file, convert to <em>WebP</em> or <em>AVIF</em>.
            </p>
          )}
          {picture && <FitBlock file={file} out={OUT} write={write} tooLarge={tooLarge} />}
        </>
      );
    default:
      return null;
  }
}
