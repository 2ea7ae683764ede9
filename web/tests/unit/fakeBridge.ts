// A fake native side for logic tests: records every call and answers from a handler table.
type Handler = (args: any, headers: Record<string, string>) => unknown;

export interface Call {
  cmd: string;
  args: any;
  headers: Record<string, string>;
}

export interface FakeBridge {
  calls: Call[];
  handlers: Record<string, Handler>;
  stores: Map<string, Map<string, unknown>>;
  callsOf(cmd: string): Call[];
  emit(event: string, payload: unknown): void;
  channel(id: number, index: number, message: unknown, end?: boolean): void;
}

export function installFakeBridge(files: Record<string, Record<string, unknown>> = {}): FakeBridge {
  const stores = new Map<string, Map<string, unknown>>();
  for (const [path, values] of Object.entries(files)) stores.set(path, new Map(Object.entries(values)));
  const rids: string[] = [];
  const bridge: FakeBridge = {
    calls: [],
    stores,
    handlers: {
      'plugin:event|listen': () => null,
      'plugin:event|unlisten': () => null,
      'plugin:store|load': ({ path }) => {
        if (!stores.has(path)) stores.set(path, new Map());
        rids.push(path);
        return rids.length - 1;
      },
      'plugin:store|get': ({ rid, key }) => {
        const s = stores.get(rids[rid])!;
        return [s.has(key) ? s.get(key) : null, s.has(key)];
      },
      'plugin:store|set': ({ rid, key, value }) => {
        stores.get(rids[rid])!.set(key, value);
        return null;
      },
    },
    callsOf: (cmd) => bridge.calls.filter((c) => c.cmd === cmd),
    emit: (event, payload) => (globalThis as any).__PW_IPC__.event(event, payload, null, { kind: 'Any' }),
    channel: (id, index, message, end) => (globalThis as any).__PW_IPC__.channel(id, index, message, end),
  };
  (globalThis as any).webkit = {
    messageHandlers: {
      pw: {
        postMessage: async ({ cmd, args, headers }: Call) => {
          bridge.calls.push({ cmd, args, headers });
          const handler = bridge.handlers[cmd];
          if (!handler) return { ok: false, error: `unknown command ${cmd}` };
          try {
            return { ok: true, value: await handler(args, headers) };
          } catch (error) {
            return { ok: false, error: String(error) };
          }
        },
      },
    },
  };
  return bridge;
}

/** A promise whose resolution the test controls. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
