// The editors' dialog backdrop, which closes only on a press that starts and ends on it (a drag out of the
// dialog is no close); the media editors' frame over it, a header with the file's name and the close
// button, and the transport bar and footer they share.
import clsx from 'clsx';
import { useRef, type ReactNode } from 'react';
import { Pause, Play, X } from 'lucide-react';
import { shortenFileName } from '../common/names';
import { formatTime } from '../previews/time';

export function DialogBackdrop({ className, testId, onClose, children }: { className: string; testId: string; onClose(): void; children: ReactNode }) {
  const pressedOnBackdrop = useRef(false);
  return (
    <div
      className={className}
      data-testid={testId}
      onPointerDown={(e) => (pressedOnBackdrop.current = e.target === e.currentTarget)}
      onPointerUp={(e) => {
        if (pressedOnBackdrop.current && e.target === e.currentTarget) onClose();
        pressedOnBackdrop.current = false;
      }}
    >
      {children}
    </div>
  );
}

export function EditorFrame({ block, testId, label, fileName, onClose, children }: { block: string; testId: string; label: string; fileName: string; onClose(): void; children: ReactNode }) {
  return (
    <DialogBackdrop className={`${block}__backdrop`} testId={testId} onClose={onClose}>
      <div className={block} role="dialog" aria-modal="true" aria-label={label}>
        <header className={`${block}__header`}>
          <span className={`${block}__name`} title={fileName}>
            {shortenFileName(fileName)}
          </span>
          <button type="button" className={`${block}__close`} aria-label="Close editor" onClick={onClose}>
            <X size={16} />
          </button>
        </header>
        {children}
      </div>
    </DialogBackdrop>
  );
}

/** The media editors' footer: Reset all, the "Apply to all" choice when several files share the edit, Cancel and Apply. */
export function EditorFooter({ block, resetDisabled, onReset, applyToAllCount, allChecked, onAllChecked, onCancel, applyDisabled, onApply }: {
  block: string;
  resetDisabled: boolean;
  onReset(): void;
  /** How many files the edit can go to; no choice is shown when this is undefined. */
  applyToAllCount?: number;
  allChecked: boolean;
  onAllChecked(checked: boolean): void;
  onCancel(): void;
  applyDisabled: boolean;
  onApply(): void;
}) {
  return (
    <footer className={`${block}__footer`}>
      <button type="button" disabled={resetDisabled} onClick={onReset}>
        Reset all
      </button>
      <span className={`${block}__spacer`} />
      {applyToAllCount !== undefined && (
        <label className={`${block}__check`}>
          <input type="checkbox" aria-label="Apply to all" checked={allChecked} onChange={(e) => onAllChecked(e.target.checked)} />
          Apply to all {applyToAllCount} files
        </label>
      )}
      <button type="button" onClick={onCancel}>
        Cancel
      </button>
      <button type="button" className={`${block}__apply`} disabled={applyDisabled} onClick={onApply}>
        Apply
      </button>
    </footer>
  );
}

/** The media editors' transport: play or pause, the clock, and the buttons that choose the panel below. */
export function MediaTransport<T extends string>({ block, clockTestId, iconSize, playDisabled, playing, onTogglePlay, time, duration, choices }: {
  block: string;
  clockTestId: string;
  iconSize: number;
  playDisabled: boolean;
  playing: boolean;
  onTogglePlay(): void;
  time: number;
  duration: number;
  choices: { className: string; label: string; options: [T, string][]; value: T; onChange(value: T): void };
}) {
  return (
    <div className={`${block}__transport`}>
      <button type="button" className={`${block}__play`} aria-label={playing ? 'Pause' : 'Play'} disabled={playDisabled} onClick={onTogglePlay}>
        {playing ? <Pause size={iconSize} /> : <Play size={iconSize} />}
      </button>
      <span className={`${block}__clock`} data-testid={clockTestId} data-time={time.toFixed(3)}>
        <span>{formatTime(time)}</span> / <span>{formatTime(duration)}</span>
      </span>
      <span className={`${block}__spacer`} />
      <div className={choices.className} role="group" aria-label={choices.label}>
        {choices.options.map(([id, text]) => (
          <button key={id} type="button" aria-pressed={choices.value === id} className={clsx(choices.value === id && 'is-on')} onClick={() => choices.onChange(id)}>
            {text}
          </button>
        ))}
      </div>
    </div>
  );
}
