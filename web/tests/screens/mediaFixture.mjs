// Small media files made by ffmpeg for the screen tests, as byte arrays the fake file system answers.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function ffmpeg(name, args) {
  const dir = mkdtempSync(join(tmpdir(), 'pw-media-'));
  try {
    const out = join(dir, name);
    const made = spawnSync('ffmpeg', ['-v', 'error', ...args, out]);
    if (made.status !== 0) throw new Error(`ffmpeg: ${made.stderr}`);
    return Array.from(readFileSync(out));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** A mono 330 Hz tone as WAV. */
export const toneWav = (seconds = 4) => ffmpeg('tone.wav', ['-f', 'lavfi', '-i', `sine=frequency=330:duration=${seconds}:sample_rate=8000`, '-ac', '1']);

/** A long, small mono tone as MP3 (8 kbit/s), for what only a long file shows. */
export const longToneMp3 = (seconds) =>
  ffmpeg('long.mp3', ['-f', 'lavfi', '-i', `sine=frequency=330:duration=${seconds}:sample_rate=8000`, '-ac', '1', '-c:a', 'libmp3lame', '-b:a', '8k']);

/** A 320 × 240 test picture with a tone, as WebM. */
export const clipWebm = (seconds = 2) =>
  ffmpeg('clip.webm', [
    '-f', 'lavfi', '-i', `testsrc=size=320x240:rate=10:duration=${seconds}`, '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`,
    '-c:v', 'libvpx', '-b:v', '200k', '-c:a', 'libvorbis', '-shortest',
  ]);

/** Bytes as a data URL of a type, as the preview server's address stands in for in the screen tests. */
export const dataUrl = (bytes, type) => `data:${type};base64,${Buffer.from(bytes).toString('base64')}`;
