import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, flush, installFakeBridge, type FakeBridge } from './fakeBridge';
import { compareVersions, downloadAmount, downloadPercent, featuredEntry, releaseSummary } from '../../updates/versions';
import { decideWhatsNew, type WhatsNewRecord } from '../../updates/whatsNew';
import { DAY_MS, listTransitions, mayAsk } from '../../updates/review';
import type { ReviewAsk } from '../../common/settings';

describe('versions and texts', () => {
  it.each([
    ['1.8.0', '1.10.0', -1],
    ['1.10.0', '1.9.9', 1],
    ['2.0.0', '2.0.0', 0],
    ['1.8', '1.8.0', 0],
    ['1.8.1', '1.8.0', 1],
  ])('compareVersions(%s, %s) = %i', (a, b, want) => {
    expect(compareVersions(a, b)).toBe(want);
  });

  it.each([
    ['Faster PDF merging\nand more', 'Faster PDF merging'],
    ['  Trimmed line  ', 'Trimmed line'],
    ['Plexiwander 1.9.0\nFixes', null],
    ['Plexiwander gets faster', 'Plexiwander gets faster'],
    ['', null],
    [null, null],
  ])('release summary of %j', (notes, want) => {
    expect(releaseSummary(notes)).toBe(want);
  });

  it('download amount and bar: known total caps at 100 %, unknown total shows 35 %', () => {
    const mb = 1024 * 1024;
    expect(downloadAmount(1.5 * mb, 10 * mb)).toBe('1.5 MB / 10.0 MB');
    expect(downloadAmount(3 * mb, null)).toBe('3.0 MB');
    expect(downloadPercent(5, 10)).toBe(50);
    expect(downloadPercent(12, 10)).toBe(100);
    expect(downloadPercent(12, null)).toBe(35);
  });

  it('featured changelog entry: newest featured one above current and up to the offer', () => {
    const entries = [
      { version: '1.9.0', featured: true, title: 'A' },
      { version: '1.10.0', featured: true, title: 'B' },
      { version: '1.11.0', featured: true, title: 'too new' },
      { version: '1.10.5', featured: false, title: 'not featured' },
      { version: '1.8.0', featured: true, title: 'already have it' },
    ];
    expect(featuredEntry(entries, '1.8.0', '1.10.5')?.title).toBe('B');
    expect(featuredEntry(entries, '1.10.0', '1.10.5')).toBeNull();
    expect(featuredEntry({ not: 'a list' }, '1.8.0', '2.0.0')).toBeNull();
  });
});

describe("what's new decision", () => {
  const rec: WhatsNewRecord = { version: '1.8.0', title: 't', bullets: [] };
  it.each([
    ['never seen, onboarding done', '', true, true, 'show'],
    ['never seen, new user', '', false, true, 'mark'],
    ['older seen version', '1.7.2', true, true, 'show'],
    ['same version seen', '1.8.0', true, true, 'none'],
    ['numerically newer seen', '1.10.0', true, true, 'none'],
    ['feature not available here', '1.7.0', true, false, 'mark'],
  ] as const)('%s', (_n, seen, done, available, want) => {
    expect(decideWhatsNew(rec, seen, done, available)).toBe(want);
  });
});

describe('review rules and counting', () => {
  const now = 1_000 * DAY_MS;
  const ready: ReviewAsk = { successes: 5, firstSuccessAt: now - 8 * DAY_MS, lastAskAt: null, asks: 0, dismissals: 0, done: false };
  it.each([
    ['all rules met', {}, false, true],
    ['a failure since load', {}, true, false],
    ['four successes', { successes: 4 }, false, false],
    ['first success six days ago', { firstSuccessAt: now - 6 * DAY_MS }, false, false],
    ['no first success', { firstSuccessAt: null }, false, false],
    ['asked 89 days ago', { lastAskAt: now - 89 * DAY_MS }, false, false],
    ['asked 90 days ago', { lastAskAt: now - 90 * DAY_MS }, false, true],
    ['two dismissals', { dismissals: 2 }, false, false],
    ['three asks', { asks: 3 }, false, false],
    ['already reviewed', { done: true }, false, false],
  ] as const)('%s', (_n, patch, failed, want) => {
    expect(mayAsk({ ...ready, ...patch }, now, failed)).toBe(want);
  });

  it('only files that change into completed or failed count', () => {
    const before = [
      { path: 'a', status: 'completed' },
      { path: 'b', status: 'converting' },
      { path: 'c', status: 'failed' },
    ];
    const after = [
      { path: 'a', status: 'completed' },
      { path: 'b', status: 'completed' },
      { path: 'c', status: 'failed' },
      { path: 'd', status: 'completed' },
    ];
    expect(listTransitions(before, after)).toEqual({ completed: 2, failed: false });
    expect(listTransitions(before, [{ path: 'b', status: 'failed' }])).toEqual({ completed: 0, failed: true });
  });
});

