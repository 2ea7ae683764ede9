// The audio editor in the real application: a recorded reading staged on the converter home, trimmed to
// 1.0–2.5 s with a 0.5 s fade-in by typing into the editor, then converted to MP3 by ffmpeg; the output's
// length and loudness show the edit; and a long reading closed with Escape again and again while its waveform
// loads, after the image editor was open in the same page, leaves the page answering.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { buildDir, clickLabelled, firstRunDone, freshHome, run, screenshot, session, startInHome, stopApp, until } from './harness.mjs';

const PW = 'window.__PW__';
// A LibriVox reading from pocketsphinx's test data: speech runs through 1.0 s, so the fade is what quietens it.
const RECORDING = '/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav';

const tool = (cmd, args) => {
  const r = spawnSync(cmd, args, { encoding: 'utf8', timeout: 30000 });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.stderr || r.error}`);
  return `${r.stdout}${r.stderr}`;
};
/** RMS level in dB of `length` seconds from `start`, by ffmpeg's astats. */
const rms = (file, start, length) => {
  const out = tool('ffmpeg', ['-hide_banner', '-nostats', '-ss', String(start), '-t', String(length), '-i', file, '-af', 'astats=measure_perchannel=none', '-f', 'null', '-']);
  const m = [...out.matchAll(/RMS level dB: (-?[\d.]+|-inf)/g)].at(-1);
  if (!m) throw new Error(`no RMS level in ${out.slice(-400)}`);
  return m[1] === '-inf' ? -Infinity : Number(m[1]);
};

const KEY = { enter: '\uE007', escape: '\uE00C', home: '\uE011', right: '\uE014' };

/** Focuses the one element matching a selector (its text selected) and presses the keys as a user would. */
async function keys(selector, text) {
  await until(() => run(`const el = document.querySelector(arguments[0]); if (!el || el.disabled) return false; el.focus(); el.select?.(); return true;`, selector), selector);
  const actions = [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
  await session('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
}

const click = clickLabelled;

/** Clicks the first button showing `text` through the driver's pointer, so the focus moves as a person's click moves it. */
async function pointerClick(text) {
  await until(() => run(`return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === arguments[0] && !b.disabled)`, text), text, 20000);
  const found = await session('POST', '/elements', { using: 'xpath', value: `//button[normalize-space()="${text}"]` });
  await session('POST', `/element/${Object.values(found[0])[0]}/click`, {});
}

