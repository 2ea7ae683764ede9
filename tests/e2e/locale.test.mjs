// The application under a comma-decimal locale (de_DE.UTF-8, compiled into
// the build folder by tests/support/make-locale): a video converts with
// progress events that rise and keep their fractions, and the frame rate
// written for ffmpeg reaches it.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { buildDir, freshHome, outDir, run, startInHome, stopApp, toolOutput } from './harness.mjs';

const PW = 'window.__PW__';

const tool = toolOutput;

export default async function locale({ test, eq, ok }) {
  await stopApp();  // whichever instance an earlier suite left

  const h = freshHome('locale', ['Videos']);
  const mp4 = path.join(h, 'Videos', 'Urlaub 2024.mp4');
  tool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=duration=12:size=640x480:rate=25', '-f', 'lavfi',
    '-i', 'sine=frequency=440:duration=12', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac',
    '-shortest', mp4]);

  const comma = { LANG: 'de_DE.UTF-8', LC_ALL: 'de_DE.UTF-8', LANGUAGE: 'de', LOCPATH: `${path.join(buildDir, 'locale')}:/usr/lib/locale` };
  await startInHome(h, [], comma);

  await test('under de_DE.UTF-8 an MP4 converts to WebM with rising progress that keeps its fractions', async () => {
    const log = fs.readFileSync(path.join(outDir, 'plexiwander.log'), 'utf8');
    ok(!/locale not supported/i.test(log), 'GTK took the de_DE locale (no "Locale not supported" in the log)');

    const r = await run(`
      const events = [];
      const un = await ${PW}.listen('conversion-progress', (e) => events.push(e.payload));
      const request = { inputPath: arguments[0], outputFormat: 'webm', videoOptions: { frameRate: 29.97 } };
      try {
        const result = await ${PW}.invoke('convert_file', { request });
        // Progress comes as events, which can reach the page after the answer: wait (at most 20 s) for the last.
        const last = () => events.some((e) => e.filePath === arguments[0] && e.stage === 'converting' && e.progress === 1);
        for (let i = 0; i < 400 && !last(); i++) await new Promise((r) => setTimeout(r, 50));
        return { result, events };
      } catch (e) {
        return { error: String(e), events };
      } finally {
        un();
      }`, mp4);
    ok(!r.error, `convert_file failed: ${r.error}`);
    const out = path.join(h, 'Videos', 'Urlaub 2024.webm');
    eq(r.result.outputPath, out, 'output path');
    const probe = JSON.parse(tool('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,codec_name,r_frame_rate:format=duration',
      '-of', 'json', out]));
    eq(probe.streams.map((s) => [s.codec_type, s.codec_name]), [['video', 'vp9'], ['audio', 'opus']], 'streams');
    eq(probe.streams[0].r_frame_rate, '2997/100', 'the frame rate written as 29.97');
    ok(Math.abs(Number(probe.format.duration) - 12) < 0.2, `duration ${probe.format.duration}`);

    const ours = r.events.filter((e) => e.filePath === mp4 && e.stage === 'converting').map((e) => e.progress);
    fs.writeFileSync(path.join(outDir, 'locale-progress.json'), JSON.stringify(ours));
    ok(ours.length >= 5, `${ours.length} progress events`);
    for (let i = 1; i < ours.length; i++) ok(ours[i] >= ours[i - 1], `progress went back from ${ours[i - 1]} to ${ours[i]} (event ${i})`);
    // Read in whole seconds, every value of a 12 s clip would be n / 12.
    const fractional = ours.filter((p) => p > 0 && p < 1 && Math.abs(p * 12 - Math.round(p * 12)) > 1e-6);
    ok(fractional.length > 0, `no progress value between whole seconds: ${JSON.stringify(ours)}`);
    eq(ours[ours.length - 1], 1, 'the last progress');
  });

  await stopApp();
}