describe('review watch', () => {
  let conv: typeof import('../../converter/store');
  let settings: typeof import('../../common/settings');
  let review: typeof import('../../updates/review');
  const t0 = Date.UTC(2026, 0, 1);

  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
    vi.setSystemTime(t0);
    vi.resetModules();
    installFakeBridge({ 'settings.json': {} });
    conv = await import('../../converter/store');
    settings = await import('../../common/settings');
    review = await import('../../updates/review');
  });
  afterEach(() => vi.useRealTimers());

  const complete = (path: string) => {
    conv.useConversion.setState({ files: [{ path, status: 'converting' } as never] });
    conv.useConversion.setState({ files: [{ path, status: 'completed' } as never] });
  };
  const clearList = () => conv.useConversion.setState({ files: [] });

  it('five completions over eight days, then a cleared list, ask after 700 ms', async () => {
    const stop = review.startReviewWatch(conv.useConversion);
    for (let day = 0; day < 5; day++) {
      vi.setSystemTime(t0 + day * 2 * DAY_MS);
      complete(`/f${day}.png`);
      clearList();
    }
    expect(settings.useSettings.getState().reviewAsk).toMatchObject({ successes: 5, firstSuccessAt: t0 });
    vi.advanceTimersByTime(699);
    expect(review.useReviewPanel.getState().open).toBe(false);
    vi.advanceTimersByTime(1);
    expect(review.useReviewPanel.getState()).toMatchObject({ open: true, step: 'ask', automatic: true });
    expect(settings.useSettings.getState().reviewAsk).toMatchObject({ asks: 1, lastAskAt: t0 + 8 * DAY_MS + 700 });
    stop();
  });

  it('a failure since the page loaded prevents the ask', () => {
    settings.useSettings.setState({ reviewAsk: { successes: 9, firstSuccessAt: t0 - 30 * DAY_MS, lastAskAt: null, asks: 0, dismissals: 0, done: false } });
    const stop = review.startReviewWatch(conv.useConversion);
    conv.useConversion.setState({ files: [{ path: '/x', status: 'failed' } as never] });
    complete('/y');
    clearList();
    vi.advanceTimersByTime(1000);
    expect(review.useReviewPanel.getState().open).toBe(false);
    stop();
  });

  it('a list that fills again before the delay is not interrupted', () => {
    settings.useSettings.setState({ reviewAsk: { successes: 9, firstSuccessAt: t0 - 30 * DAY_MS, lastAskAt: null, asks: 0, dismissals: 0, done: false } });
    const stop = review.startReviewWatch(conv.useConversion);
    complete('/y');
    clearList();
    conv.useConversion.setState({ files: [{ path: '/z', status: 'pending' } as never] });
    vi.advanceTimersByTime(1000);
    expect(review.useReviewPanel.getState().open).toBe(false);
    stop();
  });

  it('requestReview opens a mounted panel, or remembers the request until it mounts', () => {
    expect(review.requestReview()).toBe(true);
    expect(review.useReviewPanel.getState()).toMatchObject({ open: false, pendingRequest: true });
    review.useReviewPanel.setState({ mounted: true });
    expect(review.requestReview()).toBe(false);
    expect(review.useReviewPanel.getState()).toMatchObject({ open: true, step: 'platform', automatic: false });
  });
});

