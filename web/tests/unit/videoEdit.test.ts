import { describe, expect, it } from 'vitest';
import type { FfmpegOptions } from '../../bindings';
import { applyVideoEditToOptions, videoEditTargetBytes, type VideoEdit } from '../../editor/mediaEdit';
import {
  dragCrop,
  dragEdge,
  estimateText,
  fieldCrop,
  filmstripTimes,
  frameAspect,
  initialValues,
  nextZoom,
  presetSize,
  ratioCrop,
  slideRange,
  toSourceDelta,
  typedSize,
  videoEditOf,
  volumePercent,
  withDuration,
  withMetadata,
  withSize,
  type VideoEditValues,
} from '../../editor/video/videoEdit';

describe('applyVideoEditToOptions', () => {
  // Each case starts from options that already carry a duration, a resolution, a crf and an audio filter.
  const base = (): FfmpegOptions => ({ duration: '30', resolution: '1280x720', crf: 23, audioFilter: 'aresample=44100' });
  const rest = { resolution: '1280x720', crf: 23, audioFilter: 'aresample=44100' };
  it.each<[string, VideoEdit | undefined, FfmpegOptions]>([
    ['the empty record', {}, base()],
    ['no record', undefined, base()],
    ['trim: both ends replace the duration', { trimStart: 1.5, trimEnd: 4.25 }, { ...rest, startTime: '1.500', endTime: '4.250' }],
    ['trim: a start alone keeps the duration', { trimStart: 2 }, { ...base(), startTime: '2.000' }],
    ['crop with rotation 270: the crop in the unturned frame, then transpose=2', { crop: { x: 10.4, y: 0, width: 320.6, height: 240 }, rotate: 270 }, { duration: '30', crf: 23, audioFilter: 'aresample=44100', videoFilter: 'crop=320:240:10:0,transpose=2' }],
    ['rotation 90 and 180', { rotate: 180 }, { duration: '30', crf: 23, audioFilter: 'aresample=44100', videoFilter: 'transpose=1,transpose=1' }],
    ['every picture step in order', { crop: { x: 0, y: 0, width: 160, height: 240 }, rotate: 90, flipH: true, flipV: true, resize: { width: 120, height: 80 } }, { duration: '30', crf: 23, audioFilter: 'aresample=44100', videoFilter: 'crop=160:240:0:0,transpose=1,hflip,vflip,scale=120:80' }],
    ['resize alone', { resize: { width: 1280, height: 720 } }, { duration: '30', crf: 23, audioFilter: 'aresample=44100', videoFilter: 'scale=1280:720' }],
    ['odd sides give up a pixel, which H.264 needs', { crop: { x: 3, y: 1, width: 161, height: 99.4 }, resize: { width: 333, height: 187 } }, { duration: '30', crf: 23, audioFilter: 'aresample=44100', videoFilter: 'crop=160:98:3:1,scale=332:186' }],
    ['mute wins over a volume change', { muteAudio: true, volumeDb: 6 }, { ...base(), removeAudio: true }],
    ['volume is added after an earlier audio filter', { volumeDb: -3.5 }, { ...base(), audioFilter: 'aresample=44100,volume=-3.50dB' }],
    ['a volume within 0.001 dB of none', { volumeDb: 0.0005 }, base()],
    ['target 10 MB over a 20 s range: the crf goes, the bitrate is the back end\'s', { targetSizeMB: 10, trimStart: 5, trimEnd: 25 }, { ...rest, crf: undefined, startTime: '5.000', endTime: '25.000' }],
    ['target wins over quality', { targetSizeMB: 10, durationSec: 20, quality: 'high' }, { ...base(), crf: undefined }],
    ['quality low, high, very high set the crf', { quality: 'very-high' }, { ...base(), crf: 15 }],
    ['medium leaves the crf', { quality: 'medium' }, base()],
    ['the frame rate', { fps: 12 }, { ...base(), frameRate: 12 }],
  ])('%s', (_, edit, want) => {
    const o = base();
    applyVideoEditToOptions(o, edit);
    // An absent member and one deleted are the same to the request.
    expect(JSON.parse(JSON.stringify(o))).toEqual(JSON.parse(JSON.stringify(want)));
  });

  it('a target size travels as the bytes to stay under', () => {
    expect(videoEditTargetBytes({ targetSizeMB: 2 })).toBe(2_097_152);
    expect(videoEditTargetBytes({ targetSizeMB: 1.5, durationSec: 40 })).toBe(1_572_864);
    expect(videoEditTargetBytes({ quality: 'high' })).toBeUndefined();
    expect(videoEditTargetBytes(undefined)).toBeUndefined();
  });

  it('low and high map to 32 and 18', () => {
    for (const [quality, crf] of [['low', 32], ['high', 18]] as const) {
      const o: FfmpegOptions = {};
      applyVideoEditToOptions(o, { quality });
      expect(o.crf).toBe(crf);
    }
  });
});

