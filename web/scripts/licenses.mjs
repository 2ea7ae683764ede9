// The licence texts of what the application ships from npm and elsewhere, in two steps:
//  - the page build (a Vite plugin) lists the packages whose code ends up in the bundle, plus the fonts
//    copied beside it, in dist-licenses/packages.json;
//  - the CMake build runs this file as a program to write one text file per component and an index into
//    <build>/resources/licenses, adding the packed npm tarballs the build unpacks itself (the model), and
//    the same texts in one file for the installed copy's share/licenses.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { basename, dirname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const LICENCE_FILE = /^(licen[cs]e|copying|notice|thirdpartylicenses)([._-].*)?$/i;

/** The package folder (with its package.json) that holds a module path under node_modules. */
export function packageRoot(modulePath) {
  const clean = modulePath.replace(/^\0/, '').split('?')[0];
  const marker = `${sep}node_modules${sep}`;
  const at = clean.lastIndexOf(marker);
  if (at < 0) return null;
  const rest = clean.slice(at + marker.length).split(sep);
  const depth = rest[0].startsWith('@') ? 2 : 1;
  if (rest.length < depth) return null;
  return clean.slice(0, at + marker.length) + rest.slice(0, depth).join(sep);
}

// Copied into the page's assets by the prebuild step rather than imported.
const COPIED_PACKAGES = ['@expo-google-fonts/roboto', '@expo-google-fonts/roboto-mono', 'katex', '@mediapipe/face_mesh', '@fontsource/gelasio', 'harfbuzzjs'];
const DEBIAN_FONTS = [
  { name: 'Noto Serif', package: 'fonts-noto-core', copyright: '/usr/share/doc/fonts-noto-core/copyright' },
  { name: 'Arimo, Tinos and Cousine', package: 'fonts-croscore', copyright: '/usr/share/doc/fonts-croscore/copyright' },
  { name: 'Carlito', package: 'fonts-crosextra-carlito', copyright: '/usr/share/doc/fonts-crosextra-carlito/copyright' },
  { name: 'Caladea', package: 'fonts-crosextra-caladea', copyright: '/usr/share/doc/fonts-crosextra-caladea/copyright' },
  { name: 'Dancing Script', package: 'fonts-dancingscript', copyright: '/usr/share/doc/fonts-dancingscript/copyright' },
  { name: 'Kaushan Script', package: 'fonts-kaushanscript', copyright: '/usr/share/doc/fonts-kaushanscript/copyright' },
  { name: 'Z003', package: 'fonts-urw-base35', copyright: '/usr/share/doc/fonts-urw-base35/copyright' },
];

/** Vite plugin: records the packages of every module rendered into the bundle. */
export function bundledPackages(outFile = join(web, 'dist-licenses', 'packages.json')) {
  return {
    name: 'plexiwander-bundled-packages',
    apply: 'build',
    generateBundle(_options, bundle) {
      const roots = new Set();
      for (const item of Object.values(bundle)) {
        if (item.type !== 'chunk') continue;
        for (const [id, info] of Object.entries(item.modules)) {
          if (info.renderedLength === 0) continue;
          const root = packageRoot(id);
          if (root) roots.add(root);
        }
      }
      for (const name of COPIED_PACKAGES) roots.add(join(web, 'node_modules', name));
      const packages = [...roots]
        .map((root) => {
          const meta = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8'));
          return { name: meta.name, version: meta.version, root };
        })
        .sort((a, b) => a.name.localeCompare(b.name));
      mkdirSync(dirname(outFile), { recursive: true });
      writeFileSync(outFile, JSON.stringify({ packages, debianFonts: DEBIAN_FONTS }, null, 2) + '\n');
    },
  };
}

function licenceField(meta) {
  if (typeof meta.license === 'string') return meta.license;
  if (meta.license && typeof meta.license.type === 'string') return meta.license.type;
  if (Array.isArray(meta.licenses)) return meta.licenses.map((l) => l.type ?? l).join(' OR ');
  return 'not stated';
}

function authorText(meta) {
  const a = meta.author;
  if (!a) return null;
  return typeof a === 'string' ? a : [a.name, a.email && `<${a.email}>`, a.url && `(${a.url})`].filter(Boolean).join(' ');
}

// For packages that state the MIT licence in their metadata but carry no licence file.
const MIT_TERMS = `Permission is hereby granted, free of charge, to any person obtaining a copy of this software and
associated documentation files (the "Software"), to deal in the Software without restriction, including
without limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is furnished to do so, subject to the
following conditions:

The above copyright notice and this permission notice shall be included in all copies or substantial
portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT
LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO
EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER
IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE
USE OR OTHER DEALINGS IN THE SOFTWARE.`;

// Debian's copies of the common licences, for packages that name one but carry no text of it.
const COMMON_LICENCES = '/usr/share/common-licenses';
function commonLicence(id) {
  const file = join(COMMON_LICENCES, id);
  return /^[\w.-]+$/.test(id) && existsSync(file) ? readFileSync(file, 'utf8').trim() : null;
}

