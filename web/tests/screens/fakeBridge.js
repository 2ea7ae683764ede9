// Injected before the page's scripts: a fake native side that records calls and can emit events.
// `config` = { label, session, settings, handlers: { cmd: value } }.
(config) => {
  const calls = [];
  const stores = { 'settings.json': { ...(config.settings || {}) }, 'metrics.json': {} };
  const rids = [];
  const fixed = config.handlers || {};
  const handlers = {
    'plugin:event|listen': () => null,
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
    emit: (event, payload) => window.__PW_IPC__.event(event, payload, null, { kind: 'Any' }),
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
