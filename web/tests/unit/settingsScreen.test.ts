import { beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, flush, installFakeBridge, type FakeBridge } from './fakeBridge';

let bridge: FakeBridge;
let t: typeof import('../../converter/tools');

const record = (name: string, available: boolean, over: Record<string, unknown> = {}) => ({
  name, available, version: available ? '1.0' : null, source: 'managed', canInstall: true, canUninstall: available, ...over,
});

// A fresh tools state per test: the queue and the started flag live in the module.
beforeEach(async () => {
  vi.resetModules();
  bridge = installFakeBridge();
  bridge.handlers.check_all_tools = () => [];
  bridge.handlers.get_package_manager = () => ({ kind: 'brew', displayName: 'APT', installUrl: null });
  t = await import('../../converter/tools');
});

const state = () => t.useTools.getState();
const settle = async () => {
  for (let i = 0; i < 10; i++) await flush();
};

/** install_tool answers through deferreds the test resolves one by one. */
function controlledInstalls() {
  const pending: Array<{ tool: string; d: ReturnType<typeof deferred<null>> }> = [];
  bridge.handlers.install_tool = ({ toolName }) => {
    const d = deferred<null>();
    pending.push({ tool: toolName, d });
    return d.promise;
  };
  return pending;
}

describe('install queue', () => {
  it('runs one install at a time, in order, and ignores a repeat of a queued tool', async () => {
    const pending = controlledInstalls();
    state().install('pandoc');
    state().install('pandoc');
    state().installMany(['soffice', 'gs', 'pandoc']);
    await settle();
    expect(pending.map((p) => p.tool)).toEqual(['pandoc']);
    expect(state().installing).toEqual({ pandoc: true });
    expect(state().queued).toEqual({ soffice: true, gs: true });
    expect(t.installIndicatorLabel(state().installing, state().queued)).toBe('Installing Markdown and LaTeX (+2)');
    pending[0].d.resolve(null);
    await settle();
    expect(pending.map((p) => p.tool)).toEqual(['pandoc', 'soffice']);
    expect(state().queued).toEqual({ gs: true });
    pending[1].d.resolve(null);
    await settle();
    pending[2].d.resolve(null);
    await settle();
    expect(pending.map((p) => p.tool)).toEqual(['pandoc', 'soffice', 'gs']);
    expect(state().installing).toEqual({});
    expect(t.installIndicatorLabel(state().installing, state().queued)).toBeNull();
    // Each success reloads the list.
    expect(bridge.callsOf('check_all_tools')).toHaveLength(3);
  });

  it.each([
    ['an administrator code', 'SETUP_NOT_ADMIN: no', 'An administrator needs to approve this. Ask the person who manages this computer to sign in and try again.', true],
    ['a cancelled set-up', 'SETUP_CANCELLED: user', undefined, true],
    ['an unsupported system', 'SETUP_OLD_MACOS:', "Plexiwander installs tools on Debian 12 or newer and systems based on Debian. Install them with your system's package manager instead.", true],
    ['an unknown set-up code', 'SETUP_NETWORK: down', "Setup couldn't finish. Check your internet connection and try again.", true],
    ['a plain failure', 'apt-get failed: exit 100', 'apt-get failed: exit 100', false],
  ])('the first of three failing with %s', async (_name, error, shown, clearsQueue) => {
    bridge.handlers.install_tool = ({ toolName }) => {
      if (toolName === 'magick') throw error;
      return null;
    };
    state().installMany(['magick', 'pandoc', 'gs']);
    await settle();
    expect(state().installErrors.magick).toBe(shown);
    expect(state().installErrors.pandoc).toBeUndefined();
    expect(state().queued).toEqual({});
    expect(bridge.callsOf('install_tool').map((c) => c.args.toolName)).toEqual(clearsQueue ? ['magick'] : ['magick', 'pandoc', 'gs']);
    if (shown) expect(t.isGuidanceMessage(shown)).toBe(clearsQueue);
  });

  it('a retry clears the last error; an unknown package manager is asked again after a success', async () => {
    bridge.handlers.get_package_manager = () => {
      throw 'no manager';
    };
    let fail = true;
    bridge.handlers.install_tool = () => {
      if (fail) throw 'boom';
      return null;
    };
    state().init();
    state().install('gs');
    await settle();
    expect(state().installErrors.gs).toBe('boom');
    expect(state().packageManager).toEqual({ kind: null, displayName: null, installUrl: null });
    bridge.handlers.get_package_manager = () => ({ kind: 'apt', displayName: 'APT', installUrl: null });
    fail = false;
    state().install('gs');
    await settle();
    expect(state().installErrors.gs).toBeUndefined();
    expect(state().packageManager?.displayName).toBe('APT');
  });

  it('keeps the last "install-progress" payload per tool', async () => {
    state().init();
    await settle();
    bridge.emit('install-progress', { tool: 'soffice', stage: 'installing', progress: 40, message: 'Downloading' });
    bridge.emit('install-progress', { tool: 'soffice', stage: 'installing', progress: -1, message: 'Unpacking' });
    bridge.emit('install-progress', { tool: 'gs', stage: 'complete', progress: 100, message: 'Done' });
    expect(state().progress.soffice.message).toBe('Unpacking');
    expect(state().progress.gs.progress).toBe(100);
  });
});