const loaded = (patch: Partial<VideoEditValues> = {}): VideoEditValues => ({ ...withMetadata(initialValues({}), {}, 20, 1920, 1080), ...patch });

describe('the editor record', () => {
  it.each<[string, Partial<VideoEditValues>, VideoEdit]>([
    ['nothing changed is empty', {}, {}],
    ['a start of 0 and an end at the duration are not kept', { trimStart: 0.0005, trimEnd: 19.9995 }, {}],
    ['the source size is no resize', { resizeW: 1920, resizeH: 1080 }, {}],
    ['a volume while muted is dropped', { muteAudio: true, volumeDb: 6 }, { muteAudio: true }],
    ['target size carries the duration', { mode: 'target', targetSizeMB: 25, quality: 'high' }, { targetSizeMB: 25, durationSec: 20 }],
    ['medium is absent, other qualities kept', { quality: 'low' }, { quality: 'low' }],
    ['picture steps', { crop: { x: 0, y: 0, width: 960, height: 1080 }, rotate: 90, flipV: true, resizeW: 640, resizeH: 360 }, { crop: { x: 0, y: 0, width: 960, height: 1080 }, rotate: 90, flipV: true, resize: { width: 640, height: 360 } }],
  ])('%s', (_, patch, want) => expect(videoEditOf(loaded(patch))).toEqual(want));

  it('carries the frame rate set by the options over', () => {
    expect(videoEditOf(loaded(), { fps: 15, quality: 'low' })).toEqual({ fps: 15 });
  });

  it('reopens a stored record with the same values, the crop kept inside the frame', () => {
    const edit: VideoEdit = { trimStart: 1, trimEnd: 3, crop: { x: 1900, y: 0, width: 400, height: 2000 }, rotate: 270, flipH: true, resize: { width: 720, height: 1280 }, volumeDb: -6, targetSizeMB: 8, durationSec: 20 };
    const v = withMetadata(initialValues(edit), edit, 20, 1920, 1080);
    expect(v.crop).toEqual({ x: 1900, y: 0, width: 20, height: 1080 });
    expect(videoEditOf({ ...v, crop: edit.crop! })).toEqual(edit);
  });

  it('follows a duration learnt later', () => {
    const whole = loaded();
    expect(withDuration(whole, 25)).toMatchObject({ trimStart: 0, trimEnd: 25 });
    expect(withDuration({ ...whole, trimEnd: 15 }, 25).trimEnd).toBe(15);
    expect(withDuration({ ...whole, trimStart: 12, trimEnd: 15 }, 10)).toMatchObject({ trimStart: 9.9, trimEnd: 10 });
  });
});

