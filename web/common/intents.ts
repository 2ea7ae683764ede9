// Editor intents: open an editor on the files the main window is about to receive.
import type { EditorIntent } from '../bindings';

/** A window event whose detail names a tool for the home to open (what's new sends it). */
export const OPEN_TOOL_EVENT = 'plexiwander:open-tool';

export interface PendingIntent {
  kind: string;
  tab: string | null;
  nonce: number;
}

type Consumer = (intent: PendingIntent) => void;

let pending: PendingIntent | null = null;
let consumer: Consumer | null = null;
let handoffsInFlight = 0;

function deliver(): void {
  if (handoffsInFlight === 0 && pending && consumer) {
    const intent = pending;
    pending = null;
    consumer(intent);
  }
}

export function receiveEditorIntent(e: EditorIntent): void {
  pending = { kind: e.editor, tab: e.tab ?? null, nonce: Date.now() };
  deliver();
}

/** The pending intent, cleared; nothing while a hand-off is in flight. */
export function takeEditorIntent(): PendingIntent | null {
  if (handoffsInFlight > 0) return null;
  const intent = pending;
  pending = null;
  return intent;
}

export function subscribeEditorIntents(fn: Consumer): () => void {
  consumer = fn;
  return () => {
    if (consumer === fn) consumer = null;
  };
}

export function handoffStarted(): void {
  handoffsInFlight++;
}

export function handoffFinished(keepIntent: boolean): void {
  handoffsInFlight = Math.max(0, handoffsInFlight - 1);
  if (!keepIntent) pending = null;
  deliver();
}
