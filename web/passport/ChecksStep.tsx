// The checks step: what was measured on the photo, the failed checks first, beside the finished photo.
import { Check, CircleAlert } from 'lucide-react';
import type { Check as CheckResult } from './checks';
import { FinishedPhoto, type Drawn } from './Frame';
import { lower } from './Panels';
import type { PhotoEdit } from './photoEdit';

function CheckList({ list }: { list: CheckResult[] }) {
  const ordered = [...list.filter((c) => !c.ok && !c.unmeasured), ...list.filter((c) => c.unmeasured), ...list.filter((c) => c.ok)];
  return (
    <ul className="pw-passport__checklist" data-testid="passport-checklist">
      {ordered.map((c) => (
        <li key={c.id} className={c.ok ? 'is-ok' : c.unmeasured ? 'is-unmeasured' : 'is-failed'} data-check={c.id}>
          {c.ok ? <Check size={16} aria-hidden /> : <CircleAlert size={16} aria-hidden />}
          <div>
            <span className="pw-passport__check-label">{c.label}</span>
            <span className="pw-passport__check-state">{c.ok ? 'Passed' : c.unmeasured ? 'Not measured' : 'Look at this'}</span>
            {!c.ok && c.hint && <p className="pw-passport__hint">{c.hint}</p>}
          </div>
        </li>
      ))}
    </ul>
  );
}

export function ChecksStep(p: {
  edit: PhotoEdit;
  list: CheckResult[];
  failed: CheckResult[];
  drawn: Drawn;
  width: number;
  error: string | null;
  onContinue(): void;
  onAnotherPhoto(): void;
}) {
  const { list, failed, drawn, error } = p;
  const { doc, measured, autoFilled, background } = p.edit;
  return (
    <div className="pw-passport__checks" data-testid="passport-checks">
      <div className="pw-passport__checks-text">
        <h2>{failed.length === 0 ? 'Checks passed' : `Almost there: ${failed.length} ${failed.length === 1 ? 'thing' : 'things'} to look at`}</h2>
        <p className="pw-passport__note">Measured on your device. Nobody can promise a passport office will accept a photo, but these are the reasons they reject one.</p>
        {autoFilled && background && (
          <p className="pw-passport__note pw-passport__note--fill">{`Your photo is cropped close, so the edges were filled with ${lower(background)}. Change it under Background after you continue.`}</p>
        )}
        {error && <p className="pw-passport__error" role="alert">{error}</p>}
        <CheckList list={list} />
      </div>
      <div className="pw-passport__checks-side">
        <FinishedPhoto doc={doc} width={p.width} drawn={drawn} headPx={measured ? measured.chin - measured.crown : null} testId="passport-finished" />
        <div className="pw-passport__buttons">
          <button type="button" className="pw-passport__button pw-passport__button--primary pw-press" onClick={p.onContinue}>
            Continue
          </button>
          <button type="button" className="pw-passport__button pw-press" onClick={p.onAnotherPhoto}>
            Use another photo
          </button>
        </div>
      </div>
    </div>
  );
}
