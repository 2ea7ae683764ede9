// Copies the PDFium WebAssembly module of @embedpdf/pdfium, and HarfBuzz's font subsetter that the text
// editor cuts its faces down with, to public/w/ under the fixed names the PDF editor loads them by, so
// the page never fetches them from anywhere but itself.
import { copyFileSync, existsSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const assets = {
  'c0af5a6aca.wasm': 'node_modules/@embedpdf/pdfium/dist/pdfium.wasm',
  'hb-subset.wasm': 'node_modules/harfbuzzjs/dist/harfbuzz-subset.wasm',
};
mkdirSync(join(web, 'public/w'), { recursive: true });
for (const [name, path] of Object.entries(assets)) {
  const from = join(web, path);
  if (!existsSync(from)) {
    console.error(`pdfium-asset: missing ${from} (run npm ci in web/)`);
    process.exit(1);
  }
  copyFileSync(from, join(web, 'public/w', name));
}
