import { beforeAll, describe, expect, it } from 'vitest';
import type { FfmpegOptions } from '../../bindings';
import { useEditorWindow } from '../../editor/store';
import { installFakeBridge, type FakeBridge } from './fakeBridge';
import { applyAudioEditToOptions, trimRangeOf, type AudioEdit } from '../../editor/mediaEdit';
import { audioEditOf, fadeLimit, keepInRange, previewGain, rulerLabel, rulerSpacing, seekWithin, valuesOf } from '../../editor/audio/audioEdit';
import { compactLength, formatEditTime, parseEditTime } from '../../editor/editTimes';

describe('applyAudioEditToOptions', () => {
  // Each case starts from options that already carry a duration and a filter from elsewhere.
  const base = (): FfmpegOptions => ({ duration: '30', audioFilter: 'aresample=44100', audioBitrate: '192k' });
  it.each<[string, AudioEdit | undefined, FfmpegOptions]>([
    ['trim only', { trimStart: 1, trimEnd: 2.5 }, { startTime: '1.000', endTime: '2.500', audioFilter: 'aresample=44100', audioBitrate: '192k' }],
    ['a start alone keeps the duration', { trimStart: 0.25 }, { ...base(), startTime: '0.250' }],
    ['fade-out from the start of the kept range', { trimStart: 10, trimEnd: 70, fadeOutSec: 3 }, { startTime: '10.000', endTime: '70.000', audioFilter: 'afade=t=out:st=57.000:d=3.000', audioBitrate: '192k' }],
    ['fade-out against the stored duration', { fadeOutSec: 2, durationSec: 20 }, { ...base(), audioFilter: 'afade=t=out:st=18.000:d=2.000' }],
    ['fade-out with no end and no duration', { fadeOutSec: 2 }, base()],
    ['fade-out longer than the kept range starts at 0', { trimEnd: 1, fadeOutSec: 3 }, { endTime: '1.000', audioFilter: 'afade=t=out:st=0.000:d=3.000', audioBitrate: '192k' }],
    ['volume at the bottom', { volumeDb: -24 }, { ...base(), audioFilter: 'volume=-24.00dB' }],
    ['volume at the top', { volumeDb: 12 }, { ...base(), audioFilter: 'volume=12.00dB' }],
    ['a volume within 0.001 dB of none', { volumeDb: 0.0005 }, base()],
    ['volume, then fade-in, then fade-out', { volumeDb: -3.5, fadeInSec: 0.5, fadeOutSec: 1, trimStart: 1, trimEnd: 4 }, { startTime: '1.000', endTime: '4.000', audioFilter: 'volume=-3.50dB,afade=t=in:st=0:d=0.500,afade=t=out:st=2.000:d=1.000', audioBitrate: '192k' }],
    ['the empty record', {}, base()],
    ['no record', undefined, base()],
  ])('%s', (_, edit, want) => {
    const o = base();
    applyAudioEditToOptions(o, edit);
    expect(o).toEqual(want);
  });

  it('fades the editor kept within half of a 6 s range reach the filters as 3 s each', () => {
    const v = valuesOf({ trimStart: 2, trimEnd: 8, fadeInSec: 5, fadeOutSec: 9 }, 30);
    expect([v.fadeInSec, v.fadeOutSec]).toEqual([3, 3]);
    const o: FfmpegOptions = {};
    applyAudioEditToOptions(o, audioEditOf(v));
    expect(o).toEqual({ startTime: '2.000', endTime: '8.000', audioFilter: 'afade=t=in:st=0:d=3.000,afade=t=out:st=3.000:d=3.000' });
  });
});

