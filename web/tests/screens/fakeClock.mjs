// An init script that holds the page's long timers (at least `minMs`) on a clock the test moves with
// window.__clock.tick(ms); shorter timers run for real, so rendering and small waits are untouched.
// The same script works in Chromium and in the WebKitGTK host, which has no clock control of its own.
// With `date`, Date.now() moves on with the ticks too (besides real time), for pages that compare a
// timer's firing with the time it was set.
export const fakeClock = (minMs = 1000, { date = false } = {}) => `(() => {
  const realSet = window.setTimeout.bind(window);
  const realClear = window.clearTimeout.bind(window);
  const held = new Map();
  let now = 0;
  let next = 1e9;
  if (${date}) {
    const realNow = Date.now.bind(Date);
    Date.now = () => realNow() + now;
  }
  window.setTimeout = (fn, ms = 0, ...args) => {
    if (!(ms >= ${minMs})) return realSet(fn, ms, ...args);
    const id = next++;
    held.set(id, { at: now + ms, fn: () => (typeof fn === 'function' ? fn(...args) : undefined) });
    return id;
  };
  window.clearTimeout = (id) => (held.has(id) ? held.delete(id) : realClear(id));
  window.__clock = {
    /** Moves the clock on, running the held timers that fall due in order. */
    tick(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...held.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        held.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = end;
    },
    pending: () => held.size,
  };
})()`;
