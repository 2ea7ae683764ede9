// Calls across the bridge in the real application, in an instance of its own: an answer that comes
// long after its call, byte and big answers on both ways an answer takes, and a page that left ours
// hearing none of the answers meant for it.
import path from 'node:path';
import fs from 'node:fs';
import { freshHome, handleFor, run, session, sleep, startInHome, stopApp, until } from './harness.mjs';

const PW = 'window.__PW__';

export default async function bridge({ test, eq, ok }) {
  await stopApp();
  const h = freshHome('bridge', ['Documents']);
  fs.writeFileSync(path.join(h, 'Documents', 'probe.html'), '<!doctype html><title>probe</title><p>probe</p>');
  const app = await startInHome(h);
  const ended = () => app.exitCode ?? app.signalCode;
  const alive = () => ok(ended() === null, `the application runs (ended with ${ended()})`);
  // A page script whose session broke off says how the application ended.
  const inPage = async (body, ...args) => {
    try {
      return await run(body, ...args);
    } catch (err) {
      await sleep(500);
      alive();
      throw err;
    }
  };

  await test('answers that come after WebKit let its idle JavaScript engine go keep the application running', async () => {
    // WebKit drops the engine the page's messages come in after ten idle seconds, and makes another for
    // the next message. The slow call's answer comes after that; later the new engine goes idle too.
    // Messages carrying objects of many distinct keys (as one posted by hand may) fill the engines'
    // tables. A crash does not come every time: three rounds.
    const echo = (tag, n) => `await window.webkit.messageHandlers.pw.postMessage({ cmd: 'echo', headers: {},
      args: { value: Array.from({ length: ${n} }, (_, j) => ({ ['${tag}' + i + '_' + j]: j })) } });`;
    for (let round = 0; round < 3; round++) {
      await inPage(`
        for (let i = 0; i < 50; i++) ${echo(`k${round}_`, 2000)}
        window.__slow = null;
        ${PW}.invoke('test_slow_answer', { ms: 13000 }).then((v) => (window.__slow = v), (e) => (window.__slow = { error: String(e) }));`);
      await sleep(11000);
      const r = await inPage(`
        let i = 0;
        for (; !window.__slow || i < 300; i++) ${echo(`a${round}_`, 200)}
        return { slow: window.__slow, last: await ${PW}.invoke('echo', { value: 'after' }) };`);
      eq(r, { slow: { window: 'main' }, last: { value: 'after', window: 'main' } }, `round ${round}`);
      await sleep(11000);
    }
    alive();
  });

  await test('bytes and answers of tens of megabytes arrive whole, answered at once or later', async () => {
    const r = await inPage(`
      const text = 'Grüße ' + 'x'.repeat(20 << 20), name = 'caf\\uDCE9.pdf';
      const bytes = await ${PW}.invoke('test_bytes', { mib: 20 });
      const now = await ${PW}.invoke('echo', { value: { text, name } });
      const later = await ${PW}.invoke('test_slow_answer', { ms: 10, value: { text, name } });
      const failed = await ${PW}.invoke('test_slow_answer', { ms: 'soon' }).then(() => 'resolved', (e) => e);
      return { kind: bytes.constructor.name, len: bytes.length, all: bytes.every((b) => b === 0x5a),
               now: now.value.text === text && now.value.name === name, later: later.value.text === text && later.value.name === name,
               failed: typeof failed === 'string' && failed.startsWith('invalid args \`ms\` for command \`test_slow_answer\`') };`);
    eq(r, { kind: 'Uint8Array', len: 20 << 20, all: true, now: true, later: true, failed: true });
  });

  await test('an answer for a page that left ours is not given to the page shown now', async () => {
    await inPage(`${PW}.invoke('test_slow_answer', { ms: 1500, value: 'for our page' }).catch(() => {})`);
    await session('POST', '/url', { url: `asset://localhost/${encodeURIComponent(path.join(h, 'Documents', 'probe.html'))}` });
    await inPage(`window.__heard = []; window.__PW_IPC__ = { answer: (call, answer) => window.__heard.push(answer) };`);
    await sleep(3000);
    eq(await inPage(`return window.__heard`), [], 'answers heard by the other page');
    await session('POST', '/url', { url: 'pw://localhost/index.html' });
    await handleFor('index.html');
    await until(() => run(`return !!${PW}`), 'our page again');
    eq(await inPage(`return ${PW}.invoke('test_slow_answer', { ms: 10 })`), { window: 'main' }, 'a call of our page again');
    alive();
  });

  await stopApp();
  fs.rmSync(h, { recursive: true, force: true });
}
