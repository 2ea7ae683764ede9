// Injected before the page's scripts: a fake native side that records calls and can emit events.
// `config` = { label, session, settings, handlers: { cmd: value } }.
(config) => {
  const calls = [];
  const stores = { 'settings.json': { ...(config.settings || {}) }, 'metrics.json': {} };
  const rids = [];
  const fixed = config.handlers || {};
  // An event sent before the page has ever listened for it waits for its first listener (at most
  // 30 s): the application shows a page once it is ready, so a user's drop cannot reach a page
  // still setting up its listeners, but a test's first step right after the first paint can.
  const heard = new Set();
  const held = new Map();
  const handlers = {
    'plugin:event|listen': ({ event }) => {
      if (!heard.has(event)) {
        heard.add(event);
        const waiting = held.get(event) ?? [];
        held.delete(event);
        if (waiting.length) setTimeout(() => waiting.forEach((send) => send()));
      }
      return null;
    },
    'plugin:event|unlisten': () => null,
    'plugin:store|load': ({ path }) => {
      stores[path] = stores[path] || {};
      rids.push(path);
      return rids.length - 1;
    },
    'plugin:store|get': ({ rid, key }) => {
      const s = stores[rids[rid]];
      return [key in s ? s[key] : null, key in s];
    },
    'plugin:store|set': ({ rid, key, value }) => {
      stores[rids[rid]][key] = value;
      return null;
    },
    'plugin:app|version': () => '1.8.0',
    transcribe_status: () => ({ available: false, locales: [], current: null }),
    take_opened_files: () => [],
    take_opened_homes: () => ({}),
  };
  window.__PW_INTERNALS__ = { label: config.label || 'main', session: config.session || 'x11' };
  window.__fake = {
    calls,
    stores,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    emit: (event, payload) => {
      const send = () => window.__PW_IPC__.event(event, payload, null, { kind: 'Any' });
      if (heard.has(event)) return send();
      return new Promise((resolve) => {
        let sent = false;
        const once = () => {
          if (!sent) resolve(send());
          sent = true;
        };
        held.set(event, [...(held.get(event) ?? []), once]);
        setTimeout(once, 30000);
      });
    },
    channel: (id, index, message, end) => window.__PW_IPC__.channel(id, index, message, end),
    set: (cmd, value) => {
      fixed[cmd] = value;
    },
  };
  window.webkit = {
    messageHandlers: {
      pw: {
        postMessage: async ({ cmd, args, headers }) => {
          calls.push({ cmd, args, headers });
          if (cmd in fixed) return { ok: true, value: fixed[cmd] };
          const h = handlers[cmd];
          if (h) return { ok: true, value: h(args || {}) };
          return { ok: true, value: null };
        },
      },
    },
  };
};