describe('tool checks, updates and removals', () => {
  it('caches the list for five minutes unless forced, and reports a failed check', async () => {
    bridge.handlers.check_all_tools = () => [record('pandoc', true)];
    await state().loadTools();
    await state().loadTools();
    expect(bridge.callsOf('check_all_tools')).toHaveLength(1);
    bridge.handlers.check_all_tools = () => {
      throw '';
    };
    expect(await state().loadTools(true)).toEqual([]);
    expect(state().error).toBe('Failed to check tool status');
    expect(state().loading).toBe(false);
  });

  it('runs one update check at a time and skips a recent one unless forced', async () => {
    const d = deferred<unknown>();
    bridge.handlers.check_tool_updates = () => d.promise;
    const first = state().loadUpdates();
    await state().loadUpdates(true);
    d.resolve([{ name: 'pandoc', installedVersion: '3.1', latestVersion: '3.6', managed: true }]);
    await first;
    expect(state().updates.pandoc.latestVersion).toBe('3.6');
    await state().loadUpdates();
    expect(bridge.callsOf('check_tool_updates')).toHaveLength(1);
    bridge.handlers.check_tool_updates = () => {
      throw 'offline';
    };
    await state().loadUpdates(true);
    expect(state().updates.pandoc).toBeDefined();
    expect(state().checkingUpdates).toBe(false);
  });

  it.each([
    ['update', 'update_tool', 'updateErrors', 'updating', 'Update failed'],
    ['uninstall', 'uninstall_tool', 'uninstallErrors', 'uninstalling', 'Uninstall failed'],
  ] as const)('a failing %s keeps its text, or a default, and clears its mark', async (op, cmd, errors, mark, fallback) => {
    bridge.handlers[cmd] = () => {
      throw 'disk full';
    };
    await state()[op]('gs');
    expect(state()[errors].gs).toBe('disk full');
    expect(state()[mark]).toEqual({});
    bridge.handlers[cmd] = () => {
      throw '';
    };
    await state()[op]('gs');
    expect(state()[errors].gs).toBe(fallback);
    bridge.handlers[cmd] = () => null;
    await state()[op]('gs');
    expect(state()[errors].gs).toBeUndefined();
    expect(bridge.callsOf(cmd).map((c) => c.args)).toEqual(Array(3).fill({ toolName: 'gs' }));
  });
});

