// An init script that runs after the fake bridge: commands in window[name].handlers answer through
// page functions (a throw or rejection becomes the command's error); other commands go to the fake.
export const programmableBridge = (name, state = {}) => `(() => {
  const inner = window.webkit.messageHandlers.pw.postMessage;
  window.${name} = { handlers: {}, ...${JSON.stringify(state)} };
  window.webkit.messageHandlers.pw.postMessage = async (msg) => {
    const h = window.${name}.handlers[msg.cmd];
    if (!h) return inner(msg);
    window.__fake.calls.push(msg);
    try { return { ok: true, value: await h(msg.args || {}) }; } catch (e) { return { ok: false, error: String(e) }; }
  };
})()`;
