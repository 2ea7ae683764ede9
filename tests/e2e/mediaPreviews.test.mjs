// Audio previews in the real application: an OGG result card shows the length decoded from its bytes,
// which WebKitGTK's media element only guesses for an Ogg blob, and a FLAC larger than the page reads
// whole still opens in the audio editor, from the prepared copy that the page reads instead.
import fs from 'node:fs';
import path from 'node:path';
import { buildDir, clickLabelled as click, firstRunDone, freshHome, run, startInHome, stopApp, toolOutput, until } from './harness.mjs';

const PW = 'window.__PW__';
const PREVIEW_LIMIT = 314_572_800;

/** A copy of a FLAC file grown past `size` bytes by padding blocks, which players skip (as taggers leave them). */
function paddedFlac(from, to, size) {
  const bytes = fs.readFileSync(from);
  if (bytes.toString('latin1', 0, 4) !== 'fLaC') throw new Error(`${from} is no FLAC file`);
  let at = 4;
  const blocks = [];
  for (let last = false; !last; ) {
    last = (bytes[at] & 0x80) !== 0;
    const length = bytes.readUIntBE(at + 1, 3);
    blocks.push(bytes.subarray(at, at + 4 + length));
    at += 4 + length;
  }
  const MAX = 0xffffff;
  const fd = fs.openSync(to, 'w');
  try {
    fs.writeSync(fd, bytes.subarray(0, 4));
    for (const block of blocks) fs.writeSync(fd, Buffer.concat([Buffer.from([block[0] & 0x7f]), block.subarray(1)]));
    const zeros = Buffer.alloc(MAX);
    const count = Math.ceil((size - bytes.length) / (MAX + 4));
    for (let i = 0; i < count; i++) {
      const header = Buffer.from([i === count - 1 ? 0x81 : 0x01, 0xff, 0xff, 0xff]);
      fs.writeSync(fd, header);
      fs.writeSync(fd, zeros);
    }
    fs.writeSync(fd, bytes.subarray(at));
  } finally {
    fs.closeSync(fd);
  }
}

export default async function mediaPreviews({ test, eq, ok }) {
  await stopApp();
  const h = freshHome('media', ['Music'], { ...firstRunDone, walkthroughComplete: true, whatsNewSeen: '1.8.0' });
  const music = path.join(h, 'Music');
  const tone = (file, seconds) => toolOutput('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`, '-ac', '2', '-y', file]);
  const comma = { LANG: 'de_DE.UTF-8', LC_ALL: 'de_DE.UTF-8', LANGUAGE: 'de', LOCPATH: `${path.join(buildDir, 'locale')}:/usr/lib/locale` };
  await startInHome(h, [], comma);

  await test('a WAV converted to OGG shows its 5 s on the result card', async () => {
    const wav = path.join(music, 'tone.wav');
    tone(wav, 5);
    await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, wav);
    await click('[data-testid=output-picker] button', 'OGG', 'the OGG format');
    await click('[data-testid=primary-button]', 'Convert');
    // The times are read once the player is ready, that is once the waveform is drawn.
    const times = await until(() => run(`const card = document.querySelector('section[aria-label=Result] [data-testid=preview-audio]');
      if (!card) return null;
      if (card.querySelector('.pw-pv-unavailable')) return 'Preview unavailable';
      const play = card.querySelector('.pw-pv-play');
      return play && !play.disabled && [...card.querySelectorAll('.pw-pv-time')].map((t) => t.textContent).join(' ');`), 'the OGG result card', 90000);
    ok(fs.existsSync(path.join(music, 'tone.ogg')), 'tone.ogg written beside the WAV');
    eq(times, '0:00 0:05', 'the card’s times');
  });

  await test('a FLAC over 300 MiB opens in the audio editor from its prepared copy', async () => {
    const small = path.join(h, 'tmp', 'tone.flac');
    tone(small, 5);
    const flac = path.join(music, 'long tone.flac');
    paddedFlac(small, flac, PREVIEW_LIMIT + 1);
    try {
      ok(fs.statSync(flac).size > PREVIEW_LIMIT, `${fs.statSync(flac).size} bytes`);
      eq(toolOutput('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', flac]).trim(), '5.000000', 'the padded FLAC’s length');
      await run(`return ${PW}.invoke('quickdrop_open_in_app', { paths: [arguments[0]] })`, flac);
      await click('button', 'Edit audio', 'the input card’s edit button');
      const length = await until(() => run(`const d = document.querySelector('[data-testid=audio-editor]');
        if (!d) return null;
        if (d.textContent.includes('Preview unavailable')) return 'Preview unavailable';
        const apply = d.querySelector('.pw-ae__apply');
        return apply && !apply.disabled && d.querySelector('[data-testid=audio-length]').textContent;`), 'the FLAC decoded in the editor', 60000);
      eq(length, 'Length 5s', 'the editor’s length');
    } finally {
      fs.rmSync(flac, { force: true });
    }
  });

  await stopApp();
}
