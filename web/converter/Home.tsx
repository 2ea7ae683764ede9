// The converter home: staging, the output picker, options, conversion and results, beside the tool rail.
import clsx from 'clsx';
import { ArrowRight, IdCard, Pencil, Plus, Trash2, Upload, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { appVersion, onDragDrop, openFilesDialog, openFolderDialog, openLink, releaseWhenReady, useBackendEvent } from '../bindings';
import { CommandPalette, type PaletteEntry } from './CommandPalette';
import { useCapabilities } from '../common/capabilities';
import { OPEN_TOOL_EVENT, subscribeEditorIntents, takeEditorIntent } from '../common/intents';
import { useSettings } from '../common/settings';
import { isTypingTarget, shortcutCaps } from '../common/shortcuts';
import { ToolRail } from './ToolRail';
import { warningToast } from '../common/toasts';
import { Button, Kbd, Spinner, Tooltip } from '../common/ui';
import { findTool, OPEN_TOOL_TARGETS, toolAllowed, type Tool } from './catalog';
import { BatchResults, FailureCard, ResultCard, RowFailure, ShownName, Thumb } from './Cards';
import { extensionOf } from '../common/families';
import { FormatRequestDialog, type FormatRequest } from './FormatRequestDialog';
import { FamilyIcon } from '../common/icons';
import { formatFileSize } from '../common/numbers';
import { shortenFileName } from '../common/names';
import { OptionsCard } from './OptionsCard';
import { batchSelectedFormat, compressTarget, ensureOutputLists, fileFormat, sharedOutputs, useOutputLists } from './outputs';
import { OutputPicker } from './Picker';
import { combineIntoPdf, combineOffered, resetStaging, stageCombinedPicture, writePastedFiles } from './staging';
import { applyProgress, PENDING_PATCH, useConversion, type StagedFile } from './store';
import { ToolSetupCard } from './ToolSetupCard';
import { dropPreviewCaches, InputPreviewBox } from '../previews/Boxes';
import { runTool } from './toolActions';
import { cutoutFor, dropCutouts, editorOpens } from './imageEditing';
import { EditHost } from './EditHost';
import { editActionOf } from './editActions';
import { trimRangeOf } from '../editor/mediaEdit';
import type { EditorKind, EditRequest } from './editHosting';
import { EditedPicture } from '../editor/EditedPicture';
import { imageEditOfEntry } from '../editor/edit';
import { useTools } from './tools';
import { CoachMark, useWalkthrough, type WalkthroughStage } from './Walkthrough';
import { MAKER_SITE } from '../updates/site';
import { appServices, droppedPhoto, photoFile } from '../passport/host';
import { onFirstUse } from '../common/firstUse';
import './home.css';

const ImageMergeModal = onFirstUse(() => import('../editor/ImageMergeModal').then((m) => m.ImageMergeModal));
const PassportTool = onFirstUse(() => import('../passport/PassportTool').then((m) => m.PassportTool));

function Brand({ collapsed }: { collapsed: boolean }) {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    appVersion().then(setVersion, () => {});
  }, []);
  return (
    <Tooltip content="plexiwander.app" side={collapsed ? 'right' : 'bottom'}>
      <button
        type="button"
        className="pw-brand"
        // What it shows first (the collapsed rail shows the picture alone), then what it does.
        aria-label={collapsed ? 'Open plexiwander.app' : `Plexiwander${version ? ` v${version}` : ''}: open plexiwander.app`}
        onClick={() => void openLink(MAKER_SITE).catch(() => {})}
      >
        <img src="/icon-192.png" width={28} height={28} alt="" />
        {!collapsed && (
          <span className="pw-brand__word">
            <b>Plexiwander</b>{' '}
            {version && <span className="pw-brand__version">v{version}</span>}
          </span>
        )}
      </button>
    </Tooltip>
  );
}

const addPaths = (paths: string[] | string | null) => {
  if (!paths || paths.length === 0) return;
  void useConversion.getState().addFilesFromPaths(Array.isArray(paths) ? paths : [paths]);
};
const openFiles = () => void openFilesDialog().then(addPaths, () => {});
const openFolder = () => void openFolderDialog().then(addPaths, () => {});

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

