import { beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, flush, installFakeBridge, type FakeBridge } from './fakeBridge';

let bridge: FakeBridge;
let b: typeof import('../../bindings');

beforeEach(async () => {
  vi.resetModules();
  bridge = installFakeBridge();
  b = await import('../../bindings');
});

describe('convert_file', () => {
  it('sends undefined members as null and leaves omitted ones out', async () => {
    bridge.handlers.convert_file = () => ({ outputPath: '/o/a.png', engine: 'sips', durationMs: 5 });
    const result = await b.convertFile({ inputPath: '/i/a.jpg', outputFormat: 'png', quality: undefined, outputDir: undefined, rotate: 90 });
    const sent = bridge.callsOf('convert_file')[0].args.request;
    expect(sent).toEqual({ inputPath: '/i/a.jpg', outputFormat: 'png', quality: null, outputDir: null, rotate: 90 });
    expect('width' in sent).toBe(false);
    expect(result.outputPath).toBe('/o/a.png');
  });

  it('rejects with the back end error text', async () => {
    bridge.handlers.convert_file = () => {
      throw 'conversion failed: boom';
    };
    await expect(b.convertFile({ inputPath: '/a', outputFormat: 'png' })).rejects.toBe('conversion failed: boom');
  });
});

describe('install_update channel', () => {
  it('delivers out-of-order messages in index order and only once', async () => {
    const got: unknown[] = [];
    let channelRef = '';
    const reply = deferred<null>();
    bridge.handlers.install_update = (args) => {
      channelRef = args.onEvent;
      return reply.promise;
    };
    const done = b.installUpdate((e) => got.push(e));
    await flush();
    const id = Number(channelRef.split(':')[1]);
    const progress = (n: number) => ({ event: 'progress', data: { chunkLength: n } });
    bridge.channel(id, 2, progress(20));
    bridge.channel(id, 1, progress(10));
    expect(got).toEqual([]);
    bridge.channel(id, 0, { event: 'started', data: { contentLength: 30 } });
    bridge.channel(id, 1, progress(10)); // a repeat is dropped
    bridge.channel(id, 3, { event: 'finished' });
    bridge.channel(id, 4, undefined, true);
    reply.resolve(null);
    await done;
    expect(got).toEqual([{ event: 'started', data: { contentLength: 30 } }, progress(10), progress(20), { event: 'finished' }]);
  });
});

describe('thumbnails', () => {
  it('shares one call per path and runs at most three at once, first in first out', async () => {
    const pending = new Map<string, ReturnType<typeof deferred<number[]>>>();
    bridge.handlers.generate_thumbnail = ({ inputPath }) => {
      const d = deferred<number[]>();
      pending.set(inputPath, d);
      return d.promise;
    };
    const a1 = b.thumbnailUrl('/a');
    const a2 = b.thumbnailUrl('/a');
    const others = ['/b', '/c', '/d', '/e'].map((p) => b.thumbnailUrl(p));
    await flush();
    const started = () => bridge.callsOf('generate_thumbnail').map((c) => c.args.inputPath);
    expect(started()).toEqual(['/a', '/b', '/c']);

    pending.get('/b')!.reject('sips failed: x');
    await flush();
    await flush();
    expect(started()).toEqual(['/a', '/b', '/c', '/d']);
    expect(await others[0]).toBeNull();

    pending.get('/a')!.resolve([0xff, 0xd8]);
    const url = await a1;
    expect(url).toMatch(/^blob:/);
    expect(await a2).toBe(url);
    await flush();
    expect(started()).toEqual(['/a', '/b', '/c', '/d', '/e']);

    // Cached: no new call. A failure is not cached: asking again calls again.
    expect(await b.thumbnailUrl('/a')).toBe(url);
    void b.thumbnailUrl('/b');
    await flush();
    expect(started().filter((p) => p === '/b')).toHaveLength(1); // waits: /c, /d, /e run
    pending.get('/c')!.resolve([1]);
    await flush();
    await flush();
    expect(started().filter((p) => p === '/a')).toHaveLength(1);
    expect(started().filter((p) => p === '/b')).toHaveLength(2);
  });
});

