// The one place the bindings reach the framework; screens import from bindings only.
export {
  invoke,
  listen,
  once,
  Channel,
  convertFileSrc,
  currentWindowLabel,
  desktopSession,
  displayName,
  encodePathComponent,
  onDragDropEvent,
} from '../framework';
export type { DragDropEvent, EventTarget, UnlistenFn } from '../framework';

/** Turns the back end's byte answers (array buffer or number array) into bytes. */
export function toBytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  throw 'unexpected byte answer';
}

/** Bytes inside JSON arguments go as an array of numbers 0..255. */
export function bytesArg(bytes: Uint8Array | ArrayBuffer | number[]): number[] {
  if (Array.isArray(bytes)) return bytes;
  return Array.from(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
}

export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}
