// The options card: the one control that matters for this input and output, the estimate, language and set-up cards.
import { useEffect, useState } from 'react';
import { assetUrl, transcribeStatus, type TranscribeStatus } from '../bindings';
import { useSettings } from '../common/settings';
import { categoryOf, familyOf, OTHER_FAMILY } from '../common/families';
import { FamilyIcon } from '../common/icons';
import { formatFileSize } from '../common/numbers';
import { shortenFileName } from '../common/names';
import { controlFor, estimateAll, isPictureOutput, sizeToldByBackEnd } from './options';
import { OptionControl, type WriteFiles } from './OptionControls';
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
  write: WriteFiles;
  outputFormat: string;
  layout: 'single' | 'batch';
  resultTooLarge?: boolean;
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

/**
 * What the back end writes for each file where it can tell (a video's, a picture's, a PDF's pages), asked side by
 * side; the rule's figure for the others. A moved option keeps the last figure until the new one is told.
 */
function useToldSizes(files: StagedFile[], outputFormat: string) {
  const asked = (f: StagedFile) =>
    sizeToldByBackEnd(f.format, outputFormat, { targetBytes: typeof f.targetBytes === 'number' ? f.targetBytes : undefined, videoEdit: f.videoEdit }, needsPdfEditSteps(f.documentEdit));
  const requests = files.some(asked) ? files.map((f) => (asked(f) ? buildConvertRequest(f, outputFormat.toLowerCase(), useSettings.getState()) : null)) : null;
  return useSizeEstimate(requests, 300, [outputFormat, ...files.map((f) => f.path)].join('\n'));
}

/** The tools a single file needs that are missing and neither being set up nor waved away here. */
function useMissingTools(files: StagedFile[], layout: OptionsCardProps['layout']) {
  const tools = useTools((s) => s.tools);
  const installing = useTools((s) => s.installing);
  const queued = useTools((s) => s.queued);
  const [dismissed, setDismissed] = useState<ReadonlySet<string>>(() => new Set());
  // The tools list is cached; an empty or stale one is asked for again when the card opens.
  useEffect(() => {
    useTools.getState().init();
    void useTools.getState().loadTools();
  }, []);
  const needed = layout === 'single' ? [...new Set(files.map((f) => toolForFormat(f.format)).filter((t): t is string => !!t))] : [];
  const missing = needed.filter((t) => toolRecord(tools, t)?.available === false && !installing[t] && !queued[t] && !dismissed.has(t));
  return { missing, dismiss: (t: string) => setDismissed(new Set([...dismissed, t])) };
}

function SpokenLanguage({ locales, current }: { locales: string[]; current: string | null | undefined }) {
  const transcribeLang = useSettings((s) => s.transcribeLang);
  const updateSetting = useSettings((s) => s.update);
  const value = locales.includes(transcribeLang) ? transcribeLang : current ?? 'en-US';
  return (
    <div className="pw-opt__row">
      <label className="pw-opt__label" htmlFor="spoken-language">Spoken language</label>
      <select id="spoken-language" value={value} onChange={(e) => void updateSetting('transcribeLang', e.target.value)}>
        {[...locales].sort((a, b) => localeName(a).localeCompare(localeName(b))).map((l) => (
          <option key={l} value={l}>{localeName(l)}</option>
        ))}
      </select>
      <p className="pw-opt__note">Transcribed on this computer. The audio never leaves it.</p>
    </div>
  );
}

/** The card's title, the file's name or the batch's count, and its size line. */
function cardTitle(files: StagedFile[], layout: OptionsCardProps['layout'], dims: Size | null) {
  const file = files[0];
  const family = familyOf(file.format.toLowerCase());
  const totalSize = files.reduce((n, f) => n + (f.size || 0), 0);
  const title = layout === 'batch' ? (family === OTHER_FAMILY ? `${files.length} files` : `${files.length} ${family} files`) : shortenFileName(file.name, 28);
  let sizeLine = formatFileSize(layout === 'batch' ? totalSize : file.size);
  if (layout === 'single' && dims) {
    sizeLine += ` · ${dims.w} × ${dims.h}`;
    const out = editedOutputSize(file, dims);
    if (out) sizeLine += ` to ${out.w} × ${out.h}`;
  }
  return { title, sizeLine };
}

export function OptionsCard({ files, write, outputFormat, layout, resultTooLarge }: OptionsCardProps) {
  const file = files[0];
  const dims = usePictureSize(layout === 'single' ? file : undefined);
  const status = useTranscribeStatus();
  const setup = useMissingTools(files, layout);
  const told = useToldSizes(files, outputFormat);
  if (!file) return null;

  const IN = file.format.toLowerCase();
  const OUT = outputFormat.toLowerCase();
  const edit: DocumentEdit = file.documentEdit ?? {};
  const videoEdit: VideoEdit = file.videoEdit ?? {};
  const targetBytes = typeof file.targetBytes === 'number' ? file.targetBytes : undefined;
  const control = controlFor(IN, OUT, { targetBytes, videoEdit });
  const picture = isPictureOutput(IN, OUT);
  const { title, sizeLine } = cardTitle(files, layout, dims);

  const entries = files.map((f) => ({ extension: f.format, sizeBytes: f.size, quality: typeof f.quality === 'number' ? f.quality : 85, targetBytes, videoEdit, documentEdit: edit }));
  const shown = told.pending ? told.settled : told;
  const estimate = shown ? estimateAll(entries, OUT, layout === 'single' ? dims : null, shown.each) : null;
  const fitOn = picture && targetBytes !== undefined;
  const locales = status?.locales ?? [];

  return (
    <section className="pw-card pw-options" data-testid="options-card" aria-label="Options">
      <header className="pw-options__header">
        <FamilyIcon format={IN} />
        <div>
          <div className="pw-options__title" title={file.name}>{title}</div>
          <div className="pw-options__size">{sizeLine}</div>
        </div>
      </header>
      <OptionControl control={control} file={file} write={write} IN={IN} OUT={OUT} picture={picture} tooLarge={resultTooLarge} />
      {(estimate !== null || fitOn || told.pending) && control !== 'transcript' && (
        <div className="pw-estimate" aria-busy={told.pending}>
          <span>Est. size</span>
          <b>{fitOn ? `Under ${formatFileSize(targetBytes!)}` : estimate !== null ? `~${formatFileSize(estimate)}` : '…'}</b>
          {picture && (OUT === 'png' || OUT === 'webp') && <span className="pw-badge">No location data</span>}
        </div>
      )}
      {control === 'transcript' && layout === 'single' && locales.length > 0 && <SpokenLanguage locales={locales} current={status?.current} />}
      {setup.missing.map((t) => (
        <ToolSetupCard key={t} tool={t} title={SETUP_TITLES[t]} onDismiss={() => setup.dismiss(t)} />
      ))}
    </section>
  );
}