describe('the editor record', () => {
  const whole = { duration: 12, trimStart: 0, trimEnd: 12, fadeInSec: 0, fadeOutSec: 0, volumeDb: 0 };
  it.each<[string, Partial<typeof whole>, AudioEdit]>([
    ['nothing changed is empty', {}, {}],
    ['an end at the duration and a start of 0 are not kept', { trimStart: 0.0004, trimEnd: 11.9995 }, {}],
    ['a fade-out carries the duration', { fadeOutSec: 1.5 }, { fadeOutSec: 1.5, durationSec: 12 }],
    ['a trimmed range with a boost', { trimStart: 1, trimEnd: 2.5, volumeDb: 6 }, { trimStart: 1, trimEnd: 2.5, volumeDb: 6 }],
  ])('%s', (_, patch, want) => expect(audioEditOf({ ...whole, ...patch })).toEqual(want));

  it('opens a stored record within the decoded file', () => {
    expect(valuesOf({ trimStart: 3, trimEnd: 50, volumeDb: 40 }, 10)).toEqual({ duration: 10, trimStart: 3, trimEnd: 10, fadeInSec: 0, fadeOutSec: 0, volumeDb: 12 });
    expect(valuesOf({ trimStart: 20 }, 10).trimStart).toBeCloseTo(9.9);
  });

  it('limits fades to half the range and at most 10 s', () => {
    expect([fadeLimit(0, 6), fadeLimit(0, 60), fadeLimit(5, 5)]).toEqual([3, 10, 0]);
  });

  it('plays cuts and leaves boosts to the encoder', () => {
    expect(previewGain(6)).toBe(1);
    expect(previewGain(-6)).toBeCloseTo(0.501, 3);
  });

  it('keeps playback and seeks in the range', () => {
    expect(keepInRange(0.2, 1, 3, true)).toEqual({ seek: 1, pause: false });
    expect(keepInRange(2.99, 1, 3, true)).toEqual({ seek: 1, pause: true });
    // Paused just before the end (where the keys put it) it stays.
    expect(keepInRange(2.98, 1, 3, false)).toBeNull();
    expect([seekWithin(2.5, 5, 1, 3), seekWithin(1.5, -5, 1, 3)]).toEqual([2.98, 1]);
  });

  it('spaces the ruler by duration where its labels have room', () => {
    expect([19.9, 20, 179, 599, 1799, 3599, 3600].map((d) => Object.values(rulerSpacing(d, 100_000)))).toEqual([
      [1, 5, 1], [2, 10, 2], [5, 30, 5], [10, 60, 10], [30, 120, 30], [60, 300, 60], [120, 600, 120],
    ]);
  });

  it('keeps the ruler labels apart and written as times at any length', () => {
    const crowded: string[] = [];
    for (const width of [360, 830])
      for (const duration of [3, 19, 45, 100, 540, 599, 1500, 3599, 5400, 18_000]) {
        const { timeInterval, primaryLabelInterval: primary, secondaryLabelInterval: secondary } = rulerSpacing(duration, width);
        // 10 px monospace: about 6 px a character, laid from the notch onwards.
        const room = (secondary * width) / duration;
        const text = rulerLabel(duration).length * 6;
        if (room < text + 4 || secondary % timeInterval !== 0 || primary % secondary !== 0) crowded.push(`${duration} s at ${width} px: ${timeInterval}/${secondary}/${primary}`);
      }
    expect(crowded).toEqual([]);
    expect(rulerSpacing(540, 830)).toEqual({ timeInterval: 10, primaryLabelInterval: 60, secondaryLabelInterval: 30 });
    expect([0, 5, 59.99999, 60, 600, 3600, 5430].map(rulerLabel)).toEqual(['0:00', '0:05', '1:00', '1:00', '10:00', '1:00:00', '1:30:30']);
  });

  it('gives the players a range only for a trimmed file', () => {
    expect([trimRangeOf(undefined), trimRangeOf({ volumeDb: 3 } as AudioEdit), trimRangeOf({ trimEnd: 4 }), trimRangeOf({ trimStart: 1 })]).toEqual([undefined, undefined, { start: 0, end: 4 }, { start: 1, end: undefined }]);
  });
});

