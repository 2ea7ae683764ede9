// The page's error-reporting client with a transport that keeps what it would send.
import { beforeAll, describe, expect, it } from 'vitest';
import * as Sentry from '@sentry/react';
import { installFakeBridge, type FakeBridge } from './fakeBridge';

let bridge: FakeBridge;
let crash: typeof import('../../updates/crash');
const sent: Array<{ type: string; item: any }> = [];

beforeAll(async () => {
  bridge = installFakeBridge();
  bridge.handlers.set_crash_reporting = () => null;
  crash = await import('../../updates/crash');
  crash.startCrashReporting({
    dsn: 'https://public@o1.ingest.sentry.io/1',
    transport: () => ({
      send: async (envelope: any) => {
        for (const [header, item] of envelope[1]) sent.push({ type: header.type, item });
        return { statusCode: 200 };
      },
      flush: async () => true,
    }),
  });
});

const flushed = async () => {
  await Sentry.flush(1000);
  return sent.splice(0);
};

describe('crash reports', () => {
  it('an error is sent only while crash reports are allowed, with the component stack', async () => {
    crash.reportScreenError(new Error('render broke'), '\n    at Home');
    expect((await flushed()).filter((e) => e.type === 'event')).toEqual([]);

    crash.setCrashReporting(true);
    expect(bridge.callsOf('set_crash_reporting').at(-1)!.args).toEqual({ enabled: true });
    crash.reportScreenError(new Error('render broke'), '\n    at Home');
    const events = (await flushed()).filter((e) => e.type === 'event');
    expect(events).toHaveLength(1);
    expect(events[0].item.exception.values[0].value).toBe('render broke');
    expect(events[0].item.extra).toEqual({ componentStack: '\n    at Home' });
    expect(events[0].item.environment).toBe('production');
    expect(events[0].item.user).toBeUndefined();

    crash.setCrashReporting(false);
    Sentry.captureException(new Error('later'));
    expect((await flushed()).filter((e) => e.type === 'event')).toEqual([]);
  });

  it('feedback goes out whether or not crash reports are allowed', async () => {
    crash.setCrashReporting(false);
    Sentry.captureFeedback({ message: 'The PDF came out blank' });
    const items = await flushed();
    expect(items.map((e) => e.type)).toContain('feedback');
    expect(items.find((e) => e.type === 'feedback')!.item.contexts.feedback.message).toBe('The PDF came out blank');
  });

  it('no session tracking runs', () => {
    expect(Sentry.getClient()!.getIntegrationByName('BrowserSession')).toBeUndefined();
    expect(Sentry.getClient()!.getIntegrationByName('Feedback')).toBeDefined();
  });
});