describe('tool display rules', () => {
  it.each([
    ['ImageMagick 7.1.1-47 Q16-HDRI', 'v7.1.1-47'],
    ['pandoc 3.1.3', 'v3.1.3'],
    ['Ghostscript 10.00.0 (2022)', 'v10.00.0'],
    ['build 42', 'build 42'],
  ])('version %s shows as %s', (text, shown) => expect(t.versionLabel(text)).toBe(shown));

  it.each([
    [0, 'just now'],
    [59_000, 'just now'],
    [5 * 60_000, '5m ago'],
    [3 * 3600_000 + 59 * 60_000, '3h ago'],
    [50 * 3600_000, '2d ago'],
  ])('an update check %d ms old reads %s', (age, text) => expect(t.ageText(1_000_000_000 - age, 1_000_000_000)).toBe(text));

  it('lists the installable tools in order and offers "Install All" only for two or more', () => {
    expect(t.INSTALLABLE_TOOLS).toEqual(['magick', 'pandoc', 'soffice', 'gs', 'ebook-convert']);
    const tools = [record('magick', true), record('pandoc', false), record('soffice', false), record('gs', false, { canInstall: false })];
    expect(t.installAllCandidates({ tools, installing: {}, queued: {} })).toEqual(['pandoc', 'soffice']);
    expect(t.installAllCandidates({ tools, installing: { pandoc: true }, queued: {} })).toEqual(['soffice']);
  });

  it('names the first running install, or "tools" while only queued ones wait', () => {
    expect(t.installIndicatorLabel({ soffice: true }, { gs: true })).toBe('Installing Office documents (+1)');
    expect(t.installIndicatorLabel({}, { gs: true })).toBe('Installing tools');
    expect(t.installIndicatorLabel({ magick: true }, {})).toBe('Installing Advanced images');
  });
});

describe('settings screen rules', () => {
  let l: typeof import('../../settings/logic');
  beforeEach(async () => {
    l = await import('../../settings/logic');
  });

  it.each([
    ['the enable call fails', true, 'enable', [true, false]],
    ['the tray call fails', false, 'tray', [false, true]],
    ['nothing fails', true, null, [true]],
  ] as const)('launch at login when %s', async (_name, on, failing, writes) => {
    const written: boolean[] = [];
    const fail = (which: string) => async () => {
      if (failing === which) throw new Error(which);
    };
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    await l.setLaunchAtLogin(on, {
      update: async (_k, v) => void written.push(v as boolean),
      enable: fail('enable'),
      disable: fail('disable'),
      tray: fail('tray'),
    });
    expect(written).toEqual(writes);
    expect(err.mock.calls.length > 0).toBe(failing !== null);
    err.mockRestore();
  });

  it('adding a folder already watched changes nothing', () => {
    expect(l.watchFolderAdded(['/a', '/b'], '/b')).toBeNull();
    expect(l.watchFolderAdded(['/a'], '/b')).toEqual(['/a', '/b']);
    expect(l.watchFolderRemoved(['/a', '/b'], '/a')).toEqual(['/b']);
  });

  it('maps the cache answer and the navigation state', () => {
    expect([l.cacheMessage(3), l.cacheMessage(0), l.cacheMessage(new Error('x'))]).toEqual([
      'Cache cleared.',
      'Nothing to clear.',
      'Could not clear cache. Try again after conversions finish.',
    ]);
    expect([l.sectionFromState({ section: 'tools' }), l.sectionFromState({ section: 'nope' }), l.sectionFromState(null)]).toEqual(['tools', 'general', 'general']);
    expect([l.normaliseTheme('dark'), l.normaliseTheme('sepia'), l.normaliseTheme(null)]).toEqual(['dark', 'system', 'system']);
  });
});

