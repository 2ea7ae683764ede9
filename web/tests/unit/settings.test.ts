import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from './fakeBridge';

let bridge: FakeBridge;
let s: typeof import('../../common/settings');

async function withFile(values: Record<string, unknown>) {
  vi.resetModules();
  bridge = installFakeBridge({ 'settings.json': values });
  s = await import('../../common/settings');
}

describe('settings', () => {
  beforeEach(() => withFile({}));

  it('an empty file loads every default, and the load sends the defaults table', async () => {
    const all = await s.loadAll();
    expect(all).toEqual(s.SETTINGS_DEFAULTS);
    expect(all.maxParallelConversions).toBe(5);
    expect(all.quickDropEnabled).toBe(true);
    expect(all.screenshotShortcuts).toEqual({ area: '', window: '', screen: '' });
    expect('backgroundNoticeShown' in all).toBe(false);
    const load = bridge.callsOf('plugin:store|load')[0].args;
    expect(load).toMatchObject({ path: 'settings.json', options: { autoSave: true } });
    expect(load.options.defaults.defaultOcrLang).toBe('eng');
  });

  it.each([
    ['legacy args fill an empty value', { defaultCustomArgs: '-an' }, '-an'],
    ['a stored value wins over the legacy key', { defaultCustomArgs: '-an', defaultFfmpegCustomArgs: '-y' }, '-y'],
    ['a null legacy key is ignored', { defaultCustomArgs: null }, ''],
  ])('migration: %s', async (_name, file, expected) => {
    await withFile(file);
    expect((await s.loadAll()).defaultFfmpegCustomArgs).toBe(expected);
    expect(bridge.callsOf('plugin:store|set')).toHaveLength(0);
    expect(bridge.stores.get('settings.json')!.has('defaultFfmpegCustomArgs')).toBe('defaultFfmpegCustomArgs' in file);
  });

  it('null reads as the default; reviewAsk normalises bad members and non-objects', async () => {
    await withFile({ theme: null, reviewAsk: { successes: 'x', asks: 2, done: 'yes', lastAskAt: 5 } });
    const all = await s.loadAll();
    expect(all.theme).toBe('system');
    expect(all.reviewAsk).toEqual({ successes: 0, firstSuccessAt: null, lastAskAt: 5, asks: 2, dismissals: 0, done: false });
    expect(s.normaliseReviewAsk('text')).toEqual(s.SETTINGS_DEFAULTS.reviewAsk);
    expect(await s.get('theme')).toBe('system');
  });

  it.each([
    ['a text for the watched folders', { renameWatchFolders: 'Watched' }, 'renameWatchFolders', []],
    ['a list for the shortcuts', { screenshotShortcuts: [1, 2] }, 'screenshotShortcuts', { area: '', window: '', screen: '' }],
    ['a text for a switch', { renameWatchTrashOriginal: 'yes' }, 'renameWatchTrashOriginal', false],
    ['a text for a number', { defaultImageQuality: '80,5' }, 'defaultImageQuality', 80],
    ['a number for a text', { theme: 5 }, 'theme', 'system'],
    ['a folder kept where the default is none', { defaultOutputDir: '/home/u/Out' }, 'defaultOutputDir', '/home/u/Out'],
    ['a list of folders kept', { renameWatchFolders: ['/home/u/A'] }, 'renameWatchFolders', ['/home/u/A']],
  ] as const)('a stored value of the wrong kind reads as the default: %s', async (_name, file, key, expected) => {
    await withFile(file);
    expect((await s.loadAll())[key]).toEqual(expected);
    expect(await s.get(key)).toEqual(expected);
  });

  it('get and set go through one store handle', async () => {
    await s.set('autoOverwrite', true);
    expect(await s.get('autoOverwrite')).toBe(true);
    expect(bridge.callsOf('plugin:store|load')).toHaveLength(1);
  });

  it.each([
    [0, 3, 1],
    [-4, 3, 1],
    [50, 3, 3],
    [5, 10, 5],
  ])('parallel limit %i with %i files runs %i', (setting, files, expected) => {
    expect(s.parallelLimit(setting, files)).toBe(expected);
  });

  it('state: update is optimistic and keeps the value when the write fails', async () => {
    const state = s.useSettings;
    await state.getState().load();
    expect(state.getState().loaded).toBe(true);
    bridge.handlers['plugin:store|set'] = () => {
      throw 'disk full';
    };
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const pending = state.getState().update('theme', 'dark');
    expect(state.getState().theme).toBe('dark');
    await pending;
    expect(state.getState().theme).toBe('dark');
    expect(log).toHaveBeenCalledWith('Failed to save setting "theme":', 'disk full');
    log.mockRestore();
  });

  it('state: a failed store load leaves the defaults with loaded false', async () => {
    bridge.handlers['plugin:store|load'] = () => {
      throw 'unreadable';
    };
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await s.useSettings.getState().load();
    expect(s.useSettings.getState().loaded).toBe(false);
    expect(s.useSettings.getState().theme).toBe('system');
    log.mockRestore();
  });

  it('applyRenameWatch writes every member before rename_watch_apply, and logs its failure', async () => {
    const order: string[] = [];
    const set = bridge.handlers['plugin:store|set'];
    bridge.handlers['plugin:store|set'] = (args, h) => {
      order.push(`set ${args.key}`);
      return set(args, h);
    };
    bridge.handlers.rename_watch_apply = () => {
      order.push('apply');
      throw 'watch failed';
    };
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await s.useSettings.getState().applyRenameWatch({ renameWatchEnabled: true, renameWatchFolders: ['/home/u/Desktop'] });
    expect(order).toEqual(['set renameWatchEnabled', 'set renameWatchFolders', 'apply']);
    expect(s.useSettings.getState().renameWatchFolders).toEqual(['/home/u/Desktop']);
    expect(log).toHaveBeenCalledWith('Failed to apply the rename watcher:', 'watch failed');
    log.mockRestore();
  });

  it('metrics count conversions and bytes in "metrics.json", and read zeros on failure', async () => {
    await s.incrementMetrics(100);
    await s.incrementMetrics(-5);
    expect(await s.readMetrics()).toEqual({ count: 2, bytes: 100 });
    expect(bridge.callsOf('plugin:store|load').map((c) => c.args)).toContainEqual({
      path: 'metrics.json',
      options: { defaults: {}, autoSave: true },
    });
    bridge.handlers['plugin:store|get'] = () => {
      throw 'gone';
    };
    expect(await s.readMetrics()).toEqual({ count: 0, bytes: 0 });
  });

  it('metrics lose no increment when a batch finishes together, even with a slow store', async () => {
    const get = bridge.handlers['plugin:store|get'];
    // Reads answer after a random delay, so unserialised increments would interleave.
    bridge.handlers['plugin:store|get'] = (args, h) =>
      new Promise((resolve) => setTimeout(() => resolve(get(args, h)), Math.random() * 5));
    await Promise.all([10, 20, 30, 40, 50, 60, 70, 80].map((size) => s.incrementMetrics(size)));
    bridge.handlers['plugin:store|get'] = get;
    expect(await s.readMetrics()).toEqual({ count: 8, bytes: 360 });
    // A failed increment does not stop the ones queued after it.
    const set = bridge.handlers['plugin:store|set'];
    let fail = true;
    bridge.handlers['plugin:store|set'] = (args, h) => {
      if (!fail) return set(args, h);
      fail = false;
      throw 'disk full';
    };
    await Promise.all([s.incrementMetrics(1), s.incrementMetrics(5)]);
    expect((await s.readMetrics()).count).toBe(9);
  });
});

describe('onboarding load', () => {
  it.each([
    ['fresh', {}, {}, [false, false, false], []],
    ['setupComplete implies the rest', { welcomeComplete: true, setupComplete: true }, {}, [true, true, true], ['sourceComplete', 'wheelIntroComplete']],
    [
      'legacy page storage',
      {},
      { 'plexiwander-welcome-complete': 'true', 'plexiwander-setup-complete': 'true' },
      [true, true, true],
      ['welcomeComplete', 'setupComplete', 'sourceComplete', 'wheelIntroComplete'],
    ],
  ])('%s', async (_n, file, local: Record<string, string>, flags, written) => {
    await withFile(file);
    (globalThis as any).localStorage = { getItem: (k: string) => local[k] ?? null };
    const { useOnboarding } = await import('../../common/onboarding');
    await useOnboarding.getState().init();
    const st = useOnboarding.getState();
    expect([st.welcomeComplete, st.sourceComplete, st.wheelIntroComplete]).toEqual(flags);
    expect(st.loaded).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(bridge.callsOf('plugin:store|set').map((c) => c.args.key)).toEqual(written);
    delete (globalThis as any).localStorage;
  });
});
