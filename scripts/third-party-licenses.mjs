// Writes the licences of what the installed application carries from others:
//   node scripts/third-party-licenses.mjs OUT [MODEL_TARBALL]
// the npm packages the page is built from (the lock file's non-development
// packages, and the font packages whose files the page copies), the Noto
// Serif faces it embeds, and the background-removal weights' licence from
// their npm tarball.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const [out, modelTarball] = process.argv.slice(2);
if (!out) {
  console.error('usage: third-party-licenses.mjs OUT [MODEL_TARBALL]');
  process.exit(2);
}
const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'web');
// Development packages whose files end up in the page all the same
// (web/scripts/webview-pdf-assets.mjs copies their faces).
const bundledDevPackages = ['@expo-google-fonts/roboto', '@expo-google-fonts/roboto-mono'];

const lock = JSON.parse(fs.readFileSync(path.join(web, 'package-lock.json'), 'utf8'));
const wanted = Object.entries(lock.packages)
  .filter(([where, p]) => where.startsWith('node_modules/') && (!p.dev || bundledDevPackages.includes(where.slice(13))))
  .sort(([a], [b]) => a.localeCompare(b));

const licenceFile = /^(licen[cs]e|copying|notice)(\.|-|$)/i;
const sections = [];
const missing = [];
for (const [where, p] of wanted) {
  const dir = path.join(web, where);
  const name = where.slice(where.lastIndexOf('node_modules/') + 13);
  let texts = [];
  try {
    texts = fs
      .readdirSync(dir)
      .filter((f) => licenceFile.test(f))
      .sort()
      .map((f) => fs.readFileSync(path.join(dir, f), 'utf8').trim());
  } catch {
    // optional packages for other platforms are not installed
    if (p.optional) continue;
    missing.push(where);
    continue;
  }
  const licence = p.license || 'see the package';
  sections.push(`${name} ${p.version} (${licence})\n\n${texts.length ? texts.join('\n\n') : `Licensed under ${licence}; the package ships no licence file.`}`);
}
if (missing.length) {
  console.error(`third-party-licenses: not installed (run npm ci in web/): ${missing.join(', ')}`);
  process.exit(1);
}

const noto = '/usr/share/doc/fonts-noto-core/copyright';
if (fs.existsSync(noto)) sections.push(`Noto Serif, from Debian's fonts-noto-core\n\n${fs.readFileSync(noto, 'utf8').trim()}`);
if (modelTarball && fs.existsSync(modelTarball)) {
  const text = execFileSync('tar', ['-xzOf', modelTarball, 'package/LICENSE.md'], { encoding: 'utf8', maxBuffer: 1 << 24 });
  sections.push(`@imgly/background-removal-data: the background-removal weights in resources/models\n\n${text.trim()}`);
}

const rule = `\n\n${'='.repeat(78)}\n\n`;
fs.mkdirSync(path.dirname(out), { recursive: true });
fs.writeFileSync(out, `Plexiwander carries the following works of others, under their own licences.${rule}${sections.join(rule)}\n`);
