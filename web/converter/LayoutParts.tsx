// What the home's single and batch layouts share: their props, the format button and the busy primary button.
import { ArrowRight } from 'lucide-react';
import { useState } from 'react';
import { FamilyIcon } from '../common/icons';
import type { StagedFile } from './store';
import type { WalkthroughStage } from './Walkthrough';

export interface LayoutProps {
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

/** The primary button while converting: its fill is the progress, and under the pointer it cancels. */
export function PrimaryBusyButton({ fraction, label, onCancel }: { fraction: number; label: React.ReactNode; onCancel: () => void }) {
  const [hover, setHover] = useState(false);
  return (
    <button
      type="button"
      className="pw-primary is-busy"
      data-testid="primary-button"
      aria-label={hover ? 'Cancel conversion' : undefined}
      onMouseEnter={() => setHover(true)}
      // The busy button takes the place of the one just clicked, under a pointer that never entered it.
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

export function FormatButton({ input, output, lead, label, disabled, onClear }: { input?: string; output: string | null; lead?: string; label?: string; disabled?: boolean; onClear: () => void }) {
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