describe('screenshot shortcut recorder', () => {
  let a: typeof import('../../settings/accelerators');
  let s: typeof import('../../common/settings');
  beforeEach(async () => {
    a = await import('../../settings/accelerators');
    s = await import('../../common/settings');
  });

  const key = (code: string, held = '') => ({
    code,
    ctrlKey: held.includes('c'),
    altKey: held.includes('a'),
    shiftKey: held.includes('s'),
    metaKey: held.includes('m'),
  });

  it.each([
    ['Shift+Super+5', key('Digit5', 'sm'), 'Shift+Command+Digit5', ['Shift', 'Super', '5']],
    ['every modifier in the fixed order', key('KeyA', 'masc'), 'Control+Alt+Shift+Command+KeyA', ['Ctrl', 'Alt', 'Shift', 'Super', 'A']],
    ['Shift+A alone', key('KeyA', 's'), null, null],
    ['a plain letter', key('KeyA'), null, null],
    ['F5 alone', key('F5'), 'F5', ['F5']],
    ['F12 with Shift', key('F12', 's'), 'Shift+F12', ['Shift', 'F12']],
    ['Print Screen alone', key('PrintScreen'), 'PrintScreen', ['Print']],
    ['a modifier key itself', key('ControlLeft', 'c'), null, null],
    ['the Super key itself', key('MetaLeft', 'm'), null, null],
    ['an OS key', key('OSLeft', 'c'), null, null],
    ['no code', key('', 'c'), null, null],
    ['Ctrl+Alt+arrow', key('ArrowLeft', 'ca'), 'Control+Alt+ArrowLeft', ['Ctrl', 'Alt', '←']],
    ['Ctrl+comma', key('Comma', 'c'), 'Control+Comma', ['Ctrl', ',']],
    ['Alt+Space', key('Space', 'a'), 'Alt+Space', ['Alt', 'Space']],
  ])('%s', (_name, press, accelerator, caps) => {
    expect(a.acceleratorFor(press)).toBe(accelerator);
    if (accelerator) expect(a.acceleratorCaps(accelerator)).toEqual(caps);
  });

  it.each([
    ['Escape stops', key('Escape', 'c'), { kind: 'stop' }],
    ['Backspace clears', key('Backspace'), { kind: 'store', value: '' }],
    ['Delete clears', key('Delete', 's'), { kind: 'store', value: '' }],
    ['Super+Backspace is recorded', key('Backspace', 'm'), { kind: 'store', value: 'Command+Backspace' }],
    ['Ctrl+Delete is recorded', key('Delete', 'c'), { kind: 'store', value: 'Control+Delete' }],
    ['Shift+A keeps listening', key('KeyA', 's'), { kind: 'keep' }],
  ])('while recording: %s', (_name, press, step) => {
    expect(a.recorderStep(press)).toEqual(step);
  });

  it('a value taken by another mode clears that mode; clearing clears only its own', () => {
    const current = { area: 'Shift+Command+Digit5', window: '', screen: 'F5' };
    expect(a.withShortcut(current, 'window', 'Shift+Command+Digit5')).toEqual({ area: '', window: 'Shift+Command+Digit5', screen: 'F5' });
    expect(a.withShortcut(current, 'screen', '')).toEqual({ area: 'Shift+Command+Digit5', window: '', screen: '' });
  });

  it('storing writes before it applies; only the latest apply answer becomes the failed list', async () => {
    const bridge = installFakeBridge({ 'settings.json': {} });
    const order: string[] = [];
    const writeDone = deferred<null>();
    const applies: Array<ReturnType<typeof deferred<string[]>>> = [];
    const set = bridge.handlers['plugin:store|set'];
    bridge.handlers['plugin:store|set'] = async (args, h) => {
      order.push(`write ${args.key}`);
      await writeDone.promise;
      return set(args, h);
    };
    bridge.handlers.screenshot_shortcuts_apply = () => {
      order.push('apply');
      const d = deferred<string[]>();
      applies.push(d);
      return d.promise;
    };
    const failed: string[][] = [];
    const calls = a.captureShortcuts((modes) => failed.push(modes));
    s.useSettings.getState().setState({ screenshotShortcuts: { area: 'F5', window: '', screen: '' } });

    // A key typed while recording stores the value and stops recording at once.
    const stored = calls.store('window', 'F5');
    calls.stopped();
    await flush();
    expect(s.useSettings.getState().screenshotShortcuts).toEqual({ area: '', window: 'F5', screen: '' });
    // The end of recording applies at once; the stored value applies only after its write.
    expect(order.sort()).toEqual(['apply', 'write screenshotShortcuts']);
    writeDone.resolve(null);
    await stored;
    expect(order).toHaveLength(3);
    expect(order.at(-1)).toBe('apply');
    // The early answer arrives last and is dropped.
    applies[1].resolve(['window']);
    await flush();
    applies[0].resolve([]);
    await flush();
    expect(failed).toEqual([['window']]);
    expect(bridge.stores.get('settings.json')!.get('screenshotShortcuts')).toEqual({ area: '', window: 'F5', screen: '' });
  });
});
