// A minimal W3C WebDriver client, shared by the end-to-end suite and the
// screen suite's WebKitGTK run. No npm dependencies.
import net from 'node:net';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const freePort = () =>
  new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });

export function webDriver(url) {
  async function call(method, route, body) {
    const res = await fetch(`${url}${route}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${route}: ${JSON.stringify(json.value ?? json)}`);
    return json.value;
  }
  // Retries until the driver listens and reaches its browser; answers the session id.
  async function newSession(alwaysMatch, ms = 30000) {
    const end = Date.now() + ms;
    for (;;) {
      try {
        return (await call('POST', '/session', { capabilities: { alwaysMatch } })).sessionId;
      } catch (err) {
        if (Date.now() > end) throw new Error(`no WebDriver session: ${err.message}`);
        await sleep(100);
      }
    }
  }
  return { call, newSession };
}
