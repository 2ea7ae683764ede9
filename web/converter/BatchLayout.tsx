// The home with two files or more: their list, one format for all, Convert, Combine into one PDF, and the results.
import clsx from 'clsx';
import { Pencil, Plus, Trash2, X } from 'lucide-react';
import { useState } from 'react';
import { extensionOf } from '../common/families';
import { formatFileSize } from '../common/numbers';
import { Button, Spinner } from '../common/ui';
import { BatchResults, RowFailure, ShownName, Thumb } from './Cards';
import { editActionOf } from './editActions';
import { FormatButton, PrimaryBusyButton, type LayoutProps } from './LayoutParts';
import { OptionsCard } from './OptionsCard';
import { batchFormatPlan, fileFormat, sharedOutputs, useOutputLists } from './outputs';
import { OutputPicker } from './Picker';
import { clearFormat, combineIntoPdf, combineOffered, openFiles, pickFormat, writeAll } from './staging';
import { batchTodo, PENDING_PATCH, useConversion, type StagedFile } from './store';
import { ToolSetupCard } from './ToolSetupCard';

/** `cannotBecome`: the batch's format, which this file's outputs do not hold. */
function BatchRow({ file, onEdit, cannotBecome }: { file: StagedFile; onEdit: (path: string) => void; cannotBecome?: string }) {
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
          {cannotBecome && `Can't convert to ${cannotBecome.toUpperCase()}`}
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

export function BatchLayout({ files, lists, onReset, onQuietReset, onEdit }: LayoutProps) {
  const processing = useConversion((s) => s.processing);
  const toolRequired = useConversion((s) => s.toolRequiredForConversion);
  const [combining, setCombining] = useState(false);
  const plan = batchFormatPlan(files, useOutputLists());
  const offered = sharedOutputs(files, lists);
  const selected = plan.format;
  const completed = files.filter((f) => f.status === 'completed').length;
  const running = files.some((f) => f.status === 'converting');
  // A file that cannot become the batch's format is out of the run, as a finished one is.
  const settled = files.every((f) => f.status === 'completed' || f.status === 'failed' || plan.cannot.includes(f.path)) && files.some((f) => f.result);
  // Convert runs what it shows: nothing while an added file still waits for its outputs.
  const ready = !!selected && plan.waiting.length === 0 && plan.take.length === 0 && batchTodo(files).length > 0;
  const firstConverting = files.find((f) => f.status === 'converting');
  const fraction = (completed + (firstConverting?.progress ?? 0)) / files.length;

  let primary: React.ReactNode;
  if (running || processing) {
    primary = (
      <PrimaryBusyButton
        fraction={fraction}
        label={
          <>
            <Spinner label="Converting" /> {completed}/{files.length}
          </>
        }
        onCancel={() => useConversion.getState().cancelBatch()}
      />
    );
  } else if (settled) {
    primary = (
      <button type="button" className="pw-primary" data-testid="primary-button" onClick={onReset}>
        Convert Another
      </button>
    );
  } else {
    primary = (
      <button type="button" className="pw-primary" data-testid="primary-button" disabled={!ready} onClick={() => void useConversion.getState().convertBatch()}>
        Convert
      </button>
    );
  }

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
            <BatchRow key={f.path} file={f} onEdit={onEdit} cannotBecome={plan.cannot.includes(f.path) ? selected ?? undefined : undefined} />
          ))}
        </ul>
      </section>
      <div className="pw-middle">
        <FormatButton lead="Multi" output={selected} disabled={running} onClear={() => clearFormat(files)} />
        {primary}
        {processing && <span className="pw-sr-only">Converting batch...</span>}
        {combineOffered(files) && (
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
