// The page's half of a call against a handler that reads as WebKit's own: an answer in the message's
// reply, or word that it comes later and the answer by name through window.__PW_IPC__.answer.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flush } from './fakeBridge';

type Message = { cmd: string; args: unknown; call: string };
const g = globalThis as any;

let sent: Message[];
let replyWith: (m: Message) => unknown;
let fw: typeof import('../../framework');

async function loadPage() {
  vi.resetModules();
  fw = await import('../../framework');
  return g.__PW_IPC__ as { answer(call: string, text: string): void };
}

beforeEach(async () => {
  sent = [];
  replyWith = () => ({ pending: true });
  const handler = {
    post(m: Message) {
      sent.push(m);
      return Promise.resolve(replyWith(m));
    },
  };
  // A bound function prints as native code, as WebKit's postMessage does.
  g.webkit = { messageHandlers: { pw: { postMessage: handler.post.bind(handler) } } };
  await loadPage();
});

const settled = (p: Promise<unknown>) =>
  p.then(
    (value) => ({ value }),
    (error) => ({ error }),
  );

describe('answers', () => {
  it('an answer in the reply settles the call at once', async () => {
    replyWith = () => ({ ok: true, value: { a: 1 } });
    expect(await fw.invoke('echo', { value: 1 })).toEqual({ a: 1 });
    expect(sent[0]).toMatchObject({ cmd: 'echo', args: '{"value":1}' });
    expect(typeof sent[0].call).toBe('string');
  });

  it.each([
    ['a value', '{"ok":true,"value":{"name":"caf\\udce9.pdf","n":[1,null]}}', { value: { name: 'caf\udce9.pdf', n: [1, null] } }],
    ['bytes', '{"ok":true,"encoding":"base64","value":"AAH/"}', { value: new Uint8Array([0, 1, 255]) }],
    ['an error', '{"ok":false,"error":"no such file caf\\udce9"}', { error: 'no such file caf\udce9' }],
    ['broken text', '{"ok":tr', { error: expect.stringMatching(/JSON|Unexpected|token/) }],
  ])('a later answer settles the call it names: %s', async (_, text, want) => {
    const p = settled(fw.invoke('test_slow_answer', { ms: 1 }));
    await flush();
    g.__PW_IPC__.answer(sent[0].call, text);
    expect(await p).toEqual(want);
  });

  it('an answer that comes before the reply is read still settles the call', async () => {
    replyWith = (m) => {
      g.__PW_IPC__.answer(m.call, '{"ok":true,"value":"early"}');
      return { pending: true };
    };
    expect(await fw.invoke('test_pool')).toBe('early');
  });

  it('each call hears its own answer, and an answer to an earlier page in the view settles none', async () => {
    const first = fw.invoke('test_slow_answer', { ms: 5 });
    await flush();
    const earlier = sent[0].call;
    g.__PW_IPC__.answer(earlier, '{"ok":true,"value":"first"}');
    expect(await first).toBe('first');

    // The view loads our page again: its calls are counted from one again.
    const ipc = await loadPage();
    let result: unknown = 'unsettled';
    const a = fw.invoke('test_slow_answer', { ms: 5 }).then((v) => (result = v));
    const b = fw.invoke('test_slow_answer', { ms: 6 });
    await flush();
    const [callA, callB] = sent.slice(1).map((m) => m.call);
    expect(new Set([earlier, callA, callB]).size).toBe(3);
    ipc.answer(earlier, '{"ok":true,"value":"for the page before"}');
    ipc.answer('no such call', '{"ok":true,"value":"stray"}');
    ipc.answer(callB, '{"ok":true,"value":"b"}');
    expect(await b).toBe('b');
    await flush();
    expect(result).toBe('unsettled');
    ipc.answer(callA, '{"ok":true,"value":"a"}');
    ipc.answer(callA, '{"ok":true,"value":"twice"}');
    await a;
    expect(result).toBe('a');
  });

  it('a refused message rejects the call with the handler\'s text', async () => {
    g.webkit.messageHandlers.pw.postMessage = ((m: Message) => {
      sent.push(m);
      return Promise.reject(new Error('handler gone'));
    }).bind(null);
    expect(await settled(fw.invoke('echo', { value: 1 }))).toEqual({ error: 'handler gone' });
  });
});
