// Progress, result and error cards of the wheel's own conversions and of rename-to-convert; the editor
// window shows them for its saves, with its own actions.
import { useEffect, useRef } from 'react';
import { CircleCheck, TriangleAlert, X } from 'lucide-react';
import { shownName } from './families';
import { barPercent, convertingTitle, doneSubtitle, doneTitle, type CardStage } from './windowCardText';
import './windowCard.css';

export const DONE_CARD_MS = 6000;

/** What the card buttons (and the done card's timer) do. */
export interface CardActions {
  dismiss(): void;
  cancel(): void;
  showOutput(): void;
  openInApp(): void;
}

function Close({ dismiss }: { dismiss(): void }) {
  return (
    <button type="button" className="pw-wheel-card__close" aria-label="Close" onClick={dismiss}>
      <X size={14} aria-hidden />
    </button>
  );
}

type Of<K extends CardStage['kind']> = Extract<CardStage, { kind: K }>;

function Converting({ stage, actions }: { stage: Of<'converting'>; actions: CardActions }) {
  const percent = barPercent(stage);
  return (
    <div className="pw-wheel-card" data-testid="card-converting">
      <div className="pw-wheel-card__title">{convertingTitle(stage)}</div>
      {stage.current && <div className="pw-wheel-card__line">{shownName(stage.current)}</div>}
      <div className="pw-wheel-card__bar" role="progressbar" aria-valuenow={percent ?? undefined} aria-valuemin={0} aria-valuemax={100}>
        {percent === null ? <div className="pw-wheel-card__fill is-sliding" /> : <div className="pw-wheel-card__fill" style={{ width: `${percent}%` }} />}
      </div>
      <button type="button" className="pw-btn pw-wheel-card__action" onClick={actions.cancel}>
        Cancel conversion
      </button>
    </div>
  );
}

function Done({ stage, actions }: { stage: Of<'done'>; actions: CardActions }) {
  const dismiss = useRef(actions.dismiss);
  dismiss.current = actions.dismiss;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const arm = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => dismiss.current(), DONE_CARD_MS);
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
      <Close dismiss={actions.dismiss} />
      <CircleCheck className="pw-wheel-card__icon is-done" size={22} aria-hidden />
      <div className="pw-wheel-card__title">{doneTitle(stage)}</div>
      <div className="pw-wheel-card__line">{doneSubtitle(stage)}</div>
      <button type="button" className="pw-btn pw-wheel-card__action" onClick={actions.showOutput}>
        Show in file manager
      </button>
    </div>
  );
}

function Failed({ stage, actions }: { stage: Of<'error'>; actions: CardActions }) {
  return (
    <div className="pw-wheel-card" data-testid="card-error">
      <Close dismiss={actions.dismiss} />
      <TriangleAlert className="pw-wheel-card__icon is-error" size={22} aria-hidden />
      <div className="pw-wheel-card__title">Could not convert</div>
      <div className="pw-wheel-card__message">{stage.message}</div>
      <button type="button" className="pw-btn pw-wheel-card__action" onClick={actions.openInApp}>
        Open in Plexiwander
      </button>
    </div>
  );
}

export function Card({ stage, actions }: { stage: CardStage; actions: CardActions }) {
  if (stage.kind === 'converting') return <Converting stage={stage} actions={actions} />;
  if (stage.kind === 'done') return <Done stage={stage} actions={actions} />;
  return <Failed stage={stage} actions={actions} />;
}