/** One component's file: a header, then every licence and notice file it carries. */
function componentText({ name, version, licence, author, homepage, texts }) {
  const head = [`${name} ${version}`, `Licence: ${licence}`];
  if (author) head.push(`Author: ${author}`);
  if (homepage) head.push(`Home page: ${homepage}`);
  let body;
  const common = texts.length || licence === 'MIT' ? null : commonLicence(licence);
  if (texts.length) body = texts.map(([file, text]) => `----- ${file} -----\n\n${text.trim()}\n`).join('\n');
  else if (licence === 'MIT') body = `The package carries no licence file; its metadata states the MIT licence, whose terms are:\n\n${MIT_TERMS}\n`;
  else if (common)
    body = `The package carries no licence file; its metadata states the ${licence} licence, whose text (Debian's copy) is:\n\n${common}\n`;
  else body = 'The package carries no licence file of its own; its package metadata gives the licence above.\n';
  return `${head.join('\n')}\n\n${body}`;
}

const fileName = (name, version) =>
  `${name.replace(/^@/, '').replace(/\//g, '+').replace(/\s+/g, '-').toLowerCase()}-${version.replace(/[^\w.+~-]+/g, '_')}.txt`;

function fromFolder(root) {
  const meta = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8'));
  const texts = readdirSync(root)
    .filter((f) => LICENCE_FILE.test(f))
    .sort()
    .map((f) => [f, readFileSync(join(root, f), 'utf8')]);
  return { name: meta.name, version: meta.version, licence: licenceField(meta), author: authorText(meta), homepage: meta.homepage, texts };
}

// A packed npm tarball, read with tar (no package code is run).
function fromTarball(tarball) {
  const list = spawnSync('tar', ['-tzf', tarball], { encoding: 'utf8' });
  if (list.status !== 0) throw new Error(`cannot list ${tarball}: ${list.stderr}`);
  const entries = list.stdout.split('\n').filter(Boolean);
  const read = (entry) => {
    const r = spawnSync('tar', ['-xzOf', tarball, entry], { encoding: 'utf8', maxBuffer: 64 << 20 });
    if (r.status !== 0) throw new Error(`cannot read ${entry} of ${tarball}: ${r.stderr}`);
    return r.stdout;
  };
  const manifest = entries.find((e) => /^[^/]+\/package\.json$/.test(e));
  const meta = JSON.parse(read(manifest));
  const texts = entries
    .filter((e) => e.split('/').length === 2 && LICENCE_FILE.test(basename(e)))
    .sort()
    .map((e) => [basename(e), read(e)]);
  return { name: meta.name, version: meta.version, licence: licenceField(meta), author: authorText(meta), homepage: meta.homepage, texts };
}

// A font taken from a Debian package: its copyright file, and the package's version.
function fromDebian(font) {
  const text = existsSync(font.copyright) ? readFileSync(font.copyright, 'utf8') : '';
  const query = spawnSync('dpkg-query', ['-W', '-f', '${Version}', font.package], { encoding: 'utf8' });
  const version = query.status === 0 && query.stdout ? query.stdout : 'unknown';
  return {
    name: font.name,
    version,
    licence: /License: (\S+)/.exec(text)?.[1] ?? 'see below',
    homepage: `Debian package ${font.package}`,
    texts: text ? [['copyright', text]] : [],
  };
}

/** Writes the folder; answers the components written. */
export function writeLicences(packagesJson, outDir, tarballs = []) {
  const listed = JSON.parse(readFileSync(packagesJson, 'utf8'));
  const seen = new Set();
  const components = [
    ...listed.packages.map((p) => fromFolder(p.root)),
    ...tarballs.map(fromTarball),
    ...(listed.debianFonts ?? []).map(fromDebian),
  ].filter((c) => {
    // Two copies of one version (nested under different packages) are one component.
    const key = `${c.name}@${c.version}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
  rmSync(outDir, { recursive: true, force: true });
  mkdirSync(outDir, { recursive: true });
  const index = ['Components shipped with Plexiwander and their licences. Each has a file of its own in this folder.', ''];
  for (const c of components) {
    const file = fileName(c.name, c.version);
    writeFileSync(join(outDir, file), componentText(c));
    index.push(`${c.name} ${c.version}: ${c.licence} (${file})`);
  }
  writeFileSync(join(outDir, 'index.txt'), index.join('\n') + '\n');
  return components;
}

// As a program: licenses.mjs <packages.json> <out-dir> [<npm tarball> ...]
if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [packagesJson, outDir, ...tarballs] = process.argv.slice(2);
  if (!packagesJson || !outDir) {
    console.error('usage: licenses.mjs <packages.json> <out-dir> [<npm tarball> ...]');
    process.exit(2);
  }
  try {
    const written = writeLicences(packagesJson, outDir, tarballs.filter(Boolean));
    console.log(`licences: ${written.length} components in ${outDir}`);
  } catch (err) {
    console.error(`licences: ${err.message}`);
    process.exit(1);
  }
}