describe('updater', () => {
  let bridge: FakeBridge;
  let up: typeof import('../../updates/updater');
  const state = () => up.useUpdater.getState();

  beforeEach(async () => {
    vi.resetModules();
    bridge = installFakeBridge();
    bridge.handlers['plugin:process|restart'] = () => null;
    up = await import('../../updates/updater');
  });

  const offer = (version: string | null) => {
    bridge.handlers.check_for_update = () => (version ? { version, currentVersion: '1.8.0', notes: 'Notes', pubDate: null } : null);
  };

  it('a failing check: silent stays hidden, visible shows the error', async () => {
    bridge.handlers.check_for_update = () => {
      throw 'feed unreachable';
    };
    await state().checkForUpdate(true);
    expect(state().status).toBe('idle');
    await state().checkForUpdate();
    expect(state()).toMatchObject({ status: 'error', error: 'feed unreachable' });
    state().clearResult();
    expect(state()).toMatchObject({ status: 'idle', error: null });
  });

  it('no update: visible check says up to date, silent stays idle', async () => {
    offer(null);
    await state().checkForUpdate(true);
    expect(state().status).toBe('idle');
    await state().checkForUpdate();
    expect(state().status).toBe('up-to-date');
  });

  it('a dismissed version stays hidden; a newer one shows again', async () => {
    offer('1.9.0');
    await state().checkForUpdate(true);
    expect(state()).toMatchObject({ status: 'available', nextVersion: '1.9.0', releaseNotes: 'Notes' });
    state().dismiss();
    await state().checkForUpdate(true);
    expect(state().status).toBe('idle');
    offer('1.9.1');
    await state().checkForUpdate(true);
    expect(state()).toMatchObject({ status: 'available', nextVersion: '1.9.1' });
  });

  it('install applies channel events in order, then relaunches', async () => {
    offer('1.9.0');
    await state().checkForUpdate();
    const done = deferred<null>();
    let channelId = 0;
    bridge.handlers.install_update = ({ onEvent }) => {
      channelId = Number(String(onEvent).split(':')[1]);
      return done.promise;
    };
    const installing = state().downloadAndInstall();
    await flush();
    expect(state()).toMatchObject({ status: 'downloading', downloadedBytes: 0, totalBytes: null });
    // Out of order on the wire; applied by index.
    bridge.channel(channelId, 1, { event: 'progress', data: { chunkLength: 400 } });
    expect(state().totalBytes).toBeNull();
    bridge.channel(channelId, 0, { event: 'started', data: { contentLength: 1000 } });
    bridge.channel(channelId, 2, { event: 'progress', data: { chunkLength: 600 } });
    expect(state()).toMatchObject({ totalBytes: 1000, downloadedBytes: 1000, status: 'downloading' });
    // A silent check while downloading must not take the banner away.
    offer(null);
    await state().checkForUpdate(true);
    expect(state().status).toBe('downloading');
    bridge.channel(channelId, 3, { event: 'finished' });
    expect(state().status).toBe('ready');
    expect(bridge.callsOf('plugin:process|restart')).toHaveLength(0);
    done.resolve(null);
    await installing;
    expect(bridge.callsOf('plugin:process|restart')).toHaveLength(1);
  });

  it('a failed install shows the error and does not relaunch', async () => {
    bridge.handlers.install_update = () => {
      throw 'no pending update to install';
    };
    await state().downloadAndInstall();
    expect(state()).toMatchObject({ status: 'error', error: 'no pending update to install' });
    expect(bridge.callsOf('plugin:process|restart')).toHaveLength(0);
  });
});