function PrimaryBusyButton({ fraction, label, onCancel }: { fraction: number; label: React.ReactNode; onCancel: () => void }) {
  const [hover, setHover] = useState(false);
  return (
    <button
      type="button"
      className="pw-primary is-busy"
      data-testid="primary-button"
      aria-label={hover ? 'Cancel conversion' : undefined}
      onMouseEnter={() => setHover(true)}
      onMouseMove={() => !hover && setHover(true)}
      onMouseLeave={() => setHover(false)}
      onFocus={() => setHover(true)}
      onBlur={() => setHover(false)}
      onClick={onCancel}
    >
      <span className="pw-primary__fill" style={{ width: `${Math.round(fraction * 100)}%` }} />
      <span className="pw-primary__label">{hover ? 'Cancel' : label}</span>
    </button>
  );
}

function FormatButton({ input, output, lead, label, disabled, onClear }: { input?: string; output: string | null; lead?: string; label?: string; disabled?: boolean; onClear: () => void }) {
  if (!output) {
    return (
      <button type="button" className="pw-format-btn" disabled>
        {lead && <span className="pw-format-btn__lead">{lead}</span>}
        Select format
      </button>
    );
  }
  // The name starts with what the button shows, so it can be asked for by it.
  const shown = `${lead ?? input?.toUpperCase() ?? ''} ${label ?? output.toUpperCase()}`.trim();
  return (
    <button type="button" className="pw-format-btn" aria-label={`${shown}: change output format`} disabled={disabled} onClick={onClear} data-testid="format-button">
      {lead ? <span className="pw-format-btn__lead">{lead}</span> : <span>{input?.toUpperCase()}</span>}
      <ArrowRight size={14} aria-hidden />
      <FamilyIcon format={output} size={14} />
      <b>{label ?? output.toUpperCase()}</b>
    </button>
  );
}

interface LayoutProps {
  files: StagedFile[];
  /** Opens the file's editor (its edit action). */
  onEdit: (path: string) => void;
  lists: Record<string, string[]>;
  compressFor: string | null;
  setCompressFor: (path: string | null) => void;
  onReset: () => void;
  /** The reset with nothing to undo: what a combined PDF replaces the staging with is its result. */
  onQuietReset: () => void;
  coach: WalkthroughStage | null;
  /** A tool's editor flow: a finished conversion shows only its result. */
  resultOnly: boolean;
}

function pickFormat(files: StagedFile[], lists: Record<string, string[]>, format: string) {
  const store = useConversion.getState();
  for (const f of files) if ((lists[fileFormat(f)] ?? []).includes(format)) store.updateFile(f.path, { outputFormat: format, outputPath: undefined });
}

function clearFormat(files: StagedFile[]) {
  const store = useConversion.getState();
  for (const f of files) store.updateFile(f.path, { ...PENDING_PATCH, outputFormat: undefined, outputPath: undefined });
}

const writeAll = (files: StagedFile[]) => (patch: (f: StagedFile) => Partial<StagedFile>) => {
  const store = useConversion.getState();
  for (const f of files) store.updateFile(f.path, patch(useConversion.getState().files.find((x) => x.path === f.path) ?? f));
};

function retryAll() {
  const store = useConversion.getState();
  for (const f of store.files) if (f.status === 'failed' || f.status === 'completed') store.updateFile(f.path, { ...PENDING_PATCH });
  store.clearToolRequired();
  const files = useConversion.getState().files;
  if (files.length >= 2) void store.convertBatch();
  else if (files[0]?.outputFormat) void store.convertSingleFile(files[0].path, files[0].outputFormat);
}

function LiveRegion({ text }: { text: string }) {
  return (
    <div className="pw-sr-only" aria-live="polite" role="status" data-testid="live-region">
      {text}
    </div>
  );
}

