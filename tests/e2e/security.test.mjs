// Hostile requests from the page on the real executable: filter graphs that
// read files or load code, and commands aimed outside the file scope. Each
// is refused with its text and leaves the files as they were.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, handleFor, run, startApp, stopApp, until } from './harness.mjs';

const PW = 'window.__PW__';

function tool(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', timeout: 30000, ...opts });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.stderr || r.error}`);
  return r.stdout;
}

// A page call that answers its error text (or 'resolved: …').
const attempt = (command, args) =>
  run(`try { return 'resolved: ' + JSON.stringify(await ${PW}.invoke(arguments[0], arguments[1])); }
       catch (e) { return String(e); }`, command, args);

export default async function security({ test, eq, ok }) {
  await stopApp();  // whichever instance an earlier suite left
  const h = freshHome('security', ['Documents', 'Videos', '.ssh']);
  const secret = path.join(h, '.ssh', 'x');
  fs.writeFileSync(secret, 'SECRET-KEY-MATERIAL\n');
  const clip = path.join(h, 'Videos', 'clip.mp4');
  tool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=duration=1:size=64x48:rate=5', '-f', 'lavfi',
    '-i', 'sine=duration=1', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', clip]);
  const pdf = path.join(h, 'Documents', 'notes.pdf');
  const ps = path.join(h, 'tmp', 'notes.ps');
  fs.writeFileSync(ps, '%!PS\n/Helvetica findfont 24 scalefont setfont 72 700 moveto (Quarterly notes) show showpage\n');
  tool('gs', ['-q', '-dSAFER', '-dBATCH', '-dNOPAUSE', '-sDEVICE=pdfwrite', `-sOutputFile=${pdf}`, ps]);
  const listing = (dir) => fs.readdirSync(dir).sort();

  try {
    await startApp([], { home: h, env: { XDG_RUNTIME_DIR: path.join(h, 'run') } });
    await until(() => handleFor('index.html', 1).then(() => true, () => false), 'the main page', 20000);
    await until(() => run(`return !!${PW}`), 'the bridge', 20000);

    await test('filter graphs that read a secret or load a library are refused and write nothing', async () => {
      const cases = [
        { what: 'drawtext', videoOptions: { videoFilter: `drawtext=textfile=${secret}:fontsize=24` },
          text: 'conversion failed: ffmpeg filter option not allowed: drawtext textfile (it reads or writes a file)' },
        { what: 'ladspa', videoOptions: { audioFilter: 'ladspa=file=/usr/lib/ladspa/amp.so:plugin=amp_mono' },
          text: 'conversion failed: ffmpeg filter not allowed: ladspa (it can load code or open files or sockets)' },
        { what: '-filter:v', videoOptions: { customArgs: `-filter:v movie=${secret}` },
          text: 'conversion failed: ffmpeg filter not allowed: movie (it can load code or open files or sockets)' },
      ];
      for (const c of cases) {
        const r = await attempt('convert_file', { request: { inputPath: clip, outputFormat: 'webm', videoOptions: c.videoOptions } });
        eq(r, c.text, c.what);
      }
      // Image filters of a GIF go through the same check.
      const gif = await attempt('convert_file', { request: { inputPath: clip, outputFormat: 'gif', imageFilters: `drawtext=textfile=${secret}` } });
      eq(gif, cases[0].text, 'gif');
      eq(listing(path.join(h, 'Videos')), ['clip.mp4'], 'Videos after the refusals');
      // The page's own kind of edit still converts.
      const fine = await attempt('convert_file', { request: { inputPath: clip, outputFormat: 'webm', videoOptions: { videoFilter: 'crop=32:24:0:0,hflip' } } });
      ok(fine.startsWith('resolved: '), `a plain crop: ${fine}`);
      eq(tool('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width', '-of', 'csv=p=0',
        path.join(h, 'Videos', 'clip.webm')]).trim(), '32', 'cropped width');
    });

    await test('pdf_extract_text aimed outside the file scope is refused and the file there stays', async () => {
      const before = fs.readFileSync(secret);
      const r = await attempt('pdf_extract_text', { inputPath: pdf, outputPath: secret });
      eq(r, `path not allowed by the file scope: ${secret}`, 'output outside');
      ok(fs.readFileSync(secret).equals(before), 'the secret is unchanged');
      const inside = await attempt('pdf_extract_text', { inputPath: pdf, outputPath: path.join(h, 'Documents', 'notes.txt') });
      ok(inside.startsWith('resolved: '), `inside the scope: ${inside}`);
      ok(fs.readFileSync(path.join(h, 'Documents', 'notes.txt'), 'utf8').includes('Quarterly notes'), 'text extracted');
    });

    await test('commands refuse inputs outside the file scope, missing or not', async () => {
      const cases = [
        ['detect_format', { path: secret }],
        ['get_pdf_page_count', { inputPath: secret }],
        ['render_pdf_page', { inputPath: secret, page: 1, dpi: 72 }],
        ['generate_thumbnail', { inputPath: secret }],
        ['pdf_split', { inputPath: secret, start: 1, end: 1, outputPath: path.join(h, 'Documents', 'split.pdf') }],
        ['convert_file', { request: { inputPath: secret, outputFormat: 'txt' } }],
        ['detect_format', { path: path.join(h, '.ssh', 'absent') }],
      ];
      for (const [command, args] of cases) {
        const r = await attempt(command, args);
        const shown = args.path ?? args.inputPath ?? args.request.inputPath;
        eq(r, `path not allowed by the file scope: ${shown}`, command);
      }
      eq(listing(path.join(h, 'Documents')), ['notes.pdf', 'notes.txt'], 'Documents');
    });
  } finally {
    await stopApp();
    fs.rmSync(h, { recursive: true, force: true });
  }
}
