// Page half of the application framework: the only code that touches the
// native bridge. Commands go out through the WebKit script message handler
// "pw" (which answers with a promise); events and channel messages come back
// through window.__PW_IPC__, which the native side calls with
// evaluate_javascript.
//
// Wire format (kept stable for the native side and for test fakes):
//   page -> native: window.webkit.messageHandlers.pw.postMessage({ cmd, args, headers, call })
//                   resolves to { ok: true, value } or { ok: false, error: "text" }
//                   when the call was answered at once, else to { pending: true }:
//                   the answer comes later as window.__PW_IPC__.answer(call, text),
//                   `text` being the same answer object as JSON text. `call` is the
//                   page's own name for the call, fresh for each page load; a
//                   message without one hears no later answer.
//                   `args` is the JSON text of the argument object, which the
//                   native side reads once, strictly (a repeated key is
//                   refused); a replaced handler (a test fake) gets the
//                   object itself. For raw-body calls such as
//                   "plugin:fs|write_file" the native handler gets `args: {}`
//                   and `body`, the bytes in base64 (WebKit copies a typed
//                   array element by element, thousands of times slower);
//                   a replaced handler (a test fake) gets the Uint8Array as `args`.
//                   A reply with `encoding: "base64"` carries bytes as a
//                   base64 text in `value`; invoke turns it into a Uint8Array.
//                   A Channel inside `args` is sent as the text "__CHANNEL__:<id>".
//   native -> page: window.__PW_IPC__.event(name, payload, id, target)
//                     `id` null/undefined means "every listener of this name
//                     whose target matches"; a number addresses one listener.
//                   window.__PW_IPC__.channel(channelId, index, message, end?)
//                     `end` true marks `index` as the end marker (no message).
//   drag and drop:  the native side emits "pw://drag-drop" to the web view with
//                   payload { type: "enter"|"over"|"drop"|"leave", paths?, position? }.
//   file names:     a name's bytes that are not UTF-8 arrive as lone surrogates
//                   U+DC80..U+DCFF, one per byte; send the string back as it
//                   came, and show it through displayName.

export type EventTarget =
  | { kind: 'Any' }
  | { kind: 'Window'; label: string }
  | { kind: 'Webview'; label: string };

