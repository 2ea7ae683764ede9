// Listeners for the back end's events. Each resolves to a function that stops listening.
import { useEffect, useRef } from 'react';
import { currentWindowLabel, listen, once, onDragDropEvent } from './bridge';
import type { DragDropEvent, UnlistenFn } from './bridge';
import type { EditorIntent, InstallProgress, ShowPayload, StageCard } from './records';
import type { ConversionProgress } from './wire';

export interface BackendEvents {
  'conversion-progress': ConversionProgress;
  'install-progress': InstallProgress;
  'files-opened': null;
  'open-settings': null;
  'open-review': null;
  'launch-at-login-changed': boolean;
  'quickdrop-enabled-changed': boolean;
  'quickdrop://show': ShowPayload;
  'quickdrop://mode': unknown;
  'quickdrop://edit': null;
  'quickdrop://editor': EditorIntent;
  'rename://stage': StageCard;
}

export type BackendEventName = keyof BackendEvents;

export function onEvent<K extends BackendEventName>(
  name: K,
  handler: (payload: BackendEvents[K]) => void,
): Promise<UnlistenFn> {
  return listen<BackendEvents[K]>(name, (e) => handler(e.payload));
}

/** Stops itself before the handler runs. */
export function onceEvent<K extends BackendEventName>(
  name: K,
  handler: (payload: BackendEvents[K]) => void,
): Promise<UnlistenFn> {
  return once<BackendEvents[K]>(name, (e) => handler(e.payload));
}

/** The current window's own resize event. */
export function onWindowResized(handler: () => void): Promise<UnlistenFn> {
  return listen('pw://resize', () => handler(), { target: { kind: 'Window', label: currentWindowLabel() } });
}

export function onDragDrop(handler: (e: DragDropEvent) => void): Promise<UnlistenFn> {
  return onDragDropEvent((e) => handler(e.payload));
}

/** Releases a listener whose registration may still be pending. */
export function releaseWhenReady(pending: Promise<UnlistenFn>): void {
  pending.then((stop) => stop()).catch(() => {});
}

/** Listens while the component is mounted; the latest handler is always called. */
export function useBackendEvent<K extends BackendEventName>(
  name: K,
  handler: (payload: BackendEvents[K]) => void,
  enabled = true,
): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    if (!enabled) return;
    const pending = onEvent(name, (p) => ref.current(p));
    pending.catch((err) => console.error(`Could not listen to "${name}":`, err));
    return () => releaseWhenReady(pending);
  }, [name, enabled]);
}
