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