describe('typed times', () => {
  it.each<[string, number | null]>([
    ['0:01.500', 1.5],
    ['1:05', 65],
    ['1:02:03.4', 3723.4],
    ['75:00', 4500],
    ['90', 90],
    ['2.25', 2.25],
    [' 0:03 ', 3],
    ['1:75', null],
    ['1:60:00', null],
    ['1:2', null],
    ['0:01.5000', null],
    ['0:01,5', 1.5],
    ['-1', null],
    ['abc', null],
    ['', null],
  ])('%j reads as %j', (text, want) => {
    const got = parseEditTime(text);
    if (want === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(want, 6);
  });

  it.each<[number, string]>([
    [0, '0:00.000'],
    [1.5, '0:01.500'],
    [65.25, '1:05.250'],
    [3723.4, '1:02:03.400'],
    [59.9996, '1:00.000'],
    [Number.NaN, '0:00.000'],
  ])('%d shows as %s and reads back', (seconds, text) => {
    expect(formatEditTime(seconds)).toBe(text);
    expect(parseEditTime(text)).toBeCloseTo(Number.isFinite(seconds) ? Math.round(seconds * 1000) / 1000 : 0, 6);
  });

  it.each<[number, string]>([
    [2.8, '2.8s'],
    [12, '12s'],
    [65, '1m 5s'],
    [120, '2m'],
    [3600, '1h 0m'],
    [3905, '1h 5m 5s'],
  ])('a length of %d s reads %s', (seconds, text) => expect(compactLength(seconds)).toBe(text));
});

describe('the editor window with an audio request', () => {
  let bridge: FakeBridge;
  beforeAll(() => {
    bridge = installFakeBridge();
  });

  it('opens other audio through a prepared copy and applies the edit beside the original at once', async () => {
    bridge.handlers.quickdrop_take_edit = () => ({ paths: ['/home/u/talk.flac'], editor: 'audio', tab: 'fade', saveDir: null });
    bridge.handlers.detect_format = () => ({ format: 'flac', size: 2048 });
    bridge.handlers.prepare_audio_preview = () => '/tmp/plexiwander-preview/talk.m4a';
    bridge.handlers['plugin:fs|read_file'] = ({ path }) => (path === '/tmp/plexiwander-preview/talk.m4a' ? [1, 2, 3] : null);
    bridge.handlers.convert_file = () => ({ outputPath: '/home/u/talk (1).flac', outputSize: 5 });
    await useEditorWindow.getState().takeRequest();
    const audio = useEditorWindow.getState().audio;
    expect([audio?.type, audio?.size]).toEqual(['audio/mp4', 3]);

    await useEditorWindow.getState().applyAudio({ trimStart: 1, trimEnd: 2.5, fadeInSec: 0.5 });
    expect(bridge.callsOf('convert_file').map((c) => c.args.request)).toEqual([
      { inputPath: '/home/u/talk.flac', outputFormat: 'flac', autoOverwrite: false, videoOptions: { startTime: '1.000', endTime: '2.500', audioFilter: 'afade=t=in:st=0:d=0.500' } },
    ]);
    expect(useEditorWindow.getState().stage).toEqual({ kind: 'done', outputPath: '/home/u/talk (1).flac', count: 1, folder: null });
  });

  it('says so when no playable copy can be made, instead of waiting for ever', async () => {
    bridge.handlers.quickdrop_take_edit = () => ({ paths: ['/home/u/odd.wma'], editor: 'audio', tab: null, saveDir: null });
    bridge.handlers.detect_format = () => ({ format: 'wma', size: 2048 });
    bridge.handlers.prepare_audio_preview = () => null;
    await useEditorWindow.getState().takeRequest();
    expect(useEditorWindow.getState()).toMatchObject({ audio: null, sourceError: 'This audio cannot be played here, so it cannot be edited here.' });
  });
});