describe('transcribe_status', () => {
  it('is asked once per window and a failure sticks as unavailable', async () => {
    bridge.handlers.transcribe_status = () => {
      throw 'helper missing';
    };
    const first = await b.transcribeStatus();
    bridge.handlers.transcribe_status = () => ({ available: true, locales: ['en-US'], current: 'en-US' });
    const second = await b.transcribeStatus();
    expect(first).toEqual({ available: false, locales: [], current: null });
    expect(second).toEqual(first);
    expect(bridge.callsOf('transcribe_status')).toHaveLength(1);
  });
});

describe('failure defaults', () => {
  it.each([
    ['os_version', () => b.osVersion(), ''],
    ['take_opened_homes', () => b.takeOpenedHomes(), {}],
    ['get_package_manager', () => b.getPackageManager(), { kind: null, displayName: null, installUrl: null }],
    ['finder_rename_setup', () => b.finderRenameSetup(), { showAllExtensions: false, extensionWarning: true }],
    ['quickdrop_drop_folder', () => b.quickdropDropFolder(), null],
    ['startup_ready', () => b.startupReady(), undefined],
    ['cancel_webview_write', () => b.cancelWebviewWrite(), undefined],
  ] as const)('%s reads a failure as its default', async (cmd, call, expected) => {
    bridge.handlers[cmd] = () => {
      throw 'nope';
    };
    await expect(call()).resolves.toEqual(expected);
  });
});

describe('files and bytes', () => {
  it('writes a raw body with the URI-encoded path header, and refuses non-file URLs', async () => {
    bridge.handlers['plugin:fs|write_file'] = () => null;
    await b.writeFile('/tmp/a b.pdf', new Uint8Array([1, 2]));
    const call = bridge.callsOf('plugin:fs|write_file')[0];
    expect(call.headers).toEqual({ path: encodeURIComponent('/tmp/a b.pdf') });
    expect(Array.from(call.args as Uint8Array)).toEqual([1, 2]);
    await expect(b.readFile(new URL('https://x.test/a'))).rejects.toBe('Must be a file URL.');
    expect(bridge.callsOf('plugin:fs|read_file')).toHaveLength(0);
  });

  it('writes a PDF held in memory once, and cancels a failed web-view write once with the first error', async () => {
    let n = 0;
    bridge.handlers['plugin:path|resolve_directory'] = () => '/tmp';
    bridge.handlers['plugin:path|join'] = ({ paths }) => paths.join('/');
    bridge.handlers['plugin:fs|mkdir'] = () => null;
    bridge.handlers['plugin:fs|write_file'] = () => null;
    bridge.handlers.get_pdf_page_count = () => ++n;
    const pdf = new Uint8Array([37, 80, 68, 70]);
    await b.getPdfPageCount(pdf);
    await b.getPdfPageCount(pdf);
    expect(bridge.callsOf('plugin:fs|write_file')).toHaveLength(1);
    expect(bridge.callsOf('get_pdf_page_count')[1].args.inputPath).toMatch(/^\/tmp\/plexiwander-pages-\d+-0\/document\.pdf$/);

    bridge.handlers.begin_webview_write = () => null;
    bridge.handlers.finish_webview_write = () => {
      throw 'failed to write output: disk full';
    };
    bridge.handlers.cancel_webview_write = () => {
      throw 'cancel broke too';
    };
    await expect(b.writePdfBytes('/o/a.pdf', pdf)).rejects.toBe('failed to write output: disk full');
    expect(bridge.callsOf('cancel_webview_write')).toHaveLength(1);
    expect(bridge.callsOf('begin_webview_write')[0].args).toEqual({ inputPath: '/o/a.pdf', outputFormat: 'pdf', autoOverwrite: false });
  });

  it('plays mp3 directly and converts ogg for playing', async () => {
    bridge.handlers['plugin:fs|read_file'] = () => [1, 2, 3];
    bridge.handlers.prepare_audio_preview = () => '/tmp/pw-preview.m4a';
    await b.audioForPlaying('/m/a.mp3');
    expect(bridge.callsOf('prepare_audio_preview')).toHaveLength(0);
    const blob = await b.audioForPlaying('/m/a.ogg');
    expect(bridge.callsOf('prepare_audio_preview')[0].args).toEqual({ input: '/m/a.ogg' });
    expect(blob?.type).toBe('audio/mp4');
  });

  it('adds the v parameter to asset URLs only when given', () => {
    expect(b.assetUrl('/a/b.png')).toBe('asset://localhost/' + encodeURIComponent('/a/b.png'));
    expect(b.assetUrl('/a/b.png', 1700)).toMatch(/\?v=1700$/);
  });

  // A name's bytes that are not UTF-8 arrive as lone surrogates U+DC80..U+DCFF:
  // URLs carry the bytes themselves, the user reads U+FFFD.
  it('puts the bytes of a name that is not UTF-8 into URLs and shows them as U+FFFD', async () => {
    const latin1 = '/p/caf\uDCE9 r\u00e9sum\u00e9 \u{1F4E9}.jpg';
    expect(b.assetUrl(latin1)).toBe('asset://localhost/%2Fp%2Fcaf%E9%20r%C3%A9sum%C3%A9%20%F0%9F%93%A9.jpg');
    expect(b.assetUrl('/p/\uD800x')).toBe('asset://localhost/%2Fp%2F%EF%BF%BDx');
    expect(b.displayName(latin1)).toBe('/p/caf\uFFFD r\u00e9sum\u00e9 \u{1F4E9}.jpg');
    bridge.handlers['plugin:fs|write_file'] = () => null;
    await b.writeFile('/tmp/caf\uDCE9.pdf', new Uint8Array([1]));
    expect(bridge.callsOf('plugin:fs|write_file')[0].headers).toEqual({ path: '%2Ftmp%2Fcaf%E9.pdf' });
  });
});

