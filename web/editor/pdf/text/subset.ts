// Fonts cut down to the characters a text uses (HarfBuzz's subsetter, a WebAssembly module among the
// page's assets): a face embedded whole costs hundreds of kilobytes for a word, and its full character
// map sends readers' text extraction to whichever character of a shared glyph comes last (a typed
// hyphen read back as a soft hyphen).
import hbSubsetWasm from 'harfbuzzjs/dist/harfbuzz-subset.wasm?url';

export const HB_SUBSET_WASM = hbSubsetWasm;

export interface HbSubset {
  memory: WebAssembly.Memory;
  malloc(size: number): number;
  free(ptr: number): void;
  hb_blob_create(data: number, length: number, mode: number, user: number, destroy: number): number;
  hb_blob_destroy(blob: number): void;
  hb_blob_get_data(blob: number, length: number): number;
  hb_blob_get_length(blob: number): number;
  hb_face_create(blob: number, index: number): number;
  hb_face_destroy(face: number): void;
  hb_face_reference_blob(face: number): number;
  hb_set_add(set: number, codepoint: number): void;
  hb_subset_input_create_or_fail(): number;
  hb_subset_input_destroy(input: number): void;
  hb_subset_input_unicode_set(input: number): number;
  hb_subset_input_get_flags(input: number): number;
  hb_subset_input_set_flags(input: number, flags: number): void;
  hb_subset_or_fail(face: number, input: number): number;
}

const MEMORY_MODE_READONLY = 1;
// Hinting is for screens at small sizes; a PDF reader draws the outlines.
const SUBSET_FLAGS_NO_HINTING = 1 << 0;

/** Starts the subsetter from its WebAssembly bytes (tests hand them in directly). */
export async function startSubsetter(wasm: Uint8Array): Promise<HbSubset> {
  const { instance } = await WebAssembly.instantiate(wasm as BufferSource);
  return instance.exports as unknown as HbSubset;
}

/** The font with only the glyphs of `codepoints` (and the ones they are built from) and a character map of just those. */
export function subsetFont(hb: HbSubset, font: Uint8Array, codepoints: Set<number>): Uint8Array {
  const data = hb.malloc(font.length);
  new Uint8Array(hb.memory.buffer).set(font, data);
  const blob = hb.hb_blob_create(data, font.length, MEMORY_MODE_READONLY, 0, 0);
  const face = hb.hb_face_create(blob, 0);
  hb.hb_blob_destroy(blob);
  const input = hb.hb_subset_input_create_or_fail();
  try {
    if (!input) throw new Error('the font could not be cut down');
    const unicodes = hb.hb_subset_input_unicode_set(input);
    for (const c of codepoints) hb.hb_set_add(unicodes, c);
    hb.hb_subset_input_set_flags(input, hb.hb_subset_input_get_flags(input) | SUBSET_FLAGS_NO_HINTING);
    const subset = hb.hb_subset_or_fail(face, input);
    if (!subset) throw new Error('the font could not be cut down');
    const out = hb.hb_face_reference_blob(subset);
    try {
      const at = hb.hb_blob_get_data(out, 0);
      const length = hb.hb_blob_get_length(out);
      return taggedFont(new Uint8Array(hb.memory.buffer, at, length).slice(), subsetTag(codepoints));
    } finally {
      hb.hb_blob_destroy(out);
      hb.hb_face_destroy(subset);
    }
  } finally {
    if (input) hb.hb_subset_input_destroy(input);
    hb.hb_face_destroy(face);
    hb.free(data);
  }
}

/** The code points of a text, with the space every line of it may need. */
export function codepointsOf(...texts: string[]): Set<number> {
  const out = new Set<number>([0x20]);
  for (const t of texts) for (const ch of t) out.add(ch.codePointAt(0)!);
  return out;
}

const u16 = (b: Uint8Array, at: number) => (b[at] << 8) | b[at + 1];
const u32 = (b: Uint8Array, at: number) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;

function checksum(b: Uint8Array): number {
  let sum = 0;
  for (let i = 0; i < b.length; i += 4) sum = (sum + (((b[i] << 24) | ((b[i + 1] ?? 0) << 16) | ((b[i + 2] ?? 0) << 8) | (b[i + 3] ?? 0)) >>> 0)) >>> 0;
  return sum;
}