export default async function audioEditor({ test, eq, ok }) {
  await stopApp();

  const h = freshHome('audio', ['Music'], { ...firstRunDone, walkthroughComplete: true, whatsNewSeen: '1.8.0' });
  const reading = path.join(h, 'Music', 'reading.wav');
  fs.copyFileSync(RECORDING, reading);

  // Comma decimals in the user's locale must not reach the times sent to ffmpeg.
  const comma = { LANG: 'de_DE.UTF-8', LC_ALL: 'de_DE.UTF-8', LANGUAGE: 'de', LOCPATH: `${path.join(buildDir, 'locale')}:/usr/lib/locale` };
  await startInHome(h, [], comma);

  await test('a reading trimmed to 1.0–2.5 s with a 0.5 s fade-in converts to a 1.5 s MP3 that starts quiet', async () => {
    await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, reading);
    await click('button', 'Edit audio', 'the input card’s edit button');
    await until(() => run(`const b = document.querySelector('.pw-ae__apply'); return !!b && !b.disabled`), 'the recording decoded in the editor', 20000);
    await keys('input[aria-label="Trim start time"]', `1${KEY.enter}`);
    // A point is taken as well as the locale's comma, and the time is shown with the comma.
    await keys('input[aria-label="Trim end time"]', `0:02.500${KEY.enter}`);
    const fields = await run(`return [...document.querySelectorAll('.pw-ae__field input')].map((i) => i.value)`);
    eq(fields, ['0:01,000', '0:02,500'], 'the typed range');
    await click('.pw-ae__tools button', 'Fade');
    await keys('input[aria-label="Fade in"]', KEY.home + KEY.right.repeat(5));
    const fade = await until(() => run(`const o = document.querySelector('.pw-ae__slider output'); return o && o.textContent === '0,5 s' && o.textContent`), 'a 0.5 s fade-in');
    eq(fade, '0,5 s', 'fade-in');
    await screenshot('audio-editor-fade.png');
    await click('.pw-ae__footer button', 'Apply');
    await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit audio"]') && !!document.querySelector('[data-testid=trim-shade]')`), 'the trim shown on the card', 20000);

    await click('[data-testid=output-picker] button', 'MP3', 'the MP3 format');
    await click('[data-testid=primary-button]', 'Convert');
    await until(() => run(`return !!document.querySelector('section[aria-label=Result]')`), 'the result card', 90000);
    const out = path.join(h, 'Music', 'reading.mp3');
    ok(fs.existsSync(out), `${out} written beside the recording`);
    ok(tool('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name', '-of', 'csv=p=0', out]).trim() === 'mp3', 'an MP3 stream');

    // The container's figure counts the encoder's delay and last-frame padding (576-sample frames at
    // 16 kHz), so the length is measured on the decoded audio as well.
    const container = Object.fromEntries(
      tool('ffprobe', ['-v', 'error', '-show_entries', 'format=start_time,duration', '-of', 'default=nw=1', out]).trim().split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]),
    );
    ok(Math.abs(container.duration - container.start_time - 1.5) <= 0.05, `container length ${container.duration} s from ${container.start_time} s`);
    const decoded = path.join(h, 'tmp', 'decoded.wav');
    tool('ffmpeg', ['-v', 'error', '-i', out, '-y', decoded]);
    const length = Number(tool('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', decoded]).trim());
    ok(Math.abs(length - 1.5) <= 0.05, `decoded length ${length} s`);

    // Faded: the first 100 ms well below the middle, where the source itself was as loud at both places.
    const source = [rms(RECORDING, 1.0, 0.1), rms(RECORDING, 1.5, 0.5)];
    ok(Math.abs(source[0] - source[1]) < 3, `source levels ${source}`);
    const first = rms(out, 0, 0.1);
    const middle = rms(out, 0.5, 0.5);
    ok(first < middle - 10, `first 100 ms ${first} dB, middle ${middle} dB`);
    console.log(`# reading.mp3: ${length} s decoded, ${container.duration} s from ${container.start_time} s in the container; RMS ${first} dB first 100 ms, ${middle} dB middle (source ${source})`);
  });

  await test('a long reading closed with Escape ten times in a row while its waveform loads, after the image editor, leaves the page answering', async () => {
    // Nine minutes of readings: decoding takes seconds, so every Escape lands while it loads.
    const list = path.join(h, 'tmp', 'readings.txt');
    const wavs = fs.readdirSync(path.dirname(RECORDING)).filter((n) => n.endsWith('.wav')).map((n) => `file '${path.join(path.dirname(RECORDING), n)}'`);
    fs.writeFileSync(list, Array.from({ length: 30 }, () => wavs).flat().join('\n'));
    const long = path.join(h, 'Music', 'long reading.mp3');
    tool('ffmpeg', ['-v', 'error', '-f', 'concat', '-safe', '0', '-i', list, '-t', '540', '-c:a', 'libmp3lame', '-b:a', '64k', long]);
    const photo = path.join(h, 'Music', 'photo.jpg');
    fs.copyFileSync('/usr/share/doc/opencv-doc/examples/data/leuvenA.jpg', photo);
    const empty = () => until(() => run(`document.querySelector('[aria-label="Remove file"]')?.click(); return !!document.querySelector('[data-testid=layout-empty]')`), 'the home emptied', 20000);
    const open = (label) => run(`return !!document.querySelector('[role=dialog][aria-label="' + arguments[0] + '"]')`, label);
    await empty();
    await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, photo);
    await pointerClick('Edit image');
    await until(() => run(`const c = document.querySelector('[data-testid=markup-canvas]'); return !!c && c.width > 0`), 'the photo in the image editor', 30000);
    await session('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: KEY.escape }, { type: 'keyUp', value: KEY.escape }] }] });
    await until(async () => !(await open('Edit image')), 'the image editor closed', 10000);
    await empty();
    await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, long);
    for (let i = 0; i < 10; i++) {
      await pointerClick('Edit audio');
      await until(() => open('Edit audio'), 'the audio editor', 10000);
      ok(!(await run(`return !!document.querySelector('.pw-ae__apply') && !document.querySelector('.pw-ae__apply').disabled`)), `round ${i + 1}: still loading`);
      // From at once to most of a second in: the media element starting, then the bytes decoding.
      const pause = i * 100;
      await session('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'pause', duration: pause }, { type: 'keyDown', value: KEY.escape }, { type: 'keyUp', value: KEY.escape }] }] });
      await until(async () => !(await open('Edit audio')), `round ${i + 1}: the editor closed by Escape after ${pause} ms`, 10000);
      eq(await run(`return ${PW}.invoke('echo', { value: arguments[0] })`, i), { value: i, window: 'main' }, `round ${i + 1}: the page and the bridge answer`);
    }
    await pointerClick('Edit audio');
    await until(() => run(`const b = document.querySelector('.pw-ae__apply'); return !!b && !b.disabled`), 'the reading decoded at the eleventh opening', 120000);
    const end = await run(`return document.querySelector('input[aria-label="Trim end time"]').value`);
    ok(/^9:00,0\d\d$/.test(end), `the whole length, the encoder's padding aside: ${end}`);
    await screenshot('audio-editor-after-ten-closes.png');
    await session('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: KEY.escape }, { type: 'keyUp', value: KEY.escape }] }] });
    await until(async () => !(await open('Edit audio')), 'the editor closed', 10000);
  });
}
