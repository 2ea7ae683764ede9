// A minimal W3C WebDriver client, shared by the end-to-end suite and the
// screen suite's WebKitGTK run. No npm dependencies.
import fs from 'node:fs';
import net from 'node:net';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A port for a child that must be told its port (the browser's inspector server): held open until
// release(), so the processes started meanwhile, which bind ports of their own, cannot be given it.
export const reservePort = () =>
  new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => resolve({ port: srv.address().port, release: () => new Promise((r) => srv.close(() => r())) }));
  });

// The TCP port `child` listens on, once it does, read from the kernel's socket table. WebKitWebDriver
// is started with --port=0 and binds a port of the kernel's choosing: a free port picked for it
// beforehand can be taken by another process before it binds it, and the driver then exits, so
// every request to it fails.
export async function listeningPort(child, what, ms = 30000) {
  let said = '';
  const hear = (chunk) => (said = (said + chunk).slice(-2000));
  child.stdout?.on('data', hear);
  child.stderr?.on('data', hear);
  const end = Date.now() + ms;
  for (;;) {
    if (child.exitCode !== null || child.signalCode !== null) throw new Error(`${what} exited (${child.exitCode ?? child.signalCode}) before it listened: ${said.trim()}`);
    const port = portOf(child.pid);
    if (port) return port;
    if (Date.now() > end) throw new Error(`${what} did not listen within ${ms / 1000} s`);
    await sleep(20);
  }
}

function portOf(pid) {
  const sockets = new Set();
  try {
    for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
      try {
        const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
        if (m) sockets.add(m[1]);
      } catch {}
    }
  } catch {
    return null;
  }
  // Lines: "sl local_address rem_address st ... inode"; state 0A is LISTEN, the port is hex.
  for (const line of fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f[3] === '0A' && sockets.has(f[9])) return parseInt(f[1].split(':')[1], 16);
  }
  return null;
}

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
  // Asks until the driver reaches its browser, which may still be starting; answers the session id.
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