describe('error report', () => {
  let reports: typeof import('../../updates/reports');
  beforeEach(async () => {
    reports = await import('../../updates/reports');
  });
  afterEach(() => vi.unstubAllGlobals());

  const input = { from: 'heic', to: 'png', sizeBytes: 1_572_864, error: 'tool not found: magick', log: 'exit 127' };
  const tools = [
    { name: 'ffmpeg', available: true, version: '5.1.6', source: 'system', canInstall: false, canUninstall: false },
    { name: 'pandoc', available: true, version: null, source: 'system', canInstall: false, canUninstall: false },
    { name: 'calibre', available: false, version: null, source: 'none', canInstall: true, canUninstall: false },
  ];

  it('preview shows every line that is sent, with "…" until gathering ends', () => {
    const lines = reports.toolLines(tools);
    expect(lines).toBe('ffmpeg: 5.1.6 (system)\npandoc: yes (system)\ncalibre: missing');
    expect(reports.reportPreview(input, null).split('\n').slice(0, 2)).toEqual(['HEIC → PNG, 1.5 MB', 'Plexiwander …, Linux …']);
    expect(reports.reportPreview(input, { appVersion: '1.8.0', osVersion: '12', tools: lines })).toBe(
      'HEIC → PNG, 1.5 MB\nPlexiwander 1.8.0, Linux 12\n\ntool not found: magick\nexit 127\n\n' + lines,
    );
  });

  it('sends JSON to the site and reports a refused or failed request as not sent', async () => {
    const seen: { url: string; init: RequestInit }[] = [];
    const answers = [new Response('', { status: 200 }), new Response('', { status: 500 })];
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      seen.push({ url, init });
      const next = answers.shift();
      if (!next) throw new TypeError('offline');
      return next;
    });
    const g = { appVersion: '1.8.0', osVersion: '12', tools: '' };
    expect(await reports.sendErrorReport(input, g, 'x'.repeat(5000), ' me@example.org ')).toBe(true);
    expect(await reports.sendErrorReport(input, g, '', '')).toBe(false);
    expect(await reports.sendErrorReport(input, g, '', '')).toBe(false);
    expect(seen[0].url).toMatch(/^https:\/\/.+\/api\/error-report$/);
    expect(seen[0].init.headers).toEqual({ 'Content-Type': 'application/json' });
    const body = JSON.parse(String(seen[0].init.body));
    expect(body).toMatchObject({ from: 'heic', to: 'png', platform: 'linux', email: 'me@example.org', appVersion: '1.8.0' });
    expect(body.note).toHaveLength(4000);
  });
});

describe('the About section update row', () => {
  const base = { status: 'idle' as const, nextVersion: null, downloadedBytes: 0, totalBytes: null, error: null };
  // The screen module pulls in much of the page; loading it outside the cases keeps their time limit theirs.
  let updateRow: typeof import('../../settings/UpdatesSection').updateRow;
  beforeAll(async () => {
    ({ updateRow } = await import('../../settings/UpdatesSection'));
  }, 60_000);
  it.each([
    ['checking', { status: 'checking' }, 'Checking for updates...', 'Checking...', true, null],
    ['up to date', { status: 'up-to-date' }, 'Version 1.8.0 is the latest.', 'Check for Updates', false, 'check'],
    ['available', { status: 'available', nextVersion: '1.9.0' }, 'Version 1.9.0 is available.', 'Update to v1.9.0', false, 'install'],
    ['downloading, size known', { status: 'downloading', nextVersion: '1.9.0', downloadedBytes: 2_600, totalBytes: 10_000 }, 'Downloading version 1.9.0... 26%', 'Downloading...', true, null],
    ['downloading, size unknown', { status: 'downloading', nextVersion: '1.9.0', downloadedBytes: 2_600 }, 'Downloading version 1.9.0...', 'Downloading...', true, null],
    ['ready', { status: 'ready', nextVersion: '1.9.0' }, 'Update downloaded. Restart to finish.', 'Restart to Update', false, 'restart'],
    ['error with a text', { status: 'error', error: 'feed signature is invalid' }, 'feed signature is invalid', 'Check for Updates', false, 'check'],
    ['error without a text', { status: 'error' }, 'Update check failed. Try again.', 'Check for Updates', false, 'check'],
    ['idle', {}, 'Version 1.8.0 for Linux.', 'Check for Updates', false, 'check'],
    ['idle with a dismissed offer', { nextVersion: '1.9.0' }, 'Version 1.9.0 is available.', 'Update to v1.9.0', false, 'install'],
  ] as const)('%s', (_name, state, description, button, disabled, action) => {
    expect(updateRow({ ...base, ...state }, '1.8.0')).toEqual({ description, button, disabled, action });
  });

  it('an unknown version leaves it out', () => {
    expect(updateRow(base, null).description).toBe('');
    expect(updateRow({ ...base, status: 'up-to-date' }, null).description).toBe('This version is the latest.');
  });
});
