// Copies the PDFium WebAssembly module of @embedpdf/pdfium to public/w/ under the fixed name the PDF
// editor loads it by, so the page never fetches it from anywhere but itself.
import { copyFileSync, existsSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const from = join(web, 'node_modules/@embedpdf/pdfium/dist/pdfium.wasm');
if (!existsSync(from)) {
  console.error(`pdfium-asset: missing ${from} (run npm ci in web/)`);
  process.exit(1);
}
mkdirSync(join(web, 'public/w'), { recursive: true });
copyFileSync(from, join(web, 'public/w/c0af5a6aca.wasm'));