function SingleLayout({ files, lists, compressFor, setCompressFor, onReset, coach, onEdit, resultOnly }: LayoutProps) {
  const file = files[0];
  const editAction = editActionOf(file);
  const toolRequired = useConversion((s) => s.toolRequiredForConversion);
  const { busy, fraction, banner } = useBusy(file);
  const [completedSnapshot, setCompletedSnapshot] = useState<string | null>(null);
  const [live, setLive] = useState('');
  const wasBusy = useRef(false);
  const format = fileFormat(file);
  const list = lists[format] ?? [];
  const out = file.outputFormat ?? null;
  const compress = compressFor === file.path;
  const verb = compress ? 'Compress' : 'Convert';
  const name = shortenFileName(file.name);

  useEffect(() => {
    if (file.status === 'completed') setCompletedSnapshot(optionSnapshot(file));
    // Only the moment of completion counts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [file.status, file.completedAt]);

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

  const convert = () => out && void useConversion.getState().convertSingleFile(file.path, out);
  const changedSinceDone = file.status === 'completed' && completedSnapshot !== null && completedSnapshot !== optionSnapshot(file);
  const showToolCard = toolRequired && file.status === 'failed';

  let right: React.ReactNode;
  if (busy) {
    right = (
      <section className="pw-card pw-creating" data-testid="creating-card">
        <span className="pw-creating__shimmer animate-shimmer-sweep" aria-hidden />
        <FamilyIcon format={out ?? format} size={32} />
        <b>Creating {out?.toUpperCase()}</b>
      </section>
    );
  } else if (file.status === 'completed' && file.result && !changedSinceDone) {
    right = <ResultCard file={file} />;
  } else if (showToolCard) {
    right = <ToolSetupCard full tool={toolRequired.tool} onDismiss={() => useConversion.getState().clearToolRequired()} />;
  } else if (file.status === 'failed') {
    right = <FailureCard file={file} onRetry={retryAll} />;
  } else if (!out) {
    right = (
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
  } else {
    right = <OptionsCard files={files} write={writeAll(files)} outputFormat={out} layout="single" resultTooLarge={typeof file.targetBytes === 'number' && (file.outputSize ?? 0) > file.targetBytes} />;
  }

  let primary: React.ReactNode;
  if (busy) {
    primary = <PrimaryBusyButton fraction={fraction} label={`${Math.round(fraction * 100)}%`} onCancel={() => useConversion.getState().cancelConversion(file.path)} />;
  } else if (file.status === 'completed' && !changedSinceDone) {
    primary = (
      <button type="button" className="pw-primary" data-testid="primary-button" onClick={onReset}>
        {verb} Another
      </button>
    );
  } else {
    primary = (
      <button type="button" className="pw-primary" data-testid="primary-button" disabled={!out} onClick={convert}>
        {verb}
      </button>
    );
  }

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

  const edit = imageEditOfEntry(file);
  const canEdit = !!editAction && file.size > 0 && file.status !== 'converting';
  const unedited = Object.keys(edit).length === 0 && !file.audioEdit && !file.videoEdit && !file.documentEdit;
  const editHint = canEdit && coach === 'format' && unedited;

  return (
    <div className="pw-single" data-testid="layout-single">
      <section className="pw-card pw-input" data-testid="staged-files">
        <div className="pw-input__preview">
          <InputPreviewBox
            path={file.path}
            name={file.name}
            size={file.size}
            format={format}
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
        <div className="pw-input__name" title={file.name}>{name}</div>
        <div className="pw-input__size">{formatFileSize(file.size)}</div>
        <Button variant="ghost" size="sm" aria-label="Remove file" disabled={file.status === 'converting'} onClick={onReset}>
          <Trash2 size={14} aria-hidden /> Remove file
        </Button>
      </section>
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
        {right}
      </div>
      <LiveRegion text={live} />
    </div>
  );
}

function BatchRow({ file, onEdit }: { file: StagedFile; onEdit: (path: string) => void }) {
  const store = useConversion.getState();
  const status = file.status;
  const editAction = editActionOf(file, true);
  return (
    <li className={clsx('pw-row', status && `is-${status}`)} data-testid="batch-row">
      <Thumb path={file.path} />
      <ShownName className="pw-row__name" name={file.name} />
      <span className="pw-row__meta">
        <span className="pw-badge">{extensionOf(file.name).toUpperCase()}</span>
        <span className="pw-row__size">{formatFileSize(file.size)}</span>
        <span className="pw-row__status">
          {status === 'converting' && (
            <>
              <Spinner label="Converting" /> Converting
            </>
          )}
          {status === 'completed' && 'Done'}
        </span>
      </span>
      {editAction && status !== 'converting' && (
        <Button variant="ghost" size="icon-xs" className="pw-row__edit" aria-label={`Edit ${file.name}`} title={editAction.label} onClick={() => onEdit(file.path)}>
          <Pencil size={12} />
        </Button>
      )}
      {status === 'failed' ? (
        <Button
          variant="outline"
          size="xs"
          className="pw-row__retry"
          onClick={() => {
            store.updateFile(file.path, { ...PENDING_PATCH });
            store.clearToolRequired();
            if (file.outputFormat) void store.convertSingleFile(file.path, file.outputFormat);
          }}
        >
          Retry
        </Button>
      ) : (
        <Button variant="ghost" size="icon-xs" className="pw-row__remove" aria-label="Remove file" disabled={status === 'converting'} onClick={() => store.removeFile(file.path)}>
          <X size={12} />
        </Button>
      )}
      {status === 'failed' && <RowFailure file={file} />}
    </li>
  );
}

function BatchLayout({ files, lists, onReset, onQuietReset, onEdit }: LayoutProps) {
  const processing = useConversion((s) => s.processing);
  const toolRequired = useConversion((s) => s.toolRequiredForConversion);
  const [hover, setHover] = useState(false);
  const [combining, setCombining] = useState(false);
  const offered = sharedOutputs(files, lists);
  const selected = batchSelectedFormat(files);
  const completed = files.filter((f) => f.status === 'completed').length;
  const running = files.some((f) => f.status === 'converting');
  const settled = files.every((f) => f.status === 'completed' || f.status === 'failed') && files.some((f) => f.result);
  const firstConverting = files.find((f) => f.status === 'converting');
  const fraction = (completed + (firstConverting?.progress ?? 0)) / files.length;

  let primary: React.ReactNode;
  if (running || processing) {
    primary = (
      <button
        type="button"
        className="pw-primary is-busy"
        data-testid="primary-button"
        aria-label={hover ? 'Cancel conversion' : undefined}
        onMouseEnter={() => setHover(true)}
        onMouseLeave={() => setHover(false)}
        onFocus={() => setHover(true)}
        onBlur={() => setHover(false)}
        onClick={() => useConversion.getState().cancelBatch()}
      >
        <span className="pw-primary__fill" style={{ width: `${Math.round(fraction * 100)}%` }} />
        <span className="pw-primary__label">{hover ? 'Cancel' : <><Spinner label="Converting" /> {completed}/{files.length}</>}</span>
      </button>
    );
  } else if (settled) {
    primary = (
      <button type="button" className="pw-primary" data-testid="primary-button" onClick={onReset}>
        Convert Another
      </button>
    );
  } else {
    primary = (
      <button type="button" className="pw-primary" data-testid="primary-button" disabled={!selected || files.every((f) => f.status === 'completed')} onClick={() => void useConversion.getState().convertBatch()}>
        Convert
      </button>
    );
  }

  const showCombine = combineOffered(files);
  const toolCard = toolRequired && files.some((f) => f.status === 'failed');

  return (
    <div className="pw-batch" data-testid="layout-batch">
      <section className="pw-card pw-batch__list" data-testid="staged-files">
        <header>
          <b>{files.length} files</b>
          <Button variant="ghost" size="sm" onClick={openFiles}>
            <Plus size={14} aria-hidden /> Add more
          </Button>
          <Button variant="ghost" size="sm" aria-label="Clear staged files" disabled={running} onClick={onReset}>
            <Trash2 size={14} aria-hidden />
          </Button>
        </header>
        <ul>
          {files.map((f) => (
            <BatchRow key={f.path} file={f} onEdit={onEdit} />
          ))}
        </ul>
      </section>
      <div className="pw-middle">
        <FormatButton lead="Multi" output={selected} disabled={running} onClear={() => clearFormat(files)} />
        {primary}
        {processing && <span className="pw-sr-only">Converting batch...</span>}
        {showCombine && (
          <Button
            variant="outline"
            disabled={combining}
            onClick={() => {
              setCombining(true);
              void combineIntoPdf(onQuietReset).finally(() => setCombining(false));
            }}
          >
            {combining ? (
              <>
                <Spinner label="Combining" /> Combining
              </>
            ) : (
              'Combine into one PDF'
            )}
          </Button>
        )}
      </div>
      <div className="pw-right">
        {toolCard && <ToolSetupCard full tool={toolRequired.tool} onDismiss={() => useConversion.getState().clearToolRequired()} />}
        {!selected ? (
          <OutputPicker offered={offered} inputFormat={fileFormat(files[0])} selected={null} compressFormat={null} onPick={(f) => pickFormat(files, lists, f)} onCompress={() => {}} />
        ) : (
          !settled && <OptionsCard files={files} write={writeAll(files)} outputFormat={selected} layout="batch" />
        )}
        <BatchResults files={files} />
      </div>
    </div>
  );
}

function EmptyLayout({ dragging, coach }: { dragging: boolean; coach: WalkthroughStage | null }) {
  return (
    <div className="pw-empty" data-testid="layout-empty">
      <h1>Convert a File</h1>
      <div
        role="button"
        tabIndex={0}
        className={clsx('pw-dropzone', 'pw-coach-anchor', dragging && 'is-dragging')}
        data-testid="drop-zone"
        onClick={openFiles}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            openFiles();
          }
        }}
      >
        {coach === 'drop' && <CoachMark stage="drop" placement="above" />}
        <Upload size={40} aria-hidden />
        <b>Drop any file here</b>
        <span>or click to browse</span>
        <span className="pw-dropzone__paste">
          <Kbd caps={['Ctrl', 'V']} /> Paste from clipboard
        </span>
      </div>
      <p className="pw-empty__batch">
        Drop 2 or more files to batch convert ·{' '}
        <button type="button" className="pw-linkbtn" onClick={openFolder}>
          choose a folder
        </button>
      </p>
    </div>
  );
}

