import { beforeEach, describe, expect, it } from 'vitest';
import type { ConvertRequest } from '../../bindings';
import { askEstimates, estimatesOf, ESTIMATES_AT_ONCE, forgetEstimates } from '../../editor/sizeEstimate';
import { deferred, flush, installFakeBridge, type FakeBridge } from './fakeBridge';

const photo = (i: number, quality = 85): ConvertRequest => ({ inputPath: `/home/u/Pictures/photo ${i}.jpg`, outputFormat: 'png', quality });
const batch = (quality = 85) => Array.from({ length: 16 }, (_, i) => photo(i, quality));

// The back end's trials, answered when the test says; `most` is the most that ran at once.
let bridge: FakeBridge;
let trials: { request: ConvertRequest; answer: ReturnType<typeof deferred<number | null>>; done: boolean }[];
let running = 0;
let most = 0;
beforeEach(() => {
  forgetEstimates();
  bridge = installFakeBridge();
  trials = [];
  running = most = 0;
  bridge.handlers.estimate_output_size = ({ request }: { request: ConvertRequest }) => {
    most = Math.max(most, ++running);
    const trial = { request, answer: deferred<number | null>(), done: false };
    trials.push(trial);
    return trial.answer.promise.finally(() => running--);
  };
  // A stopped trial answers as the back end does.
  bridge.handlers.cancel_estimate = ({ filePath }: { filePath: string }) => {
    for (const t of trials.filter((t) => !t.done && t.request.inputPath === filePath)) {
      t.done = true;
      t.answer.reject('cancelled');
    }
    return true;
  };
});

/** Answers every trial asked so far (each request's quality × its number, so sums tell them apart). */
async function answerAll(): Promise<void> {
  for (let round = 0; round < 50; round++) {
    await flush();
    const now = trials.filter((t) => !t.done);
    if (now.length === 0) return;
    for (const t of now) {
      t.done = true;
      t.answer.resolve(1000 * (t.request.quality ?? 0) + Number(/(\d+)\.jpg$/.exec(t.request.inputPath)![1]));
    }
  }
}
const sum = (quality: number) => batch(quality).reduce((n, _, i) => n + 1000 * quality + i, 0);

describe('size estimates', () => {
  it('asks for a batch of 16 photos side by side, as many at once as the machine has cores for, each once', async () => {
    expect(ESTIMATES_AT_ONCE).toBeGreaterThan(1);
    const requests = batch();
    const release = askEstimates(requests, 0);
    await flush();
    expect(running).toBe(Math.min(16, ESTIMATES_AT_ONCE));
    expect(estimatesOf(requests).pending).toBe(true);
    await answerAll();
    expect(most).toBe(Math.min(16, ESTIMATES_AT_ONCE));
    expect(new Set(bridge.callsOf('estimate_output_size').map((c) => c.args.request.inputPath)).size).toBe(16);
    expect(bridge.callsOf('estimate_output_size')).toHaveLength(16);
    expect(estimatesOf(requests)).toMatchObject({ pending: false, bytes: sum(85) });
    release();
    // Told once: asked again, nothing is sent.
    askEstimates(requests, 0)();
    await flush();
    expect(bridge.callsOf('estimate_output_size')).toHaveLength(16);
  });

  it('stops the trials of an option left behind, sends none of the rest, and works out the new one', async () => {
    const release = askEstimates(batch(85), 0);
    await flush();
    const first = trials.map((t) => t.request.inputPath);
    // The slider moved: the view lets the old requests go and asks for the new ones in the same turn.
    release();
    const again = askEstimates(batch(60), 0);
    await answerAll();
    expect(bridge.callsOf('cancel_estimate').map((c) => c.args.filePath).sort()).toEqual([...first].sort());
    const asked = bridge.callsOf('estimate_output_size').map((c) => c.args.request.quality);
    expect(asked.filter((q) => q === 85)).toHaveLength(first.length);
    expect(asked.filter((q) => q === 60)).toHaveLength(16);
    // A file never has two trials at once, so a stop by its name ends only the stale one.
    expect(most).toBeLessThanOrEqual(ESTIMATES_AT_ONCE);
    expect(estimatesOf(batch(60))).toMatchObject({ pending: false, bytes: sum(60) });
    // What was stopped is not taken for "cannot tell".
    expect(estimatesOf(batch(85)).pending).toBe(true);
    again();
  });

  it('asks again for an option moved back to while its trial was being stopped', async () => {
    const one = [photo(1, 85)];
    let release = askEstimates(one, 0);
    await flush();
    release();
    release = askEstimates([photo(1, 70)], 0);
    await flush();
    release();
    release = askEstimates(one, 0);
    await answerAll();
    expect(estimatesOf(one)).toMatchObject({ pending: false, bytes: 85_001 });
    expect(bridge.callsOf('estimate_output_size').filter((c) => c.args.request.quality === 85)).toHaveLength(2);
    release();
  });

  it('keeps what the back end cannot tell, and asks only for the requests given', async () => {
    bridge.handlers.estimate_output_size = ({ request }: { request: ConvertRequest }) => {
      if (request.inputPath.includes('broken')) throw 'conversion failed: not a picture';
      return request.inputPath.includes('pdf') ? null : 5000;
    };
    const requests = [photo(1), null, { inputPath: '/home/u/broken.jpg', outputFormat: 'png' }, { inputPath: '/home/u/manual.pdf', outputFormat: 'png' }];
    const release = askEstimates(requests, 0);
    await answerAll();
    expect(estimatesOf(requests)).toEqual({ bytes: null, pending: false, each: [5000, undefined, null, null] });
    expect(bridge.callsOf('estimate_output_size')).toHaveLength(3);
    release();
  });
});