describe('the crop box', () => {
  it('a ratio takes the largest centred crop', () => {
    expect(ratioCrop(1, 1920, 1080)).toEqual({ x: 420, y: 0, width: 1080, height: 1080 });
    expect(ratioCrop(9 / 16, 1920, 1080)).toEqual({ x: 656, y: 0, width: 608, height: 1080 });
    expect(ratioCrop(16 / 9, 1000, 1000)).toEqual({ x: 0, y: 219, width: 1000, height: 563 });
  });

  const box = { x: 100, y: 100, width: 400, height: 300 };
  it.each<[string, Parameters<typeof dragCrop>[1], number, number, number | null, ReturnType<typeof dragCrop>]>([
    ['move stays inside the frame', 'move', 5000, -5000, null, { x: 1520, y: 0, width: 400, height: 300 }],
    ['free east edge', 'e', 50.4, 999, null, { x: 100, y: 100, width: 450, height: 300 }],
    ['free north-west corner stops at 16 pixels', 'nw', 1000, 1000, null, { x: 484, y: 384, width: 16, height: 16 }],
    ['free south edge stops at the frame', 's', 0, 5000, null, { x: 100, y: 100, width: 400, height: 980 }],
    ['4:3 east edge keeps the ratio and the vertical centre', 'e', 200, 0, 4 / 3, { x: 100, y: 25, width: 600, height: 450 }],
    ['4:3 corner follows the larger movement and keeps the opposite corner', 'se', 40, 300, 4 / 3, { x: 100, y: 100, width: 800, height: 600 }],
    ['4:3 north-west corner is limited by the frame', 'nw', -1000, -10, 4 / 3, { x: 0, y: 25, width: 500, height: 375 }],
  ])('%s', (_, grip, dx, dy, ratio, want) => {
    const got = dragCrop(box, grip, dx, dy, 1920, 1080, ratio);
    if (grip === 'e' && ratio) {
      // Centred across: the middle stays at y = 250.
      expect(got.y + got.height / 2).toBe(250);
    }
    expect(got).toEqual(want);
  });

  it('4:3 east edge stops where the box would leave the frame vertically', () => {
    const got = dragCrop({ x: 0, y: 40, width: 160, height: 120 }, 'e', 5000, 0, 1920, 1080, 4 / 3);
    expect(got).toEqual({ x: 0, y: 0, width: 267, height: 200 });
  });

  it('the fields keep room for 16 pixels and the sides within what is left', () => {
    expect(fieldCrop({ x: 5000, y: -3, width: 100, height: 5000 }, 1920, 1080)).toEqual({ x: 1904, y: 0, width: 16, height: 1080 });
    expect(fieldCrop({ x: 10.6, y: 20, width: 2, height: 300 }, 1920, 1080)).toEqual({ x: 11, y: 20, width: 16, height: 300 });
  });

  it('a drag on the turned and mirrored preview moves the unturned frame', () => {
    // Rightwards on the screen is down the source after a 90° turn, up it after 270°, left after a mirror.
    expect(toSourceDelta(10, 0, 90, false, false, 0.5)).toEqual({ dx: 0, dy: -20 });
    expect(toSourceDelta(0, 10, 90, false, false, 1)).toEqual({ dx: 10, dy: -0 });
    expect(toSourceDelta(10, 0, 270, false, false, 1)).toEqual({ dx: -0, dy: 10 });
    expect(toSourceDelta(10, 5, 180, false, false, 1)).toEqual({ dx: -10, dy: -5 });
    expect(toSourceDelta(10, 0, 0, true, false, 1)).toEqual({ dx: -10, dy: 0 });
  });

  it('zooms from Fit to 8 in steps of 1.5', () => {
    const steps = [1];
    while (steps.at(-1)! < 8) steps.push(nextZoom(steps.at(-1)!, 1));
    expect(steps.map((z) => Number(z.toFixed(3)))).toEqual([1, 1.5, 2.25, 3.375, 5.063, 7.594, 8]);
    expect(nextZoom(1.5, -1)).toBe(1);
    expect(nextZoom(1, -1)).toBe(1);
  });
});