export function ConverterHome() {
  const navigate = useNavigate();
  const collapsed = useSettings((s) => s.toolRailCollapsed);
  const update = useSettings((s) => s.update);
  const files = useConversion((s) => s.files);
  const mixed = useConversion((s) => s.mixedFamilyError);
  const toolRequired = useConversion((s) => s.toolRequiredForConversion);
  const lists = useOutputLists((s) => s.lists);
  const listStatus = useOutputLists((s) => s.status);
  const tools = useTools((s) => s.tools);
  const capabilities = useCapabilities();
  const [dragging, setDragging] = useState(false);
  const [busyTool, setBusyTool] = useState<string | null>(null);
  const [compressFor, setCompressFor] = useState<string | null>(null);
  const [formatRequest, setFormatRequest] = useState<FormatRequest | null>(null);
  const [editing, setEditing] = useState<EditRequest | null>(null);
  const [combineOpen, setCombineOpen] = useState(false);
  /** The passport photo tool in the content's place, with the last photo dropped on the window. */
  const [passport, setPassport] = useState<{ file: File | null } | null>(null);
  const passportOpen = useRef(false);
  passportOpen.current = passport !== null;
  const passportServices = useMemo(() => appServices(), []);
  const openPassport = () => setPassport((p) => p ?? { file: null });
  /** The output format a tool converts to once its editor applies ("same" for the input's own). */
  const pendingFinish = useRef<string | null>(null);
  const [resultOnly, setResultOnly] = useState(false);

  const dropHomeState = () => {
    setCompressFor(null);
    pendingFinish.current = null;
    setResultOnly(false);
    dropPreviewCaches();
    dropCutouts();
  };

  /** Opens an editor on a staged file, or says why the image editor cannot. */
  const openEditor = (kind: EditorKind, path: string, tab: string | null) => {
    const files = useConversion.getState().files;
    const f = files.find((x) => x.path === path);
    if (!f) return;
    if (kind === 'image' && !editorOpens(f.name)) {
      pendingFinish.current = null;
      warningToast(`The editor can’t open ${extensionOf(f.name).toUpperCase()} files`, 'Convert it to PNG or JPG first, then edit that. It’s still here, ready to convert.', 8000);
      return;
    }
    setEditing({ kind, path, tab, batch: files.length >= 2 });
  };
  const openEditorRef = useRef(openEditor);
  openEditorRef.current = openEditor;

  const closeEditor = () => {
    pendingFinish.current = null;
    setEditing(null);
  };
  const editApplied = (path: string) => {
    const finish = pendingFinish.current;
    pendingFinish.current = null;
    setEditing(null);
    if (!finish) return;
    const f = useConversion.getState().files.find((x) => x.path === path);
    if (!f) return;
    const format = finish === 'same' ? f.format.toLowerCase() : finish;
    useConversion.getState().updateFile(path, { outputFormat: format, outputPath: undefined });
    void useConversion.getState().convertSingleFile(path, format);
  };
  const reset = () => resetStaging(dropHomeState);

  useEffect(() => useTools.getState().init(), []);

  // Editor intents are used once: "crop" opens the image editor on the staged picture, "document" the document editor, "audio" and "video" their editors on staged audio or video, "combine" the image combiner.
  useEffect(() => {
    const handle = (intent: { kind: string; tab: string | null }) => {
      const files = useConversion.getState().files;
      if (intent.kind === 'combine') setCombineOpen(true);
      else if (files.length !== 1) return;
      else if (intent.kind === 'crop') openEditorRef.current('image', files[0].path, intent.tab);
      else if (intent.kind === 'document') openEditorRef.current('document', files[0].path, intent.tab);
      else if (intent.kind === 'audio' && editActionOf(files[0])?.kind === 'audio') openEditorRef.current('audio', files[0].path, intent.tab);
      else if (intent.kind === 'video' && editActionOf(files[0])?.kind === 'video') openEditorRef.current('video', files[0].path, intent.tab);
    };
    const first = takeEditorIntent();
    if (first) handle(first);
    return subscribeEditorIntents(handle);
  }, []);

  useEffect(() => {
    ensureOutputLists(files.map(fileFormat));
  }, [files]);

  useEffect(() => {
    if (!mixed) return;
    const family = mixed.expectedFamily.toLowerCase();
    warningToast('Wrong file type', `This batch is ${family}. Drop only ${family} files, or clear it first.`, 6000);
    useConversion.getState().clearMixedFamilyError();
  }, [mixed]);

  // One staged file whose outputs loaded empty: ask for the format and start again.
  useEffect(() => {
    if (files.length !== 1) return;
    const f = files[0];
    const format = fileFormat(f);
    if (listStatus[format] === 'ready' && (lists[format] ?? []).length === 0) {
      setFormatRequest({ name: f.name, ext: extensionOf(f.name) });
      resetStaging(dropHomeState, false);
    }
  }, [files, lists, listStatus]);

  // Once the missing tool is reported available, the failed conversion runs again by itself.
  useEffect(() => {
    if (!toolRequired) return;
    if (tools.find((t) => t.name === toolRequired.tool)?.available) retryAll();
  }, [tools, toolRequired]);

  useBackendEvent('conversion-progress', (p) => {
    if (p && typeof p.filePath === 'string') applyProgress(p.filePath, Number(p.progress));
  });

  useEffect(() => {
    const pending = onDragDrop((e) => {
      if (e.type === 'enter' || e.type === 'over') setDragging(true);
      else if (e.type === 'leave') setDragging(false);
      else if (e.type === 'drop') {
        setDragging(false);
        // While the passport tool is open it takes the first photo dropped, and nothing is staged.
        if (passportOpen.current) {
          const photo = droppedPhoto(e.paths ?? []);
          if (photo)
            photoFile(photo.path).then(
              (file) => file && passportOpen.current && setPassport({ file }),
              () => {},
            );
          return;
        }
        addPaths(e.paths ?? []);
      }
    });
    pending.catch(() => {});
    return () => releaseWhenReady(pending);
  }, []);

  useEffect(() => {
    const onPaste = (e: ClipboardEvent) => {
      if (isTypingTarget(e.target)) return;
      const pasted = Array.from(e.clipboardData?.files ?? []);
      if (pasted.length === 0) return;
      e.preventDefault();
      writePastedFiles(pasted).then(addPaths, () => {});
    };
    document.addEventListener('paste', onPaste);
    return () => document.removeEventListener('paste', onPaste);
  }, []);

  const converting = files.find((f) => f.status === 'converting');
  const blockedReason = converting ? `Converting ${converting.name}. Cancel it to start something else.` : null;

  const toolHost = useMemo(
    () => ({
      setBusy: setBusyTool,
      resetHome: () => {
        setCompressFor(null);
        pendingFinish.current = null;
        setResultOnly(false);
      },
      openEditor: (tool: Tool, path: string) => {
        if (tool.action.kind !== 'editor') return;
        const kinds = { crop: 'image', document: 'document', audio: 'audio', video: 'video' } as const;
        const kind = kinds[tool.action.editor as keyof typeof kinds];
        if (!kind) return;
        pendingFinish.current = tool.action.finish ?? 'same';
        setResultOnly(true);
        openEditorRef.current(kind, path, tool.action.tab ?? null);
      },
    }),
    [],
  );
  const pick = (tool: Tool) => {
    if (blockedReason) return;
    setPassport(null);
    void runTool(tool, toolHost);
  };

  const capsRef = useRef(capabilities);
  capsRef.current = capabilities;
  useEffect(() => {
    const onOpenTool = (e: Event) => {
      const name = String((e as CustomEvent).detail);
      if (name === 'passport') return openPassport();
      const target = OPEN_TOOL_TARGETS[name];
      const tool = target && findTool(target[0], target[1]);
      if (!tool || !toolAllowed(tool, capsRef.current)) return;
      setPassport(null);
      void runTool(tool, toolHost);
    };
    window.addEventListener(OPEN_TOOL_EVENT, onOpenTool);
    return () => window.removeEventListener(OPEN_TOOL_EVENT, onOpenTool);
  }, [toolHost]);

  const commands: PaletteEntry[] = useMemo(
    () => [
      { id: 'app/open', label: 'Open a file', group: 'App', keys: shortcutCaps('openFile'), run: openFiles },
      { id: 'app/folder', label: 'Open a folder', group: 'App', run: openFolder },
      { id: 'app/passport', label: 'Passport or visa photo', group: 'Tools', run: openPassport },
      { id: 'app/settings', label: 'Settings', group: 'App', keys: shortcutCaps('settings'), run: () => navigate('/settings') },
      { id: 'app/clear', label: 'Clear staged files', group: 'App', run: () => resetStaging(dropHomeState) },
    ],
    [navigate],
  );

  const single = files.length === 1 ? fileFormat(files[0]) : null;
  const convertible = single === null || listStatus[single] !== 'ready' || (lists[single] ?? []).length > 0;
  const coach = useWalkthrough(files, convertible);
  const onEdit = (path: string) => {
    const f = files.find((x) => x.path === path);
    const action = f && editActionOf(f, files.length >= 2);
    if (action) openEditor(action.kind, path, null);
  };
  const layoutProps: LayoutProps = { files, lists, compressFor, setCompressFor, onReset: reset, onQuietReset: () => resetStaging(dropHomeState, false), coach, onEdit, resultOnly };

  return (
    <div className="pw-home" data-testid="screen-home">
      <ToolRail
        onPick={pick}
        busyId={busyTool}
        collapsed={collapsed}
        onToggleCollapsed={(v) => void update('toolRailCollapsed', v)}
        onOpenSettings={() => navigate('/settings')}
        renderBrand={(c) => <Brand collapsed={c} />}
        blockedReason={blockedReason}
        capabilities={capabilities}
        extraRows={[{ id: 'passport', label: 'Passport photo', icon: IdCard, onClick: openPassport }]}
        fillHeight
      />
      {passport ? (
        <main className="pw-converter pw-converter--fill" data-testid="converter">
          <PassportTool {...passportServices} file={passport.file} layout="fill" onClose={() => setPassport(null)} />
        </main>
      ) : (
        <main className="pw-converter" data-testid="converter">
          {files.length === 0 && <EmptyLayout dragging={dragging} coach={coach} />}
          {files.length === 1 && <SingleLayout {...layoutProps} />}
          {files.length >= 2 && <BatchLayout {...layoutProps} />}
        </main>
      )}
      {editing && <EditHost key={`${editing.kind}:${editing.path}`} request={editing} onApplied={editApplied} onClose={closeEditor} />}
      {combineOpen && (
        <ImageMergeModal
          onDone={async (file) => {
            await stageCombinedPicture(file, dropHomeState);
            setCombineOpen(false);
          }}
          onClose={() => setCombineOpen(false)}
        />
      )}
      <FormatRequestDialog request={formatRequest} onClose={() => setFormatRequest(null)} onChooseAnother={openFiles} />
      <CommandPalette commands={commands} onRunTool={(t) => () => pick(t)} blockedReason={blockedReason} capabilities={capabilities} />
    </div>
  );
}