export interface Event<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventCallback<T> = (e: Event<T>) => void;
export type UnlistenFn = () => void;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface ListenOptions {
  target?: EventTarget;
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export type DragDropEvent =
  | { type: 'enter'; paths: string[]; position: PhysicalPosition }
  | { type: 'over'; position: PhysicalPosition }
  | { type: 'drop'; paths: string[]; position: PhysicalPosition }
  | { type: 'leave' };

export const DRAG_DROP_EVENT = 'pw://drag-drop';

type Reply = { ok: true; value: unknown } | { ok: false; error: unknown } | { pending: true };

interface NativeHandler {
  postMessage(message: unknown): Promise<Reply> | unknown;
}

interface Listener {
  event: string;
  target: EventTarget;
  handler: EventCallback<unknown>;
}

const w = (typeof window !== 'undefined' ? window : globalThis) as any;

function nativeHandler(): NativeHandler | undefined {
  return w.webkit?.messageHandlers?.pw;
}

function isNative(handler: NativeHandler): boolean {
  try {
    return Function.prototype.toString.call(handler.postMessage).includes('[native code]');
  } catch {
    return false;
  }
}

// Calls whose answer comes later, by their name. The names of a page load start with a prefix of its
// own, so an answer to an earlier page shown in this view is not taken for one of these.
const calls = new Map<string, (reply: Reply) => void>();
const callPrefix = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join('') + ':';
let nextCall = 1;

let nextId = 1;
function newId(): number {
  // Ids stay small integers so they survive JSON on both sides.
  return nextId++;
}

export class Channel<T = unknown> {
  id: number;
  onmessage: (message: T) => void = () => {};
  private nextIndex = 0;
  private pending = new Map<number, T>();
  private endIndex: number | null = null;

  constructor(onmessage?: (message: T) => void) {
    this.id = newId();
    if (onmessage) this.onmessage = onmessage;
    channels.set(this.id, this as Channel<unknown>);
  }

  /** @internal called by the bridge; delivers strictly in index order. */
  _receive(index: number, message: T | undefined, end: boolean): void {
    if (end) {
      this.endIndex = index;
    } else if (index >= this.nextIndex && !this.pending.has(index)) {
      this.pending.set(index, message as T);
    }
    while (this.pending.has(this.nextIndex)) {
      const m = this.pending.get(this.nextIndex) as T;
      this.pending.delete(this.nextIndex);
      this.nextIndex++;
      try {
        this.onmessage(m);
      } catch (err) {
        console.error(err);
      }
    }
    if (this.endIndex !== null && this.nextIndex >= this.endIndex) {
      channels.delete(this.id);
    }
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

const channels = new Map<number, Channel<unknown>>();
const listeners = new Map<number, Listener>();

function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  try {
    return JSON.stringify(err);
  } catch {
    return String(err);
  }
}

function toBase64(bytes: Uint8Array): string {
  const native = (bytes as any).toBase64;
  if (typeof native === 'function') return native.call(bytes);
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    s += String.fromCharCode.apply(null, Array.from(bytes.subarray(i, i + 0x8000)));
  }
  return btoa(s);
}

function fromBase64(text: string): Uint8Array {
  const native = (Uint8Array as any).fromBase64;
  if (typeof native === 'function') return native(text);
  const s = atob(text);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

// Channels (and anything with toJSON) become their wire form; raw bodies pass as they are.
function encodeArgs(args: unknown): unknown {
  if (args instanceof Uint8Array) return args;
  if (args instanceof ArrayBuffer) return new Uint8Array(args);
  if (args === undefined) return {};
  return JSON.parse(JSON.stringify(args));
}

export async function invoke<T>(
  cmd: string,
  args: Record<string, unknown> | Uint8Array | ArrayBuffer | number[] = {},
  options?: InvokeOptions,
): Promise<T> {
  const handler = nativeHandler();
  if (!handler) throw 'The native bridge is not available';
  let reply: Reply;
  const encoded = encodeArgs(args);
  const call = callPrefix + nextCall++;
  const message: Record<string, unknown> = { cmd, args: encoded, headers: options?.headers ?? {}, call };
  if (isNative(handler)) {
    if (encoded instanceof Uint8Array) {
      message.args = {};
      message.body = toBase64(encoded);
    } else {
      // Lone surrogates (bytes of names that are not UTF-8) survive as escapes.
      message.args = JSON.stringify(encoded);
    }
  }
  // Waiting before the message goes: the later answer may come before the reply is read.
  const later = new Promise<Reply>((resolve) => calls.set(call, resolve));
  try {
    reply = (await handler.postMessage(message)) as Reply;
    if (reply && typeof reply === 'object' && 'pending' in reply && reply.pending === true) reply = await later;
  } catch (err) {
    throw errorText(err);
  } finally {
    calls.delete(call);
  }
  if (reply && typeof reply === 'object' && 'ok' in reply) {
    if (reply.ok) {
      if ((reply as any).encoding === 'base64' && typeof reply.value === 'string') {
        return fromBase64(reply.value) as unknown as T;
      }
      return reply.value as T;
    }
    throw errorText(reply.error);
  }
  // A bare value (some test fakes answer like this) is taken as the result.
  return reply as unknown as T;
}

function targetMatches(listenerTarget: EventTarget, emitTarget: EventTarget | undefined): boolean {
  if (!emitTarget || emitTarget.kind === 'Any') return true;
  if (listenerTarget.kind === 'Any') return true;
  return listenerTarget.kind === emitTarget.kind && listenerTarget.label === emitTarget.label;
}

async function addListener<T>(
  event: string,
  handler: EventCallback<T>,
  options: ListenOptions | undefined,
  onceOnly: boolean,
): Promise<UnlistenFn> {
  const id = newId();
  const target: EventTarget = options?.target ?? { kind: 'Any' };
  let active = true;
  const unlisten: UnlistenFn = () => {
    if (!active) return;
    active = false;
    listeners.delete(id);
    invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
  };
  const wrapped: EventCallback<unknown> = (e) => {
    if (onceOnly) unlisten();
    (handler as EventCallback<unknown>)(e);
  };
  listeners.set(id, { event, target, handler: wrapped });
  try {
    await invoke('plugin:event|listen', { event, target, handler: id });
  } catch (err) {
    listeners.delete(id);
    throw err;
  }
  return unlisten;
}

export function listen<T>(
  event: string,
  handler: EventCallback<T>,
  options?: ListenOptions,
): Promise<UnlistenFn> {
  return addListener(event, handler, options, false);
}

export function once<T>(
  event: string,
  handler: EventCallback<T>,
  options?: ListenOptions,
): Promise<UnlistenFn> {
  return addListener(event, handler, options, true);
}

export function currentWindowLabel(): string {
  return w.__PW_INTERNALS__?.label ?? 'main';
}

/** The desktop session the application runs in: "x11", "wayland" or "none". */
export function desktopSession(): string {
  return w.__PW_INTERNALS__?.session ?? 'x11';
}

// With the u flag only lone surrogates match, never a pair.
const LONE_SURROGATE = /[\uD800-\uDFFF]/u;

/** A path in a URL: UTF-8 percent-encoded, each byte that was not UTF-8 as itself ("%E9"). */
export function encodePathComponent(path: string): string {
  if (!LONE_SURROGATE.test(path)) return encodeURIComponent(path);
  let out = '';
  for (const ch of path) {
    const unit = ch.charCodeAt(0);
    const lone = ch.length === 1 && unit >= 0xd800 && unit <= 0xdfff;
    if (lone && unit >= 0xdc80 && unit <= 0xdcff) out += '%' + (unit - 0xdc00).toString(16).toUpperCase();
    else out += encodeURIComponent(lone ? '\uFFFD' : ch);
  }
  return out;
}

/** A file name as the user reads it: each byte that was not UTF-8 shows as U+FFFD. */
export function displayName(name: string): string {
  return name.replace(/[\uD800-\uDFFF]/gu, '\uFFFD');
}

export function convertFileSrc(path: string, protocol = 'asset'): string {
  return `${protocol}://localhost/${encodePathComponent(path)}`;
}

export function onDragDropEvent(handler: EventCallback<DragDropEvent>): Promise<UnlistenFn> {
  return listen<DragDropEvent>(DRAG_DROP_EVENT, handler, {
    target: { kind: 'Webview', label: currentWindowLabel() },
  });
}

// Called by the native side (and by test fakes).
const ipc = {
  event(name: string, payload: unknown, id?: number | null, target?: EventTarget): void {
    const deliver = (lid: number, l: Listener) => {
      try {
        l.handler({ event: name, id: lid, payload });
      } catch (err) {
        console.error(err);
      }
    };
    if (typeof id === 'number' && listeners.has(id)) {
      const l = listeners.get(id)!;
      if (l.event === name) deliver(id, l);
      return;
    }
    for (const [lid, l] of [...listeners.entries()]) {
      if (l.event === name && targetMatches(l.target, target)) deliver(lid, l);
    }
  },
  channel(channelId: number, index: number, message: unknown, end?: boolean): void {
    channels.get(channelId)?._receive(index, message, end === true);
  },
  answer(call: string, text: string): void {
    const settle = calls.get(call);
    if (!settle) return;
    calls.delete(call);
    try {
      settle(JSON.parse(text) as Reply);
    } catch (err) {
      settle({ ok: false, error: errorText(err) });
    }
  },
};

const api = {
  invoke: (cmd: string, args?: Record<string, unknown>, options?: InvokeOptions) => invoke(cmd, args, options),
  listen,
  once,
  Channel,
  convertFileSrc,
  displayName,
  currentWindowLabel,
  onDragDropEvent,
};

w.__PW_IPC__ = ipc;
w.__PW__ = api;

export default api;