describe('resize', () => {
  it('with the lock the other side follows the frame that reaches the scale step', () => {
    expect(typedSize('width', 1280, 16 / 9, true, 0)).toEqual({ width: 1280, height: 720 });
    expect(typedSize('height', 99999, 16 / 9, true, 0)).toEqual({ width: 7680, height: 4320 });
    expect(typedSize('width', 3, 16 / 9, false, 500)).toEqual({ width: 16, height: 500 });
    expect(presetSize(720, 4 / 3)).toEqual({ width: 960, height: 720 });
    // The computed side is the one that comes out: a 4:2:0 picture has even sides (491 would give 490).
    expect(presetSize(360, 1.364)).toEqual({ width: 490, height: 360 });
    expect(typedSize('height', 360, 1.364, true, 0)).toEqual({ width: 490, height: 360 });
    expect(typedSize('width', 491, 491 / 361, true, 0)).toEqual({ width: 491, height: 360 });
    // A 1920×1080 source cropped to its left half and turned 90° reaches the scale step 1080 wide and 960 high.
    expect(frameAspect({ width: 1920, height: 1080, crop: { x: 0, y: 0, width: 960, height: 1080 }, rotate: 90 })).toBeCloseTo(1080 / 960);
    expect(frameAspect({ width: 0, height: 0, crop: null, rotate: 0 })).toBeCloseTo(16 / 9);
  });

  it('sides locked to the 16:9 stand-in follow the real shape once WebKit tells it', () => {
    // Metadata without a size, then 360p picked, then the size of a 720 × 528 film.
    const early = withMetadata(initialValues({}), {}, 20, 0, 0);
    const preset = presetSize(360, frameAspect(early));
    const picked = { ...early, resizeW: preset.width, resizeH: preset.height };
    expect([picked.resizeW, picked.resizeH]).toEqual([640, 360]);
    const cases: [Partial<VideoEditValues>, number[]][] = [
      [{ resizeW: 640, resizeH: 360 }, [490, 360]], // a preset or a typed height: the width follows
      [{ resizeW: 1000, resizeH: 562 }, [1000, 732]], // a typed width: the height follows
      [{ resizeW: 640, resizeH: 360, lock: false }, [640, 360]], // unlocked sides are the user's
      [{ resizeW: 500, resizeH: 300 }, [500, 300]], // not from the stand-in
    ];
    for (const [patch, size] of cases) {
      const v = withSize({ ...picked, ...patch }, {}, 720, 528);
      expect([v.resizeW, v.resizeH, v.width, v.height]).toEqual([...size, 720, 528]);
    }
    // A size already known is not worked out again.
    const known = withSize({ ...loaded(), resizeW: 640, resizeH: 360 }, {}, 720, 528);
    expect([known.resizeW, known.resizeH]).toEqual([640, 360]);
  });
});

describe('the timeline', () => {
  it('a handle keeps its grab offset and the shortest range', () => {
    expect(dragEdge('start', 5.3, 0.3, 2, 8, 10)).toEqual({ start: 5, end: 8 });
    expect(dragEdge('start', 9, 0, 2, 8, 10)).toEqual({ start: 7.9, end: 8 });
    expect(dragEdge('end', -1, 0, 2, 8, 10).end).toBeCloseTo(2.1);
    expect(dragEdge('end', 50, 0, 2, 8, 10)).toEqual({ start: 2, end: 10 });
  });

  it('sliding keeps the length within the video', () => {
    expect(slideRange(2, 5, 10, 10)).toEqual({ start: 7, end: 10 });
    expect(slideRange(2, 5, -10, 10)).toEqual({ start: 0, end: 3 });
  });

  it('takes ten frames at the middle of ten slices, away from the ends', () => {
    expect(filmstripTimes(10)).toEqual([0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5]);
    const short = filmstripTimes(0.5);
    expect(short[0]).toBe(0.05);
    expect(short[9]).toBeCloseTo(0.45);
  });
});

describe('the estimate and its texts', () => {
  it('writes sizes by their unit', () => {
    expect([estimateText(900), estimateText(2048), estimateText(3.45 * 1_048_576), estimateText(2 * 1_073_741_824)]).toEqual(['900 B', '2 KB', '3.5 MB', '2.00 GB']);
  });

  it('shows the volume as a share of the original', () => {
    expect([volumePercent(0), volumePercent(6), volumePercent(-24)]).toEqual(['100%', '200%', '6%']);
  });
});
