// Conversions that once said "done" with a wrong or missing result, on the
// real executable: what they write is the format asked for, and a document
// renamed in a watched folder is converted from what it was.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { firstRunDone, freshHome, run, settingsFile, startInHome, stopApp, toolOutput, until } from './harness.mjs';

const PW = 'window.__PW__';

const tool = toolOutput;
const head = (file, n) => fs.readFileSync(file).subarray(0, n);
const starts = (file, bytes) => Buffer.compare(head(file, bytes.length), Buffer.from(bytes)) === 0;

export default async function results({ test, eq, ok }) {
  await stopApp();  // whichever instance an earlier suite left

  const h = freshHome('results', ['Pictures', 'Documents']);
  const pictures = path.join(h, 'Pictures');
  const documents = path.join(h, 'Documents');
  fs.writeFileSync(settingsFile(h), JSON.stringify({ ...firstRunDone, renameWatchEnabled: true, renameWatchFolders: [documents] }));
  const photo = path.join(pictures, 'holiday.jpg');
  tool('convert', ['-size', '640x400', 'gradient:orange-navy', '-quality', '90', photo]);

  await startInHome(h);

  const convert = (request) => run(`
    try { return { result: await ${PW}.invoke('convert_file', { request: arguments[0] }) }; }
    catch (e) { return { error: String(e) }; }`, request);

  await test('a photo becomes real JPEG XL, an icon of at most 256 px, EPS and a cropped PDF', async () => {
    const cases = [
      [{ outputFormat: 'jxl' }, [0xff, 0x0a]],
      [{ outputFormat: 'ico' }, [0, 0, 1, 0]],
      [{ outputFormat: 'eps' }, [...Buffer.from('%!PS-Adobe-3.0 EPSF')]],
      [{ outputFormat: 'pdf', cropX: 0, cropY: 0, cropW: 300, cropH: 200 }, [...Buffer.from('%PDF-')]],
    ];
    for (const [options, magic] of cases) {
      const r = await convert({ inputPath: photo, ...options });
      ok(!r.error, `${options.outputFormat}: ${r.error}`);
      eq(r.result.outputPath, path.join(pictures, `holiday.${options.outputFormat}`), 'output path');
      ok(starts(r.result.outputPath, magic), `${options.outputFormat} holds ${[...head(r.result.outputPath, 8)]}`);
    }
    eq(tool('identify', ['-format', '%w %h', path.join(pictures, 'holiday.ico')]), '256 160', 'icon size');
  });

  await test('a workbook becomes JSON', async () => {
    const csv = path.join(documents, 'stock.csv');
    fs.writeFileSync(csv, 'fruit,count\npears,4\n');
    const xlsx = await convert({ inputPath: csv, outputFormat: 'xlsx' });
    ok(!xlsx.error, `xlsx: ${xlsx.error}`);
    const json = await convert({ inputPath: xlsx.result.outputPath, outputFormat: 'json' });
    ok(!json.error, `json: ${json.error}`);
    eq(JSON.parse(fs.readFileSync(json.result.outputPath, 'utf8')), [{ fruit: 'pears', count: 4 }], 'the JSON');
  });

  await test('a DOCX renamed to .pdf in a watched folder becomes a real PDF', async () => {
    await run(`window.__resultCards = []; await ${PW}.listen('rename://stage', (e) => window.__resultCards.push(e.payload));`);
    const md = path.join(h, 'report.md');
    fs.writeFileSync(md, 'Quarterly words.\n');
    // Made outside the watched folder and moved in: only the user's rename
    // below pairs its two halves there.
    const made = path.join(h, 'report.docx');
    tool('pandoc', [md, '-o', made]);
    const docx = path.join(documents, 'report.docx');
    fs.renameSync(made, docx);
    const pdf = path.join(documents, 'report.pdf');
    fs.renameSync(docx, pdf);
    const cards = await until(async () => {
      const c = await run(`return window.__resultCards`);
      return c.length >= 2 && c;
    }, 'the done card', 60000);
    eq(cards.map((c) => c.kind), ['converting', 'done'], 'card kinds');
    eq(cards[0].caption, 'DOCX to PDF', 'caption');
    ok(starts(pdf, [...Buffer.from('%PDF-')]), 'report.pdf holds a PDF');
    ok(tool('pdftotext', [pdf, '-']).includes('Quarterly words.'), 'the words are in the PDF');
    ok(starts(docx, [0x50, 0x4b, 3, 4]), 'the original is back under its old name');
  });

  await stopApp();
  fs.rmSync(h, { recursive: true, force: true });
}
