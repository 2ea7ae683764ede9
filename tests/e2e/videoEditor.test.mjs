// The video editor in the real application: a clip made by ffmpeg staged on the converter home, trimmed to
// 1–3 s, cropped to its left half and turned 90° right in the editor, then converted to MP4 by ffmpeg; the
// output's length and picture size show the edit. The clip plays from the preview server, whose frames the
// filmstrip may draw because the server grants the page's own origin.
import fs from 'node:fs';
import path from 'node:path';
import { buildDir, clickLabelled, firstRunDone, freshHome, run, screenshot, session, startInHome, stopApp, toolOutput, until } from './harness.mjs';

const PW = 'window.__PW__';
const KEY = { enter: '\uE007', backspace: '\uE003' };

/** Focuses the one element matching a selector (its text selected) and types as a user would. */
async function keys(selector, text) {
  await until(() => run(`const el = document.querySelector(arguments[0]); if (!el || el.disabled) return false; el.focus(); el.select?.(); return true;`, selector), selector);
  const actions = [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
  await session('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
}

export default async function videoEditor({ test, eq, ok }) {
  await stopApp();

  const h = freshHome('video', ['Videos'], { ...firstRunDone, walkthroughComplete: true, whatsNewSeen: '1.8.0' });
  const clip = path.join(h, 'Videos', 'clip.mp4');
  // 320×240 at 25 fps for 5 s with a tone: H.264 and AAC, as cameras and phones write them.
  toolOutput('ffmpeg', [
    '-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25:duration=5', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=5',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', clip,
  ]);

  // Comma decimals in the user's locale must not reach the times sent to ffmpeg.
  const comma = { LANG: 'de_DE.UTF-8', LC_ALL: 'de_DE.UTF-8', LANGUAGE: 'de', LOCPATH: `${path.join(buildDir, 'locale')}:/usr/lib/locale` };
  await startInHome(h, [], comma);

  await test('a clip trimmed to 1–3 s, cropped to its left half and turned 90° converts to a 2 s MP4 of 240 × 160', async () => {
    await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, clip);
    await clickLabelled('button', 'Edit video', 'the input card’s edit button');
    await until(() => run(`const b = document.querySelector('.pw-ve__apply'); return !!b && !b.disabled`), 'the clip loaded in the editor', 30000);
    const strip = await until(
      () => run(`const imgs = [...document.querySelectorAll('[data-testid=filmstrip] img')]; return imgs.length === 10 && imgs.every((i) => i.complete && i.naturalWidth === 160) && imgs.map((i) => i.src.length)`),
      'ten frames in the filmstrip',
      30000,
    );
    ok(strip.every((n) => n > 1000), `frames drawn, not blank: ${strip}`);
    eq(await run(`return document.querySelector('[data-testid=video-editor]').textContent.includes('Filmstrip unavailable')`), false, 'no filmstrip failure');

    await keys('input[aria-label="Trim start time"]', `1${KEY.enter}`);
    // Typed with the locale's comma, shown with it.
    await keys('input[aria-label="Trim end time"]', `0:03,000${KEY.enter}`);
    eq(await run(`return [...document.querySelectorAll('.pw-ve__field input')].map((i) => i.value)`), ['0:01,000', '0:03,000'], 'the typed range');

    await clickLabelled('.pw-ve__tabs button', 'Crop');
    await keys('input[aria-label="Crop W"]', `160${KEY.enter}`);
    eq(await run(`return ['X', 'Y', 'W', 'H'].map((k) => document.querySelector('input[aria-label="Crop ' + k + '"]').value)`), ['0', '0', '160', '240'], 'the left half');
    await clickLabelled('.pw-ve__tabs button', 'Transform');
    await clickLabelled('.pw-ve__panel button', 'Rotate 90 R');
    await until(() => run(`return document.querySelector('[data-testid=transform-summary]').textContent === 'Rotation: 90 deg. Flip H: off. Flip V: off.'`), 'the turn');
    // The preview turned as the output will be: taller than wide once the transition ends.
    await until(() => run(`const r = document.querySelector('[data-testid=video-frame]').getBoundingClientRect(); return r.height > r.width * 1.2`), 'the turned preview');
    await screenshot('video-editor-filmstrip.png');
    await clickLabelled('.pw-ve__footer button', 'Apply');
    await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit video"]')`), 'the editor closed', 20000);

    await clickLabelled('[data-testid=output-picker] button', 'MP4', 'the MP4 format');
    await clickLabelled('[data-testid=primary-button]', 'Convert');
    await until(() => run(`return !!document.querySelector('section[aria-label=Result]')`), 'the result card', 120000);
    const written = fs.readdirSync(path.join(h, 'Videos')).filter((n) => n !== 'clip.mp4' && n.endsWith('.mp4'));
    eq(written.length, 1, `one MP4 written beside the clip (${written})`);
    const out = path.join(h, 'Videos', written[0]);
    const probe = JSON.parse(toolOutput('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=codec_name,width,height:format=duration', '-of', 'json', out]));
    const [video] = probe.streams;
    eq([video.codec_name, video.width, video.height], ['h264', 240, 160], 'the cropped and turned picture');
    const length = Number(probe.format.duration);
    ok(Math.abs(length - 2) <= 0.1, `length ${length} s`);
    console.log(`# ${written[0]}: ${video.width}×${video.height} ${video.codec_name}, ${length} s`);
  });

  // Sizes as the page writes them under de_DE ("~1,2 MB", "~873 KB") in bytes.
  const bytesOf = (text) => {
    const m = /~\s*([\d.,]+)\s*(B|KB|MB|GB)/.exec(text ?? '');
    if (!m) return null;
    const n = Number(m[1].replace(/\./g, '').replace(',', '.'));
    return n * { B: 1, KB: 1024, MB: 1_048_576, GB: 1_073_741_824 }[m[2]];
  };
  const within = (estimate, real, what) => ok(estimate !== null && Math.abs(estimate / real - 1) <= 0.2, `${what}: estimate ${estimate} B, the file ${real} B`);
  const opencv = '/usr/share/doc/opencv-doc/examples/data';
  const cardEstimate = () => until(() => run(`const b = document.querySelector('.pw-estimate b'); return !!b && b.textContent.startsWith('~') && b.textContent`), 'the card\'s estimate', 120000);
  const newOutputs = (before) => fs.readdirSync(path.join(h, 'Videos')).filter((n) => !before.includes(n));

  await test('the video editor, the options card and the batch card estimate what ffmpeg then writes, within a fifth', async () => {
    if (!fs.existsSync(`${opencv}/Megamind.avi`)) return console.log('# skipped: opencv-doc is not installed');
    await clickLabelled('[data-testid=primary-button]', 'Convert Another');
    const clip = path.join(h, 'Videos', 'Megamind.avi');
    const still = path.join(h, 'Videos', 'tree.avi');
    fs.copyFileSync(`${opencv}/Megamind.avi`, clip);
    fs.copyFileSync(`${opencv}/tree.avi`, still);

    await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, clip);
    await clickLabelled('[data-testid=output-picker] button', 'MP4', 'the MP4 format');
    await clickLabelled('button', 'Edit video', 'the input card’s edit button');
    await until(() => run(`const b = document.querySelector('.pw-ve__apply'); return !!b && !b.disabled`), 'the clip loaded in the editor', 60000);
    await keys('input[aria-label="Trim start time"]', `2${KEY.enter}`);
    await keys('input[aria-label="Trim end time"]', `0:09,5${KEY.enter}`);
    await clickLabelled('.pw-ve__tabs button', 'Quality');
    const inEditor = bytesOf(await until(() => run(`const e = document.querySelector('[data-testid=video-estimate]'); return !!e && e.textContent.includes('~') && e.textContent`), 'the editor\'s estimate', 120000));
    await screenshot('video-editor-estimate.png');
    await clickLabelled('.pw-ve__footer button', 'Apply');
    await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit video"]')`), 'the editor closed', 20000);
    const onCard = bytesOf(await cardEstimate());
    await screenshot('video-card-estimate.png');
    const before = fs.readdirSync(path.join(h, 'Videos'));
    await clickLabelled('[data-testid=primary-button]', 'Convert');
    await until(() => run(`return !!document.querySelector('section[aria-label=Result]')`), 'the result card', 120000);
    const [made] = newOutputs(before);
    const real = fs.statSync(path.join(h, 'Videos', made)).size;
    console.log(`# 2–9.5 s of Megamind.avi to MP4: editor ${inEditor} B, card ${onCard} B, the file ${real} B`);
    within(inEditor, real, 'the editor');
    within(onCard, real, 'the card');

    await clickLabelled('[data-testid=primary-button]', 'Convert Another');
    await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: arguments[0] })`, [clip, still]);
    await until(() => run(`return document.querySelectorAll('[data-testid=batch-row]').length === 2`), 'two rows');
    await clickLabelled('[data-testid=output-picker] button', 'MP4', 'the MP4 format');
    const batch = bytesOf(await cardEstimate());
    await screenshot('video-batch-estimate.png');
    const earlier = fs.readdirSync(path.join(h, 'Videos'));
    await clickLabelled('[data-testid=primary-button]', 'Convert');
    await until(() => run(`return [...document.querySelectorAll('[data-testid=batch-row]')].every((r) => r.classList.contains('is-completed'))`), 'both converted', 180000);
    const sum = newOutputs(earlier).reduce((n, f) => n + fs.statSync(path.join(h, 'Videos', f)).size, 0);
    console.log(`# Megamind.avi and tree.avi to MP4: batch card ${batch} B, the files ${sum} B`);
    within(batch, sum, 'the batch card');
  });

  await test('the 360p preset of a 720 × 528 film says the 490 × 360 that ffmpeg then writes', async () => {
    if (!fs.existsSync(`${opencv}/Megamind.avi`)) return console.log('# skipped: opencv-doc is not installed');
    await clickLabelled('[data-testid=primary-button]', 'Convert Another');
    const clip = path.join(h, 'Videos', 'Megamind.avi');
    await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, clip);
    await clickLabelled('[data-testid=output-picker] button', 'MP4', 'the MP4 format');
    await clickLabelled('button', 'Edit video', 'the input card’s edit button');
    await until(() => run(`const b = document.querySelector('.pw-ve__apply'); return !!b && !b.disabled`), 'the clip loaded in the editor', 60000);
    await keys('input[aria-label="Trim end time"]', `0:02${KEY.enter}`);
    await clickLabelled('.pw-ve__tabs button', 'Resize');
    await clickLabelled('.pw-ve__panel button', '360p');
    const shown = await until(() => run(`const w = document.querySelector('input[aria-label=Width]'), h = document.querySelector('input[aria-label=Height]'); return h.value === '360' && [w.value, h.value]`), 'the preset\'s size');
    await screenshot('video-editor-360p.png');
    await clickLabelled('.pw-ve__footer button', 'Apply');
    await until(() => run(`return !document.querySelector('[role=dialog][aria-label="Edit video"]')`), 'the editor closed', 20000);
    const before = fs.readdirSync(path.join(h, 'Videos'));
    await clickLabelled('[data-testid=primary-button]', 'Convert');
    await until(() => run(`return !!document.querySelector('section[aria-label=Result]')`), 'the result card', 120000);
    const [made] = newOutputs(before);
    const probe = JSON.parse(toolOutput('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height', '-of', 'json', path.join(h, 'Videos', made)]));
    eq(shown, [String(probe.streams[0].width), String(probe.streams[0].height)], 'the size shown is the size written');
    eq(shown, ['490', '360'], 'the even width');
  });
}