describe('background cut-outs', () => {
  it('stage every picture of a page under one name per kind, one cut-out at a time', async () => {
    Object.assign(bridge.handlers, {
      'plugin:path|resolve_directory': () => '/tmp',
      'plugin:path|join': ({ paths }: { paths: string[] }) => paths.join('/'),
      'plugin:fs|write_file': () => null,
      'plugin:fs|read_file': () => [137, 80],
    });
    const runs = [deferred<string>(), deferred<string>(), deferred<string>()];
    bridge.handlers.remove_background_preview = () => runs[bridge.callsOf('remove_background_preview').length - 1].promise;
    const jpeg = new Blob([new Uint8Array([255, 216])], { type: 'image/jpeg' });
    const cut = [b.cutOutBackground(jpeg), b.cutOutBackground(jpeg), b.cutOutBackground(new Blob([new Uint8Array([1])]), '.webp')];
    const asked = () => bridge.callsOf('remove_background_preview');
    const until = async (n: number) => {
      for (let i = 0; i < 100 && asked().length < n; i++) await flush();
      expect(asked()).toHaveLength(n);
    };
    await until(1);
    runs[0].reject('background removal task failed: no subject');
    await expect(cut[0]).rejects.toBe('background removal task failed: no subject');
    await until(2);
    runs[1].resolve('/tmp/pw-cutout-a.png');
    expect((await cut[1]).type).toBe('image/png');
    await until(3);
    runs[2].resolve('/tmp/pw-cutout-b.png');
    await cut[2];
    const staged = asked().map((c) => c.args.inputPath as string);
    expect(staged[0]).toMatch(/^\/tmp\/pw-cutout-[^/]+\.jpg$/);
    expect(staged[1]).toBe(staged[0]);
    expect(staged[2]).toBe(staged[0].replace(/\.jpg$/, '.webp'));
  });
});

describe('events', () => {
  it('a one-shot listener stops itself before its handler runs', async () => {
    const got: unknown[] = [];
    await b.onceEvent('launch-at-login-changed', (v) => got.push(v));
    bridge.emit('launch-at-login-changed', true);
    bridge.emit('launch-at-login-changed', false);
    expect(got).toEqual([true]);
    expect(bridge.callsOf('plugin:event|unlisten')).toHaveLength(1);
  });
});