/** Six capitals that stand for a set of characters: the same cut gets the same tag, so a saved file does not depend on the run. */
export function subsetTag(codepoints: Iterable<number>): string {
  let h = 2166136261;
  for (const c of [...codepoints].sort((a, b) => a - b)) h = Math.imul(h ^ c, 16777619) >>> 0;
  let tag = '';
  for (let i = 0; i < 6; i++) {
    tag += String.fromCharCode(65 + (h % 26));
    h = Math.floor(h / 26) + Math.imul(i + 1, 40503);
  }
  return tag;
}

/**
 * The font with its PostScript name prefixed "TAG+": the name a PDF gives a font it embeds only in
 * part, which readers (and pdffonts) go by. Everything else in the font is kept as it is.
 */
export function taggedFont(font: Uint8Array, tag: string): Uint8Array {
  const count = u16(font, 4);
  const tables = Array.from({ length: count }, (_, i) => {
    const at = 12 + i * 16;
    return { tag: String.fromCharCode(...font.subarray(at, at + 4)), offset: u32(font, at + 8), length: u32(font, at + 12) };
  });
  const name = tables.find((t) => t.tag === 'name');
  if (!name) return font;
  const old = font.subarray(name.offset, name.offset + name.length);
  const records = Array.from({ length: u16(old, 2) }, (_, i) => {
    const at = 6 + i * 12;
    const [platform, encoding, language, id, length, offset] = [0, 2, 4, 6, 8, 10].map((o) => u16(old, at + o));
    return { platform, encoding, language, id, bytes: old.subarray(u16(old, 4) + offset, u16(old, 4) + offset + length) };
  });
  const psName = records.find((r) => r.id === 6 && r.platform === 1) ?? records.find((r) => r.id === 6);
  if (!psName) return font;
  const plain = psName.platform === 1 ? String.fromCharCode(...psName.bytes) : String.fromCharCode(...Array.from({ length: psName.bytes.length / 2 }, (_, i) => u16(psName.bytes, i * 2)));
  const taggedName = `${tag}+${plain}`;
  const utf16 = Uint8Array.from([...taggedName].flatMap((ch) => [0, ch.charCodeAt(0) & 0xff]));
  const ascii = Uint8Array.from([...taggedName].map((ch) => ch.charCodeAt(0) & 0xff));
  const kept = records.filter((r) => r.id !== 6);
  const all = [...kept, { platform: 1, encoding: 0, language: 0, id: 6, bytes: ascii }, { platform: 3, encoding: 1, language: 0x409, id: 6, bytes: utf16 }];
  // Records sorted by platform, encoding, language, name, as the format asks.
  all.sort((a, b) => a.platform - b.platform || a.encoding - b.encoding || a.language - b.language || a.id - b.id);
  const head = 6 + all.length * 12;
  const storage = all.reduce((n, r) => n + r.bytes.length, 0);
  const table = new Uint8Array(head + storage);
  const put16 = (b: Uint8Array, at: number, v: number) => ((b[at] = (v >> 8) & 0xff), (b[at + 1] = v & 0xff));
  put16(table, 2, all.length);
  put16(table, 4, head);
  let offset = 0;
  all.forEach((r, i) => {
    [r.platform, r.encoding, r.language, r.id, r.bytes.length, offset].forEach((v, k) => put16(table, 6 + i * 12 + k * 2, v));
    table.set(r.bytes, head + offset);
    offset += r.bytes.length;
  });
  // The font again, each table on a four-byte boundary, with fresh checksums.
  const bodies = tables.map((t) => (t === name ? table : font.subarray(t.offset, t.offset + t.length)));
  const dirSize = 12 + count * 16;
  const size = bodies.reduce((n, b) => n + ((b.length + 3) & ~3), dirSize);
  const out = new Uint8Array(size);
  out.set(font.subarray(0, 12));
  const put32 = (at: number, v: number) => [24, 16, 8, 0].forEach((s, k) => (out[at + k] = (v >>> s) & 0xff));
  let at = dirSize;
  let headAt = -1;
  tables.forEach((t, i) => {
    const body = bodies[i];
    out.set(font.subarray(12 + i * 16, 12 + i * 16 + 4), 12 + i * 16);
    if (t.tag === 'head') {
      headAt = at;
      const copy = body.slice();
      copy.fill(0, 8, 12);
      body.length && out.set(copy, at);
    } else out.set(body, at);
    put32(12 + i * 16 + 4, checksum(out.subarray(at, at + body.length)));
    put32(12 + i * 16 + 8, at);
    put32(12 + i * 16 + 12, body.length);
    at += (body.length + 3) & ~3;
  });
  if (headAt >= 0) put32(headAt + 8, (0xb1b0afba - checksum(out)) >>> 0);
  return out;
}
