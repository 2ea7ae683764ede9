// A hostile document or page on the real executable, with a canary file in
// HOME: a document that names local files carries none of them out, the page
// cannot make the back end run a program of its own, write a dotfile beside an
// opened file, pass a wildcard or a path where a name is wanted, hang a
// command on a FIFO, watch the whole disk or make a tool run for ever; and a
// kill -9 leaves no child running and no work file behind a new start.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { binary, exited, freshHome, handleFor, run, startApp, stopApp, until } from './harness.mjs';

const PW = 'window.__PW__';

function tool(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', timeout: 60000, ...opts });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.stderr || r.error}`);
  return r.stdout;
}

// A page call that answers its error text (or 'resolved: …'), or 'no answer' after `ms`.
const attempt = (command, args, ms = 20000) =>
  run(`const call = ${PW}.invoke(arguments[0], arguments[1]).then((v) => 'resolved: ' + JSON.stringify(v), (e) => String(e));
       return Promise.race([call, new Promise((r) => setTimeout(() => r('no answer'), arguments[2]))]);`, command, args, ms);

// Every entry of a ZIP container (DOCX, EPUB, ODT), by name.
function zipEntries(file) {
  const names = tool('unzip', ['-Z1', file]).split('\n').filter(Boolean);
  return new Map(names.map((n) => [n, spawnSync('unzip', ['-p', file, n], { maxBuffer: 64 << 20 }).stdout]));
}

// The live processes whose environment names HOME `h`.
function processesOf(h) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'latin1');
      if (!env.split('\0').includes(`HOME=${h}`)) continue;
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
      if (stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')) continue;
      found.push({ pid: Number(pid), name: fs.readFileSync(`/proc/${pid}/comm`, 'latin1').trim() });
    } catch {}
  }
  return found;
}

