// Progress, result and error cards of the wheel's own conversions and of rename-to-convert.
import { useEffect, useRef } from 'react';
import { CircleCheck, TriangleAlert, X } from 'lucide-react';
import { shownName } from '../converter/families';
import { barPercent, convertingTitle, doneSubtitle, doneTitle, type WheelStage } from './logic';
import { cancelCurrent, dismiss, openInApp, showOutput } from './store';

export const DONE_CARD_MS = 6000;

function Close() {
  return (
    <button type="button" className="pw-wheel-card__close" aria-label="Close" onClick={dismiss}>
      <X size={14} aria-hidden />
    </button>
  );
}

type Of<K extends WheelStage['kind']> = Extract<WheelStage, { kind: K }>;

function Converting({ stage }: { stage: Of<'converting'> }) {
  const percent = barPercent(stage);
  return (
    <div className="pw-wheel-card" data-testid="card-converting">
      <div className="pw-wheel-card__title">{convertingTitle(stage)}</div>
      {stage.current && <div className="pw-wheel-card__line">{shownName(stage.current)}</div>}
      <div className="pw-wheel-card__bar" role="progressbar" aria-valuenow={percent ?? undefined} aria-valuemin={0} aria-valuemax={100}>
        {percent === null ? <div className="pw-wheel-card__fill is-sliding" /> : <div className="pw-wheel-card__fill" style={{ width: `${percent}%` }} />}
      </div>
      <button type="button" className="pw-btn pw-wheel-card__action" onClick={cancelCurrent}>
        Cancel conversion
      </button>
    </div>
  );
}

function Done({ stage }: { stage: Of<'done'> }) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const arm = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(dismiss, DONE_CARD_MS);
  };
  const hold = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => {
    arm();
    return hold;
  }, [stage]);
  return (
    <div className="pw-wheel-card" data-testid="card-done" onPointerEnter={hold} onPointerLeave={arm}>
      <Close />
      <CircleCheck className="pw-wheel-card__icon is-done" size={22} aria-hidden />
      <div className="pw-wheel-card__title">{doneTitle(stage)}</div>
      <div className="pw-wheel-card__line">{doneSubtitle(stage)}</div>
      <button type="button" className="pw-btn pw-wheel-card__action" onClick={showOutput}>
        Show in file manager
      </button>
    </div>
  );
}

function Failed({ stage }: { stage: Of<'error'> }) {
  return (
    <div className="pw-wheel-card" data-testid="card-error">
      <Close />
      <TriangleAlert className="pw-wheel-card__icon is-error" size={22} aria-hidden />
      <div className="pw-wheel-card__title">Could not convert</div>
      <div className="pw-wheel-card__message">{stage.message}</div>
      <button type="button" className="pw-btn pw-wheel-card__action" onClick={openInApp}>
        Open in Plexiwander
      </button>
    </div>
  );
}

export function Card({ stage }: { stage: WheelStage }) {
  if (stage.kind === 'converting') return <Converting stage={stage} />;
  if (stage.kind === 'done') return <Done stage={stage} />;
  if (stage.kind === 'error') return <Failed stage={stage} />;
  return null;
}
