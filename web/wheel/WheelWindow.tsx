// The page of window "quickdrop": the Convert Wheel and its cards on a transparent page.
import { useEffect, useRef } from 'react';
import { onDragDrop, releaseWhenReady, useBackendEvent, type DragDropEvent } from '../bindings';
import { useSettings } from '../common/settings';
import { applyAppearance, applyReduceMotion } from '../common/theme';
import { Card, type CardActions } from '../common/WindowCard';
import { cancelCurrent, clearHighlight, currentSlots, dismiss, drop, hover, onMode, onProgress, onShow, onStage, openInApp, showOutput, useWheel } from './store';
import { playTick } from './tick';
import { Wheel } from './Wheel';
import './wheel.css';

let stopTheme: () => void = () => {};

/** Settings may have changed in the main window since this page loaded. */
function reapplyTheme(): void {
  const settings = useSettings.getState();
  void settings.load().then(() => {
    stopTheme();
    stopTheme = applyAppearance(useSettings.getState().theme, false);
    applyReduceMotion(useSettings.getState().reduceMotion);
  });
}

// Drag positions arrive in physical pixels; the wheel is laid out in points.
const toPoints = (p: { x: number; y: number }) => {
  const ratio = window.devicePixelRatio || 1;
  return { x: p.x / ratio, y: p.y / ratio };
};

function onDrag(e: DragDropEvent): void {
  if (e.type === 'leave') return clearHighlight();
  const { x, y } = toPoints(e.position);
  if (e.type === 'drop') {
    void drop(x, y);
    return;
  }
  if (hover(x, y)) playTick();
}

const CARD_ACTIONS: CardActions = {
  dismiss,
  cancel: () => void cancelCurrent(),
  showOutput: () => void showOutput(),
  openInApp: () => void openInApp(),
};

export function WheelWindow() {
  const stage = useWheel((s) => s.stage);
  const payload = useWheel((s) => s.payload);
  const toolsMode = useWheel((s) => s.toolsMode);
  const highlight = useWheel((s) => s.highlight);
  const hubFailed = useWheel((s) => s.hubFailed);
  const lastKind = useRef<string | null>(null);

  useEffect(() => {
    const els = [document.documentElement, document.body, document.getElementById('root')];
    for (const el of els) if (el) el.style.background = 'transparent';
    const pending = onDragDrop(onDrag);
    pending.catch((err) => console.error('Could not listen to drag and drop:', err));
    return () => releaseWhenReady(pending);
  }, []);

  useBackendEvent('quickdrop://show', (p) => {
    reapplyTheme();
    onShow(p);
  });
  useBackendEvent('quickdrop://mode', () => {
    if (onMode()) playTick();
  });
  useBackendEvent('rename://stage', (card) => {
    const kind = (card as { kind?: string } | null)?.kind ?? null;
    if (kind !== lastKind.current) reapplyTheme();
    lastKind.current = kind;
    onStage(card);
  });
  useBackendEvent('conversion-progress', onProgress);

  const onPress = (e: React.PointerEvent) => {
    if (stage.kind !== 'done' && stage.kind !== 'error') return;
    if ((e.target as HTMLElement).closest('.pw-wheel-card')) return;
    dismiss();
  };

  const showsCard = stage.kind === 'converting' || stage.kind === 'done' || stage.kind === 'error';
  return (
    <div className="pw-wheel-window" data-testid="screen-quickdrop" data-stage={stage.kind} onPointerDown={onPress}>
      {stage.kind === 'wheel' && payload && (
        <Wheel
          payload={payload}
          slots={currentSlots({ payload, toolsMode })}
          highlight={highlight}
          hubFailed={hubFailed}
          onHubFailed={() => useWheel.setState({ hubFailed: true })}
        />
      )}
      {showsCard && <Card stage={stage} actions={CARD_ACTIONS} />}
    </div>
  );
}