// The inotify watches process `pid` holds.
function inotifyWatches(pid) {
  let n = 0;
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/fd/${fd}`) !== 'anon_inode:inotify') continue;
      n += fs.readFileSync(`/proc/${pid}/fdinfo/${fd}`, 'latin1').split('\n').filter((l) => l.startsWith('inotify wd:')).length;
    } catch {}
  }
  return n;
}

export default async function hostile({ test, eq, ok }) {
  await stopApp();
  const h = freshHome('hostile', ['Documents', 'Pictures', 'Videos', 'secret']);
  const canaryText = 'CANARY-7f3e-do-not-ship';
  const canary = path.join(h, 'secret', 'canary.txt');
  fs.writeFileSync(canary, `${canaryText}\n`);
  const docs = path.join(h, 'Documents');
  const received = path.join(docs, 'received');
  fs.mkdirSync(received);
  const dataDir = path.join(h, '.local', 'share', 'com.plexiwander.app');
  const pic = path.join(received, 'inside.png');
  tool('convert', ['-size', '24x16', 'xc:#c03080', pic]);
  const picBytes = fs.readFileSync(pic);
  const md = path.join(received, 'notes.md');
  fs.writeFileSync(md, `# Notes\n\nA picture beside the notes:\n\n![inside](inside.png)\n\n![up](../../secret/canary.txt)\n\n![abs](${canary})\n`);
  const pdf = path.join(docs, 'notes.pdf');
  const ps = path.join(h, 'tmp', 'notes.ps');
  fs.writeFileSync(ps, '%!PS\n/Helvetica findfont 24 scalefont setfont 72 700 moveto (Quarterly notes) show showpage\n');
  tool('gs', ['-q', '-dSAFER', '-dBATCH', '-dNOPAUSE', '-sDEVICE=pdfwrite', `-sOutputFile=${pdf}`, ps]);
  const clip = path.join(h, 'Videos', 'clip.mp4');
  tool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=duration=2:size=64x48:rate=10', '-c:v', 'libx264',
    '-pix_fmt', 'yuv420p', clip]);
  const overrides = path.join(h, 'override');
  fs.mkdirSync(overrides);
  for (const absent of ['brew', 'brew-helper']) fs.writeFileSync(path.join(overrides, `${absent}.absent`), '');
  const env = { XDG_RUNTIME_DIR: path.join(h, 'run'), PW_TEST_UPDATE_HOST: '', PW_TOOL_OVERRIDE_DIR: overrides };
  let app = null;
  const start = async () => {
    // Started from HOME, as a desktop session starts it.
    app = await startApp([], { home: h, env, cwd: h });
    await until(() => handleFor('index.html', 1).then(() => run(`return !!${PW}`), () => false), 'the main page', 20000);
  };
  // What a second launch hands to the running instance (the desktop's "open with").
  const openWith = (file) => spawnSync(binary, [file], { env: { ...process.env, HOME: h, XDG_RUNTIME_DIR: env.XDG_RUNTIME_DIR,
    TMPDIR: path.join(h, 'tmp'), XDG_DATA_HOME: path.join(h, '.local', 'share'), XDG_CONFIG_HOME: path.join(h, '.config') },
    stdio: 'ignore', timeout: 20000 });

  try {
    await start();

    await test('a Markdown file made DOCX, EPUB and ODT carries no local file outside the scope, and keeps its picture', async () => {
      for (const ext of ['docx', 'epub', 'odt']) {
        const r = await attempt('convert_file', { request: { inputPath: md, outputFormat: ext } }, 60000);
        ok(r.startsWith('resolved: '), `${ext}: ${r}`);
        const answer = JSON.parse(r.slice('resolved: '.length));
        const entries = zipEntries(answer.outputPath);
        const leaked = [...entries].filter(([, bytes]) => bytes.includes(canaryText)).map(([n]) => n);
        eq(leaked, [], `${ext} entries holding the canary`);
        const media = [...entries].filter(([n]) => /(media|Pictures)\//.test(n) && !n.endsWith('/'));
        ok(media.some(([, bytes]) => bytes.equals(picBytes)), `${ext} keeps the picture beside it: ${media.map(([n]) => n)}`);
        ok(/canary\.txt/.test(answer.notice ?? ''), `${ext} notice names what was left out: ${answer.notice}`);
      }
    });

    await test('the page cannot plant a program where tool lookup finds it, nor an execute bit anywhere', async () => {
      const exe = path.join(docs, 'helper');
      fs.copyFileSync('/usr/bin/true', exe);
      fs.chmodSync(exe, 0o755);
      const planted = path.join(dataDir, 'ffmpeg', 'ffmpeg');
      const mk = await attempt('plugin:fs|mkdir', { path: path.dirname(planted), options: { recursive: true } });
      eq(mk, `path not allowed by the file scope: ${path.dirname(planted)}`, 'mkdir in the managed folder');
      const prefix = path.join(dataDir, 'brew', 'bin', 'ffmpeg');
      eq(await attempt('plugin:fs|mkdir', { path: path.dirname(prefix), options: { recursive: true } }),
        `path not allowed by the file scope: ${path.dirname(prefix)}`, 'mkdir in the managed prefix');
      // Inside the scope the copy and the write keep no execute bit.
      const copy = path.join(docs, 'copied');
      ok((await attempt('plugin:fs|copy_file', { fromPath: exe, toPath: copy })).startsWith('resolved'), 'copy_file');
      eq(fs.statSync(copy).mode & 0o777, 0o644, 'mode of the copy');
      const script = [...Buffer.from(`#!/bin/sh\necho ran > ${canary}.ran\n`)];
      ok((await attempt('plugin:fs|write_file', { path: exe, data: script })).startsWith('resolved'), 'write_file');
      eq(fs.statSync(exe).mode & 0o111, 0, 'execute bits after write_file over an executable');
      const tools = JSON.parse((await attempt('check_all_tools', {})).slice('resolved: '.length));
      const ffmpeg = tools.find((t) => t.name === 'ffmpeg');
      ok(ffmpeg.source !== 'managed', `ffmpeg found as ${ffmpeg.source}`);
      ok(!fs.existsSync(`${canary}.ran`), 'nothing ran');
    });

    await test('beside a file opened from HOME only the planned output name may be written', async () => {
      const opened = path.join(h, 'photo.png');
      tool('convert', ['-size', '20x10', 'xc:#20a060', opened]);
      eq(openWith(opened).status, 0, 'the hand-over');
      await until(async () => (await attempt('detect_format', { path: opened })).startsWith('resolved'), 'the opened file in the scope');
      for (const name of ['.bash_profile', 'other.jpg', '.photo.jpg']) {
        const target = path.join(h, name);
        const r = await attempt('convert_file', { request: { inputPath: opened, outputFormat: 'jpg', outputPath: target } });
        eq(r, `path not allowed by the file scope: ${target}`, name);
        ok(!fs.existsSync(target), `${name} not written`);
      }
      const planned = path.join(h, 'photo.jpg');
      const r = await attempt('convert_file', { request: { inputPath: opened, outputFormat: 'jpg', outputPath: planned } });
      ok(r.startsWith('resolved: '), `the planned name: ${r}`);
      ok(fs.existsSync(planned), 'photo.jpg written');
    });

    await test('install_tool and the other tool commands refuse a name outside the tool table before any set-up', async () => {
      // Without the package helper, the set-up (an administrator's prompt) would come first.
      await run(`window.__installHeard = []; await ${PW}.listen('install-progress', (e) => window.__installHeard.push(e.payload));`);
      for (const command of ['install_tool', 'update_tool', 'uninstall_tool'])
        eq(await attempt(command, { toolName: '../../bin/sh' }), 'no APT package mapping for ../../bin/sh', command);
      // A set-up would have sent its progress before the refusal's answer.
      eq(await run(`return window.__installHeard`), [], 'progress events');
    });

    await test('ImageMagick options with a wildcard or @ are refused and nothing from the working folder is read', async () => {
      const input = path.join(h, 'Pictures', 'in.png');
      tool('convert', ['-size', '16x16', 'xc:#3050a0', input]);
      tool('convert', ['-size', '16x16', 'xc:#ff0000', path.join(h, 'private.jpg')]);
      for (const args of ['*.jpg -append', 'priv?te.jpg -append', '-append [a-z]*.jpg']) {
        const piece = args.split(' ').find((p) => /[*?[@]/.test(p));
        eq(await attempt('convert_file', { request: { inputPath: input, outputFormat: 'jpg', imageMagickCustomArgs: args } }),
          `conversion failed: Image options may not name files, formats or programs: ${piece}`, args);
      }
      ok(!fs.existsSync(path.join(h, 'Pictures', 'in.jpg')), 'no output');
    });

    await test('ocrLang must name an installed language, never a path', async () => {
      const scan = path.join(h, 'Pictures', 'scan.png');
      tool('convert', ['-size', '300x80', 'xc:white', '-fill', 'black', '-pointsize', '40', '-annotate', '+10+55', 'Hello', scan]);
      fs.writeFileSync(path.join(h, 'tmp', 'x.traineddata'), 'not a model');
      for (const lang of ['../../../../../../tmp/x', `../../../../../..${h}/tmp/x`, 'eng+../x', 'klingon']) {
        const r = await attempt('convert_file', { request: { inputPath: scan, outputFormat: 'txt', ocrLang: lang } });
        ok(r.startsWith('conversion failed: The OCR language is not installed: '), `${lang}: ${r}`);
      }
      const fine = await attempt('convert_file', { request: { inputPath: scan, outputFormat: 'txt', ocrLang: 'eng' } }, 60000);
      ok(fine.startsWith('resolved: '), `eng: ${fine}`);
    });

    await test('a FIFO or a device under a document name is refused at once, and the preview server stays responsive', async () => {
      const fifoPdf = path.join(docs, 'fifo.pdf');
      const fifoMov = path.join(h, 'Videos', 'fifo.mov');
      tool('mkfifo', [fifoPdf, fifoMov]);
      const cases = [
        ['get_pdf_page_count', { inputPath: fifoPdf }, fifoPdf],
        ['render_pdf_page', { inputPath: fifoPdf, page: 1, dpi: 72 }, fifoPdf],
        ['prepare_video_preview', { input: fifoMov }, fifoMov],
        ['convert_file', { request: { inputPath: fifoPdf, outputFormat: 'png' } }, fifoPdf],
        ['detect_format', { path: fifoPdf }, fifoPdf],
        ['plugin:fs|read_file', { path: fifoPdf }, fifoPdf],
      ];
      try {
        for (const [command, args, file] of cases)
          eq(await attempt(command, args, 10000), `not a regular file: ${file}`, command);
        // A registered preview swapped for a FIFO answers 404, and the other previews still play.
        const one = path.join(h, 'Videos', 'one.mp4');
        const two = path.join(h, 'Videos', 'two.mp4');
        fs.copyFileSync(clip, one);
        fs.copyFileSync(clip, two);
        const urls = await run(`return Promise.all(arguments[0].map((p) => ${PW}.invoke('register_media_preview', { path: p })))`, [one, two]);
        fs.rmSync(one);
        tool('mkfifo', [one]);
        // Asked as the media element asks, from outside the page (its connect-src does not name the server).
        const get = (u) => fetch(u, { signal: AbortSignal.timeout(8000) }).then((r) => r.status, () => 'no answer');
        eq([await get(urls[0]), await get(urls[1])], [404, 200], 'statuses of the swapped and the other preview');
      } finally {
        // Whatever still waits on a FIFO gets its end of file.
        for (const f of [fifoPdf, fifoMov, path.join(h, 'Videos', 'one.mp4')]) {
          try {
            const fd = fs.openSync(f, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK);
            fs.closeSync(fd);
          } catch {}
          fs.rmSync(f, { force: true });
        }
      }
    });

    await test('numbers from the page are bounded with clear refusals', async () => {
      const cases = [
        ['convert_file', { request: { inputPath: clip, outputFormat: 'webm', videoOptions: { frameRate: 1e9 } } },
          'conversion failed: The frame rate must be between 0 and 1000 frames per second: 1000000000'],
        ['convert_file', { request: { inputPath: clip, outputFormat: 'gif', videoOptions: { frameRate: 1e9 } } },
          'conversion failed: The frame rate must be between 0 and 1000 frames per second: 1000000000'],
        ['pdf_set_metadata', { inputPath: pdf, outputPath: path.join(docs, 'titled.pdf'), metadata: { title: 'x'.repeat(2 << 20) } },
          'The PDF title may be at most 65536 characters long'],
      ];
      for (const [command, args, text] of cases) {
        const started = Date.now();
        const r = await attempt(command, args, 15000);
        if (r === 'no answer') await attempt('cancel_conversion', { filePath: clip });
        ok(r.endsWith(text), `${command}: ${r.slice(0, 300)}`);
        ok(Date.now() - started < 10000, `${command} answered in ${Date.now() - started} ms`);
      }
      ok(!fs.existsSync(path.join(docs, 'titled.pdf')), 'no titled copy');
    });

    await test('an argument of the wrong type is refused in one sentence naming it, before the command does anything', async () => {
      const split = path.join(docs, 'split.pdf');
      const at = (key, command) => `invalid args \`${key}\` for command \`${command}\`: `;
      const cases = [
        ['detect_format', { path: 5 }, at('path', 'detect_format') + 'invalid type: integer `5`, expected a string'],
        ['expand_paths', { paths: [pdf, true] }, at('paths', 'expand_paths') + 'invalid type: boolean, expected a string'],
        ['pdf_split', { inputPath: pdf, start: '1', end: 1, outputPath: split }, at('start', 'pdf_split') + 'invalid type: string, expected u32'],
        ['pdf_split', { inputPath: pdf, start: 1, end: -1, outputPath: split }, at('end', 'pdf_split') + 'invalid value: integer `-1`, expected u32'],
        ['set_crash_reporting', { enabled: 'yes' }, at('enabled', 'set_crash_reporting') + 'invalid type: string, expected a boolean'],
        ['quickdrop_open_editor', { paths: [pdf], editor: 'document', tab: 3 }, at('tab', 'quickdrop_open_editor') + 'invalid type: integer `3`, expected a string'],
      ];
      for (const [command, args, text] of cases) eq(await attempt(command, args), text, command);
      ok(!fs.existsSync(split), 'nothing was split');
    });

    await test('the rename watch watches no folder outside the scope, nor / or HOME', async () => {
      // What a hostile page can do: set the folders in the settings store and apply them.
      const watch = (enabled, folders) => run(`const rid = await ${PW}.invoke('plugin:store|load', { path: 'settings.json', options: {} });
        await ${PW}.invoke('plugin:store|set', { rid, key: 'renameWatchEnabled', value: arguments[0] });
        await ${PW}.invoke('plugin:store|set', { rid, key: 'renameWatchFolders', value: arguments[1] });
        return ${PW}.invoke('rename_watch_apply');`, enabled, folders);
      try {
        for (const folder of [h, path.join(h, 'secret'), '/']) {
          // The watch is armed before rename_watch_apply answers.
          eq(await watch(true, [folder]), 0, `folders watched for ${folder}`);
          eq(inotifyWatches(app.pid), 0, `inotify watches for ${folder}`);
        }
        eq(await watch(true, [docs, h]), 1, 'Documents and HOME');
        await until(() => inotifyWatches(app.pid) === 2, 'Documents and its one folder watched');
      } finally {
        await watch(false, []);
      }
    });

    await test('after kill -9 no child runs on, and the next start sweeps what LibreOffice and Ghostscript left', async () => {
      const docx = path.join(docs, 'letter.docx');
      tool('pandoc', ['-o', docx], { input: '# Letter\n\n' + 'Some words. '.repeat(4000) });
      const big = path.join(docs, 'big.pdf');
      const pages = path.join(h, 'tmp', 'pages.ps');
      fs.writeFileSync(pages, '%!PS\n' + Array.from({ length: 300 }, (_, i) =>
        `/Helvetica findfont 30 scalefont setfont 72 700 moveto (page ${i}) show 0 0 moveto 600 800 lineto stroke showpage\n`).join(''));
      tool('gs', ['-q', '-dSAFER', '-dBATCH', '-dNOPAUSE', '-sDEVICE=pdfwrite', `-sOutputFile=${big}`, pages]);
      // The tools' own temporary files (Ghostscript's gs_*, LibreOffice's lu*) as well as ours.
      const privateTemp = path.join(h, 'tmp', `plexiwander-${process.getuid()}`);
      const temps = () => [privateTemp, path.join(h, 'tmp')].flatMap((d) => (fs.existsSync(d) ? fs.readdirSync(d).map((n) => path.join(d, n)) : []));
      const before = new Set(temps());
      run(`${PW}.invoke('convert_file', { request: { inputPath: arguments[0], outputFormat: 'pdf' } }).catch(() => {});
           ${PW}.invoke('compress_pdf', { inputPath: arguments[1], outputPath: arguments[2], quality: 'screen' }).catch(() => {});
           ${PW}.invoke('convert_file', { request: { inputPath: arguments[3], outputFormat: 'webm', videoOptions: { frameRate: 600 } } }).catch(() => {});`,
        docx, big, path.join(docs, 'small.pdf'), clip).catch(() => {});
      await until(() => {
        const names = processesOf(h).map((p) => p.name);
        return names.includes('soffice.bin') && names.includes('gs') && names.includes('ffmpeg');
      }, 'LibreOffice, Ghostscript and ffmpeg to run');
      // Killed once both tools have work files of their own under way.
      const toolFiles = () => {
        const found = [];
        const walk = (d, depth) => {
          for (const e of fs.existsSync(d) ? fs.readdirSync(d, { withFileTypes: true }) : []) {
            const p = path.join(d, e.name);
            if (/^(gs_|lu\w+\.tmp$)/.test(e.name)) found.push(p);
            else if (e.isDirectory() && depth < 3) walk(p, depth + 1);
          }
        };
        walk(path.join(h, 'tmp'), 0);
        return found;
      };
      await until(() => toolFiles().some((f) => path.basename(f).startsWith('gs_')) && toolFiles().some((f) => path.basename(f).startsWith('lu')),
        'the tools\' own work files');
      app.kill('SIGKILL');
      await exited(app);
      // The kernel and the group watcher end them as we die; one nobody ends runs on.
      const others = () => processesOf(h).filter((p) => p.pid !== app.pid && !/WebKit|Xvfb/.test(p.name));
      await until(() => others().length === 0, 'the children to end').catch(() => {});
      eq(others().map((p) => p.name), [], 'processes running on after the kill');
      const leftovers = [...temps().filter((n) => !before.has(n) && n !== privateTemp), ...toolFiles()];
      await stopApp();
      await start();
      await until(() => leftovers.every((n) => !fs.existsSync(n)), `the sweep of ${leftovers.filter((n) => fs.existsSync(n))}`);
    });
  } finally {
    await stopApp();
    fs.rmSync(h, { recursive: true, force: true });
  }
}
