import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, installFakeBridge, type FakeBridge } from './fakeBridge';
import {
  attributionFrom,
  folderName,
  renameFrame,
  renameStatus,
  replayTutorial,
  toRename,
  WHEEL_START,
  wheelShown,
} from '../../onboarding/logic';
import { normaliseSetup } from '../../settings/fileManagerSetup';

let bridge: FakeBridge;

async function freshState(file: Record<string, unknown> = {}) {
  vi.resetModules();
  bridge = installFakeBridge({ 'settings.json': file });
  const { useOnboarding } = await import('../../common/onboarding');
  return useOnboarding;
}

const stored = () => Object.fromEntries(bridge.stores.get('settings.json')!);

describe('step 1 answer', () => {
  it.each([
    ['no choice', null, '', null],
    ['a plain source drops any typed detail', 'reddit', 'ignored', { source: 'reddit' }],
    ['other keeps the trimmed detail', 'other', '  a podcast ', { source: 'other', detail: 'a podcast' }],
    ['other with spaces only has no detail', 'other', '   ', { source: 'other' }],
    ['other is cut at 80 characters', 'other', 'x'.repeat(90), { source: 'other', detail: 'x'.repeat(80) }],
  ])('%s', (_n, source, detail, expected) => {
    expect(attributionFrom(source, detail)).toEqual(expected);
  });

  it.each([
    ['Continue with "other" and spaces', attributionFrom('other', '  '), 'other', null],
    ['Continue with a detail', attributionFrom('other', 'newsletter'), 'other', 'newsletter'],
    ['Skip', null, null, null],
  ])('%s writes the answer, then both step 1 marks', async (_n, answer, source, detail) => {
    const onboarding = await freshState({ attributionSource: 'stale', attributionDetail: 'stale' });
    await onboarding.getState().completeWelcome(answer);
    await flush();
    expect(stored()).toMatchObject({ attributionSource: source, attributionDetail: detail, welcomeComplete: true, sourceComplete: true });
    const keys = bridge.callsOf('plugin:store|set').map((c) => c.args.key);
    expect(keys.slice(0, 2)).toEqual(['attributionSource', 'attributionDetail']);
    expect(onboarding.getState()).toMatchObject({ welcomeComplete: true, sourceComplete: true });
  });
});

describe('step marks when the store fails', () => {
  beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  it('every step still moves on in memory, and replay is undone in memory too', async () => {
    const onboarding = await freshState();
    bridge.handlers['plugin:store|set'] = () => {
      throw new Error('disk full');
    };
    await expect(onboarding.getState().completeWelcome({ source: 'x' })).resolves.toBeUndefined();
    expect(onboarding.getState().welcomeComplete).toBe(true);
    const finishing = onboarding.getState().completeWheelIntro();
    // Set before any write returns, so navigating home right after finishing is not sent back.
    expect(onboarding.getState().wheelIntroComplete).toBe(true);
    await expect(finishing).resolves.toBeUndefined();
    const replaying = onboarding.getState().replay();
    expect(onboarding.getState().wheelIntroComplete).toBe(false);
    await replaying;
  });

  it('replaying and leaving before the end counts step 2 as done at the next start', async () => {
    const onboarding = await freshState({ welcomeComplete: true, sourceComplete: true, wheelIntroComplete: true });
    await onboarding.getState().replay();
    expect(stored().wheelIntroComplete).toBe(false);
    const next = await freshState(stored());
    await next.getState().init();
    expect(next.getState().wheelIntroComplete).toBe(true);
  });
});

describe('step 2 flow', () => {
  it('only the first wheel opening chimes, and it moves "try" to "found"', () => {
    const first = wheelShown(WHEEL_START);
    expect(first).toEqual({ flow: { phase: 'found', armed: false }, chime: true });
    expect(wheelShown(first.flow)).toEqual({ flow: first.flow, chime: false });
    // Replay arms the chime again.
    expect(wheelShown(replayTutorial()).chime).toBe(true);
  });

  it('in "rename" a first opening chimes but keeps the phase', () => {
    const { flow, chime } = wheelShown(toRename(WHEEL_START));
    expect(chime).toBe(true);
    expect(flow.phase).toBe('rename');
  });

  it.each([
    ['/home/u/Photos', 'Photos'],
    ['/home/u/Inbox/', 'Inbox'],
    ['/', '/'],
    ['Desk', 'Desk'],
  ])('folder %s shows as %s', (path, name) => {
    expect(folderName(path)).toBe(name);
  });

  it.each([
    [null, 'idle', 'todo'],
    [{ showAllExtensions: true, extensionWarning: false }, 'idle', 'ready'],
    [{ showAllExtensions: true, extensionWarning: false }, 'failed', 'ready'],
    [{ showAllExtensions: true, extensionWarning: true }, 'failed', 'failed'],
    [{ showAllExtensions: false, extensionWarning: false }, 'busy', 'todo'],
  ] as const)('set-up %j with apply %s reads %s', (setup, apply, status) => {
    expect(renameStatus(setup, apply)).toBe(status);
  });

  it('a missing or malformed set-up answer reads as not set up', () => {
    for (const v of [null, 'yes', { showAllExtensions: 'true' }]) {
      expect(normaliseSetup(v)).toMatchObject({ showAllExtensions: false, extensionWarning: true });
    }
  });

  it.each([
    [0, false, '.heic', 0],
    [21, true, '.hei', 0],
    [29, true, '', 0],
    [34, true, '.', 0],
    [42, true, '.jpg', 0],
    [45, false, '.jpg', 0],
    [52, false, '.heic', 0.5],
    [60, false, '.heic', 1],
  ])('the rename picture at %d %%', (p, editing, suffix, rowOpen) => {
    expect(renameFrame(p)).toEqual({ editing, suffix, rowOpen });
  });
});

describe('file manager set-up watcher', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  async function watcher() {
    vi.resetModules();
    bridge = installFakeBridge();
    const { watchSetup, POLL_MS } = await import('../../settings/fileManagerSetup');
    const views: unknown[] = [];
    return { w: watchSetup((v) => views.push(v)), views, POLL_MS };
  }

  it('polls every 2 s until ready, then stops; a failed fetch reads as not set up', async () => {
    const { w, POLL_MS } = await watcher();
    let answer: unknown = new Error('no');
    bridge.handlers.finder_rename_setup = () => {
      if (answer instanceof Error) throw answer;
      return answer;
    };
    await w.refresh();
    expect(w.view().setup).toMatchObject({ showAllExtensions: false, extensionWarning: true });
    answer = { showAllExtensions: true, extensionWarning: false };
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(bridge.callsOf('finder_rename_setup')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(POLL_MS * 3);
    expect(bridge.callsOf('finder_rename_setup')).toHaveLength(2);
    w.stop();
  });

  it('apply is busy while it runs, replaces the record, and a failure is kept as "failed"', async () => {
    const { w, views } = await watcher();
    bridge.handlers.finder_rename_setup = () => ({ showAllExtensions: false, extensionWarning: true });
    bridge.handlers.finder_apply_rename_setup = () => {
      throw new Error('osascript');
    };
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await w.refresh();
    await w.apply();
    expect(views.map((v: any) => v.apply)).toEqual(['idle', 'busy', 'failed']);
    bridge.handlers.finder_apply_rename_setup = () => ({ showAllExtensions: true, extensionWarning: false });
    await w.apply();
    expect(w.view()).toMatchObject({ apply: 'idle', setup: { showAllExtensions: true, extensionWarning: false } });
    w.stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(bridge.callsOf('finder_rename_setup')).toHaveLength(1);
    vi.restoreAllMocks();
  });
});
