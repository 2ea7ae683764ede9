// Puts the faces the PDF text editor writes with, and the typed signature's, under public/e/ as "{family}-{style}.ttf": five come
// from Debian's font packages as they are; Gelasio ships on npm only as WOFF/WOFF2 subsets, so its
// Latin and Latin Extended subsets are merged into one TrueType file with fontTools.
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const out = join(web, 'public/e');
const styles = { regular: 'Regular', bold: 'Bold', italic: 'Italic', bolditalic: 'BoldItalic' };
const debian = {
  arimo: '/usr/share/fonts/truetype/croscore/Arimo',
  tinos: '/usr/share/fonts/truetype/croscore/Tinos',
  cousine: '/usr/share/fonts/truetype/croscore/Cousine',
  carlito: '/usr/share/fonts/truetype/crosextra/Carlito',
  caladea: '/usr/share/fonts/truetype/crosextra/Caladea',
};
// The typed signature's three styles.
const signatures = {
  'sig-flowing.otf': '/usr/share/fonts/opentype/dancingscript/DancingScript-Regular.otf',
  'sig-handwritten.otf': '/usr/share/fonts/opentype/kaushanscript/KaushanScript-Regular.otf',
  'sig-formal.otf': '/usr/share/fonts/opentype/urw-base35/Z003-MediumItalic.otf',
};
const gelasio = join(web, 'node_modules/@fontsource/gelasio/files');
const gelasioStyles = { regular: '400-normal', bold: '700-normal', italic: '400-italic', bolditalic: '700-italic' };

mkdirSync(out, { recursive: true });
const missing = [];
for (const [family, stem] of Object.entries(debian)) {
  for (const [style, suffix] of Object.entries(styles)) {
    const from = `${stem}-${suffix}.ttf`;
    if (existsSync(from)) copyFileSync(from, join(out, `${family}-${style}.ttf`));
    else missing.push(from);
  }
}
for (const [name, from] of Object.entries(signatures)) {
  if (existsSync(from)) copyFileSync(from, join(out, name));
  else missing.push(from);
}

const merge = `
import sys
from fontTools import merge
from fontTools.ttLib import TTFont
target, *sources = sys.argv[1:]
font = merge.Merger().merge(sources)
font.flavor = None
font.save(target)
`;
const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
for (const [style, weight] of Object.entries(gelasioStyles)) {
  const sources = ['latin', 'latin-ext'].map((subset) => join(gelasio, `gelasio-${subset}-${weight}.woff2`));
  const target = join(out, `gelasio-${style}.ttf`);
  const absent = sources.filter((s) => !existsSync(s));
  if (absent.length) { missing.push(...absent); continue; }
  if (existsSync(target) && sources.every((s) => statSync(s).mtimeMs < statSync(target).mtimeMs)) continue;
  const run = spawnSync(python, ['-c', merge, target, ...sources], { encoding: 'utf8' });
  if (run.status !== 0) {
    console.error(`edit-fonts: Gelasio ${style} could not be converted (python3-fonttools and python3-brotli are needed):\n${run.stderr}`);
    process.exit(1);
  }
}
if (missing.length) {
  console.error(`edit-fonts: missing font files (fonts-croscore, fonts-crosextra-carlito, fonts-crosextra-caladea, fonts-dancingscript, fonts-kaushanscript, fonts-urw-base35; npm ci for Gelasio):\n  ${missing.join('\n  ')}`);
  process.exit(1);
}
