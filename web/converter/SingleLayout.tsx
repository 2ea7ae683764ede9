// The home with one staged file: its input card, the format button and primary button, and the card on the right
// (the picker, the options, the result, a failure, or the tool it needs).
import clsx from 'clsx';
import { Pencil, Trash2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { extensionOf } from '../common/families';
import { FamilyIcon } from '../common/icons';
import { shortenFileName } from '../common/names';
import { formatFileSize } from '../common/numbers';
import { Button } from '../common/ui';
import { imageEditOfEntry } from '../editor/edit';
import { EditedPicture } from '../editor/EditedPicture';
import { trimRangeOf } from '../editor/mediaEdit';
import { InputPreviewBox } from '../previews/Boxes';
import { FailureCard, ResultCard } from './Cards';
import { editActionOf } from './editActions';
import { cutoutFor } from './imageEditing';
import { FormatButton, PrimaryBusyButton, type LayoutProps } from './LayoutParts';
import { OptionsCard } from './OptionsCard';
import { compressTarget, fileFormat } from './outputs';
import { OutputPicker } from './Picker';
import { clearFormat, pickFormat, retryAll, writeAll } from './staging';
import { useConversion, type StagedFile } from './store';
import { ToolSetupCard } from './ToolSetupCard';
import { CoachMark, type WalkthroughStage } from './Walkthrough';

/** Option and edit fields whose change after a completed run makes the primary button convert again. */
const OPTION_KEYS: (keyof StagedFile)[] = ['audioEdit', 'videoEdit', 'documentEdit', 'cropX', 'cropY', 'cropW', 'cropH', 'rotate', 'flipH', 'flipV', 'removeBg', 'imageLayers', 'imageResize', 'targetBytes', 'stripMetadata', 'quality', 'ocrLang', 'outputFormat', 'audioBitrate'];
const optionSnapshot = (f: StagedFile) => JSON.stringify(OPTION_KEYS.map((k) => f[k] ?? null));

/** The busy state of one file: at least a second long, eased towards 90 % while the back end is quiet. */
function useBusy(file: StagedFile | undefined): { busy: boolean; fraction: number; banner: 'completed' | 'failed' | null } {
  const converting = file?.status === 'converting';
  const [busyStart, setBusyStart] = useState<number | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [banner, setBanner] = useState<'completed' | 'failed' | null>(null);
  useEffect(() => {
    if (converting && busyStart === null) setBusyStart(Date.now());
  }, [converting, busyStart]);
  useEffect(() => {
    if (busyStart === null) return;
    const t = setInterval(() => setNow(Date.now()), 200);
    return () => clearInterval(t);
  }, [busyStart]);
  useEffect(() => {
    if (busyStart === null || converting) return;
    const left = busyStart + 1000 - Date.now();
    const end = () => {
      setBusyStart(null);
      const s = file?.status;
      setBanner(s === 'completed' ? 'completed' : s === 'failed' ? 'failed' : null);
    };
    if (left <= 0) end();
    else {
      const t = setTimeout(end, left);
      return () => clearTimeout(t);
    }
  }, [busyStart, converting, file?.status]);
  useEffect(() => {
    if (!banner) return;
    const t = setTimeout(() => setBanner(null), 2000);
    return () => clearTimeout(t);
  }, [banner]);
  if (busyStart === null) return { busy: false, fraction: 0, banner };
  if (!converting) return { busy: true, fraction: 1, banner: null };
  const t = Math.max(0, (now - busyStart) / 1000);
  return { busy: true, fraction: Math.max(file?.progress ?? 0, 0.9 * (1 - Math.exp(-t / 20))), banner: null };
}

/** A completed file whose options changed since: the primary button converts again. */
function useChangedSinceDone(file: StagedFile): boolean {
  const [completedSnapshot, setCompletedSnapshot] = useState<string | null>(null);
  useEffect(() => {
    if (file.status === 'completed') setCompletedSnapshot(optionSnapshot(file));
    // Only the moment of completion counts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [file.status, file.completedAt]);
  return file.status === 'completed' && completedSnapshot !== null && completedSnapshot !== optionSnapshot(file);
}

/** What a screen reader is told as a conversion starts and ends. */
function useLiveText(file: StagedFile, busy: boolean, compress: boolean): string {
  const [live, setLive] = useState('');
  const wasBusy = useRef(false);
  const name = shortenFileName(file.name);
  useEffect(() => {
    if (busy) {
      wasBusy.current = true;
      setLive(`${compress ? 'Compressing' : 'Converting'} ${name}`);
    } else if (wasBusy.current) {
      wasBusy.current = false;
      if (file.status === 'completed') setLive(`Finished. ${name} is ready to save.`);
      else if (file.status === 'failed') setLive(`Could not finish. ${file.error || 'Something went wrong.'}`);
      else setLive('');
    }
  }, [busy, file.status, file.error, name, compress]);
  return live;
}

function LiveRegion({ text }: { text: string }) {
  return (
    <div className="pw-sr-only" aria-live="polite" role="status" data-testid="live-region">
      {text}
    </div>
  );
}

/** The staged file: its preview as edited, its edit button, name and size, and Remove. */
function InputCard({ file, coach, onEdit, onReset }: { file: StagedFile; coach: WalkthroughStage | null; onEdit: (path: string) => void; onReset: () => void }) {
  const editAction = editActionOf(file);
  const edit = imageEditOfEntry(file);
  const canEdit = !!editAction && file.size > 0 && file.status !== 'converting';
  const unedited = Object.keys(edit).length === 0 && !file.audioEdit && !file.videoEdit && !file.documentEdit;
  const editHint = canEdit && coach === 'format' && unedited;
  return (
    <section className="pw-card pw-input" data-testid="staged-files">
      <div className="pw-input__preview">
        <InputPreviewBox
          path={file.path}
          name={file.name}
          size={file.size}
          format={fileFormat(file)}
          drawEdited={Object.keys(edit).length > 0 ? (url, full) => <EditedPicture url={url} edit={edit} cutoutUrl={cutoutFor(file.path)} full={full} /> : undefined}
          trim={trimRangeOf(file.audioEdit ?? file.videoEdit)}
        />
      </div>
      {canEdit && editAction && (
        <span className="pw-coach-anchor">
          <Button variant="outline" size="sm" aria-label={editAction.label} className={clsx(editHint && 'pw-pulse')} onClick={() => onEdit(file.path)}>
            <Pencil size={14} aria-hidden /> {editAction.label}
          </Button>
          {editHint && <CoachMark stage="format" hint={editAction.kind === 'audio' ? 'Trim it first?' : 'Edit it first?'} placement="beside" />}
        </span>
      )}
      <div className="pw-input__name" title={file.name}>{shortenFileName(file.name)}</div>
      <div className="pw-input__size">{formatFileSize(file.size)}</div>
      <Button variant="ghost" size="sm" aria-label="Remove file" disabled={file.status === 'converting'} onClick={onReset}>
        <Trash2 size={14} aria-hidden /> Remove file
      </Button>
    </section>
  );
}

interface RightCardProps extends Pick<LayoutProps, 'files' | 'lists' | 'setCompressFor'> {
  busy: boolean;
  /** The result stands: completed, and nothing changed since. */
  done: boolean;
  compress: boolean;
  toolCard: boolean;
}

/** The card on the right: being made, the result, the tool to set up, the failure, the picker, or the options. */
function RightCard({ files, lists, setCompressFor, busy, done, compress, toolCard }: RightCardProps) {
  const file = files[0];
  const toolRequired = useConversion((s) => s.toolRequiredForConversion);
  const format = fileFormat(file);
  const list = lists[format] ?? [];
  const out = file.outputFormat ?? null;
  if (busy) {
    return (
      <section className="pw-card pw-creating" data-testid="creating-card">
        <span className="pw-creating__shimmer animate-shimmer-sweep" aria-hidden />
        <FamilyIcon format={out ?? format} size={32} />
        <b>Creating {out?.toUpperCase()}</b>
      </section>
    );
  }
  if (done && file.result) return <ResultCard file={file} />;
  if (toolCard && toolRequired) return <ToolSetupCard full tool={toolRequired.tool} onDismiss={() => useConversion.getState().clearToolRequired()} />;
  if (file.status === 'failed') return <FailureCard file={file} onRetry={retryAll} />;
  if (!out) {
    return (
      <OutputPicker
        offered={list}
        inputFormat={format}
        selected={out}
        compressFormat={compressTarget(extensionOf(file.name), list)}
        compressActive={compress}
        onPick={(f) => {
          setCompressFor(null);
          pickFormat(files, lists, f);
        }}
        onCompress={() => {
          const target = compressTarget(extensionOf(file.name), list)!;
          setCompressFor(file.path);
          pickFormat(files, lists, target);
          if (format === 'pdf') writeAll(files)((f) => ({ documentEdit: { ...f.documentEdit, imageQuality: 80 } }));
        }}
      />
    );
  }
  return <OptionsCard files={files} write={writeAll(files)} outputFormat={out} layout="single" resultTooLarge={typeof file.targetBytes === 'number' && (file.outputSize ?? 0) > file.targetBytes} />;
}

export function SingleLayout({ files, lists, compressFor, setCompressFor, onReset, coach, onEdit, resultOnly }: LayoutProps) {
  const file = files[0];
  const toolRequired = useConversion((s) => s.toolRequiredForConversion);
  const { busy, fraction, banner } = useBusy(file);
  const compress = compressFor === file.path;
  const live = useLiveText(file, busy, compress);
  const changedSinceDone = useChangedSinceDone(file);
  const format = fileFormat(file);
  const out = file.outputFormat ?? null;
  const verb = compress ? 'Compress' : 'Convert';
  const done = file.status === 'completed' && !changedSinceDone;
  const showToolCard = !!toolRequired && file.status === 'failed';

  if (resultOnly && file.status === 'completed' && file.result && !busy) {
    return (
      <div className="pw-result-only" data-testid="layout-result-only">
        <ResultCard file={file} />
        <Button variant="outline" onClick={onReset}>
          Close
        </Button>
        <LiveRegion text={live} />
      </div>
    );
  }

  let primary: React.ReactNode;
  if (busy) {
    primary = <PrimaryBusyButton fraction={fraction} label={`${Math.round(fraction * 100)}%`} onCancel={() => useConversion.getState().cancelConversion(file.path)} />;
  } else if (done) {
    primary = (
      <button type="button" className="pw-primary" data-testid="primary-button" onClick={onReset}>
        {verb} Another
      </button>
    );
  } else {
    primary = (
      <button type="button" className="pw-primary" data-testid="primary-button" disabled={!out} onClick={() => out && void useConversion.getState().convertSingleFile(file.path, out)}>
        {verb}
      </button>
    );
  }

  return (
    <div className="pw-single" data-testid="layout-single">
      <InputCard file={file} coach={coach} onEdit={onEdit} onReset={onReset} />
      <div className="pw-middle">
        <FormatButton
          input={extensionOf(file.name) || format}
          output={out}
          label={compress ? 'Change format' : undefined}
          disabled={file.status === 'converting'}
          onClear={() => {
            setCompressFor(null);
            clearFormat(files);
          }}
        />
        <div className="pw-coach-anchor">
          {primary}
          {coach === 'convert' && <CoachMark stage="convert" verb={verb} placement="below" />}
        </div>
        {banner === 'completed' &&
          (file.result?.notice ? <div className="pw-banner is-noted">Converted with a note</div> : <div className="pw-banner is-success">Conversion Successful</div>)}
        {banner === 'failed' && !showToolCard && <div className="pw-banner is-failed">Conversion Failed</div>}
      </div>
      <div className="pw-right pw-coach-anchor">
        {(coach === 'format' || coach === 'tune') && <CoachMark stage={coach} placement="below" />}
        <RightCard files={files} lists={lists} setCompressFor={setCompressFor} busy={busy} done={done} compress={compress} toolCard={showToolCard} />
      </div>
      <LiveRegion text={live} />
    </div>
  );
}
