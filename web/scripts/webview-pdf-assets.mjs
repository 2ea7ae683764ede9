// Copies the whole TrueType faces the in-window PDF renderer lays out with and embeds, plus KaTeX's sheet and faces.
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const mods = join(web, 'node_modules');
const roboto = join(mods, '@expo-google-fonts/roboto');
const noto = '/usr/share/fonts/truetype/noto';
const mono = join(mods, '@expo-google-fonts/roboto-mono');

const faces = {
  'roboto-regular.ttf': join(roboto, '400Regular/Roboto_400Regular.ttf'),
  'roboto-italic.ttf': join(roboto, '400Regular_Italic/Roboto_400Regular_Italic.ttf'),
  'roboto-bold.ttf': join(roboto, '700Bold/Roboto_700Bold.ttf'),
  'roboto-bolditalic.ttf': join(roboto, '700Bold_Italic/Roboto_700Bold_Italic.ttf'),
  'notoserif-regular.ttf': join(noto, 'NotoSerif-Regular.ttf'),
  'notoserif-italic.ttf': join(noto, 'NotoSerif-Italic.ttf'),
  'notoserif-bold.ttf': join(noto, 'NotoSerif-Bold.ttf'),
  'notoserif-bolditalic.ttf': join(noto, 'NotoSerif-BoldItalic.ttf'),
  'robotomono-regular.ttf': join(mono, '400Regular/RobotoMono_400Regular.ttf'),
  'robotomono-italic.ttf': join(mono, '400Regular_Italic/RobotoMono_400Regular_Italic.ttf'),
  'robotomono-bold.ttf': join(mono, '700Bold/RobotoMono_700Bold.ttf'),
};

const fontsOut = join(web, 'public/f');
mkdirSync(fontsOut, { recursive: true });
const missing = [];
for (const [name, from] of Object.entries(faces)) {
  if (existsSync(from)) copyFileSync(from, join(fontsOut, name));
  else missing.push(from);
}
if (missing.length) {
  console.error(`webview-pdf-assets: missing font files (Noto Serif comes from the fonts-noto-core package; run npm ci for the rest):\n  ${missing.join('\n  ')}`);
  process.exit(1);
}

// The sheet keeps only the TrueType sources, so layout and embedding use the same files.
const katex = join(mods, 'katex/dist');
const katexOut = join(web, 'public/k');
mkdirSync(join(katexOut, 'fonts'), { recursive: true });
for (const f of readdirSync(join(katex, 'fonts'))) if (f.endsWith('.ttf')) copyFileSync(join(katex, 'fonts', f), join(katexOut, 'fonts', f));
const css = readFileSync(join(katex, 'katex.min.css'), 'utf8').replace(/url\([^)]*\.woff2?\) format\("woff2?"\),/g, '');
writeFileSync(join(katexOut, 'katex.min.css'), css);
