// Lays out the face model and its runtime under public/fd/ from two pinned npm packages:
//   the runtime loader and WebAssembly of @mediapipe/tasks-vision, copied as they are;
//   a face-landmarker bundle (.task) made from the face detector and the 478-point landmark
//   model (with iris points) packed inside @mediapipe/face_mesh.
// Two changes make them the runtime's kind of model: each gets the metadata record the runtime reads
// (it refuses float models without input normalisation, which the packed ones lack), and the landmark
// model gets operators that join its mesh, lip, eye and iris outputs into the one list of 478 points
// the runtime expects. Every input is checked against its pinned hash, so a changed package stops
// the build; the output is the same on every build.
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { crc32 } from 'node:zlib';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const mods = join(web, 'node_modules');
const out = join(web, 'public/fd');

const PINNED = {
  '@mediapipe/tasks-vision/wasm/vision_wasm_internal.js': '2aa5fd3fdd3d8208cd7587df0bb19fb6925c4ea16a76dd025aedc1f64d6a6309',
  '@mediapipe/tasks-vision/wasm/vision_wasm_internal.wasm': '225bc06c0f51a9cf31fea0e9e0b0243e9e01fb5ef332cc1a7fa6656dbdfdaabf',
  '@mediapipe/face_mesh/face_mesh_solution_packed_assets.data': 'dbe5905c582c0462cdaea17e7e6ecea92edaa8cccc515c5e2e7291f2cbb5fb99',
};
// Where the packed file holds each model (from the package's packed-assets loader).
const PACKED = {
  detector: { name: 'face_detection_short_range.tflite', start: 3757224, end: 3986256 },
  landmarks: { name: 'face_landmark_with_attention.tflite', start: 0, end: 2495952 },
  geometry: { name: 'geometry_pipeline_metadata_landmarks.binarypb', start: 3737848, end: 3757224 },
};

function pinned(rel) {
  let bytes;
  try {
    bytes = readFileSync(join(mods, rel));
  } catch {
    fail(`missing ${rel} (run npm ci in web/)`);
  }
  const got = createHash('sha256').update(bytes).digest('hex');
  if (got !== PINNED[rel]) fail(`${rel} has sha256 ${got}, not the pinned ${PINNED[rel]}`);
  return bytes;
}

function fail(message) {
  console.error(`face-model-assets: ${message}`);
  process.exit(1);
}

// ---- a minimal FlatBuffers writer. Objects are laid out front to back, each parent before its
// children, so every offset points forward as the format requires; `ext` points into the original
// model, which is placed after everything written here.
const table = (fields) => ({ t: 'table', fields });
const str = (s) => ({ t: 'string', s });
const vec = (items) => ({ t: 'vector', items });
const ints = (values) => ({ t: 'ints', values });
const floats = (values) => ({ t: 'floats', values });
const bytes = (data) => ({ t: 'bytes', data });
const u8 = (v) => ({ t: 'u8', v });
const i32 = (v) => ({ t: 'i32', v });
const ext = (at) => (at ? { t: 'ext', at } : null);

class Writer {
  constructor() {
    this.out = [];
    this.exts = [];
  }
  get pos() {
    return this.out.length;
  }
  pad(align, extra = 0) {
    while ((this.out.length + extra) % align) this.out.push(0);
  }
  u16(at, v) {
    this.out[at] = v & 255;
    this.out[at + 1] = (v >> 8) & 255;
  }
  u32(at, v) {
    for (let k = 0; k < 4; k++) this.out[at + k] = (v >>> (8 * k)) & 255;
  }
  reserve(n) {
    const at = this.pos;
    for (let k = 0; k < n; k++) this.out.push(0);
    return at;
  }
  link(slot, obj) {
    if (obj.t === 'ext') this.exts.push([slot, obj.at]);
    else this.u32(slot, this.put(obj) - slot);
  }
  /** Writes an object and answers where it starts (where offsets to it point). */
  put(obj) {
    if (obj.t === 'string' || obj.t === 'bytes') {
      // Buffer contents start 16-aligned, as the model format asks of them.
      this.pad(obj.t === 'bytes' ? 16 : 4, 4);
      const b = obj.t === 'bytes' ? obj.data : Buffer.from(obj.s, 'utf8');
      const at = this.reserve(4);
      this.u32(at, b.length);
      this.out.push(...b);
      if (obj.t === 'string') this.out.push(0);
      return at;
    }
    if (obj.t === 'ints' || obj.t === 'floats') {
      this.pad(4);
      const b = Buffer.alloc(4 + 4 * obj.values.length);
      b.writeUInt32LE(obj.values.length, 0);
      obj.values.forEach((v, k) => (obj.t === 'ints' ? b.writeInt32LE(v, 4 + 4 * k) : b.writeFloatLE(v, 4 + 4 * k)));
      const at = this.pos;
      this.out.push(...b);
      return at;
    }
    if (obj.t === 'vector') {
      this.pad(4);
      const at = this.reserve(4 + 4 * obj.items.length);
      this.u32(at, obj.items.length);
      obj.items.forEach((item, k) => this.link(at + 4 + 4 * k, item));
      return at;
    }
    // A table: its vtable, then the table with one 4-byte slot per field.
    this.pad(4);
    const n = obj.fields.length;
    const vt = this.reserve(4 + 2 * n);
    this.pad(4);
    const at = this.reserve(4 + 4 * n);
    this.u16(vt, 4 + 2 * n);
    this.u16(vt + 2, 4 + 4 * n);
    this.u32(at, at - vt);
    const refs = [];
    obj.fields.forEach((f, k) => {
      if (f == null) return;
      const slot = at + 4 + 4 * k;
      this.u16(vt + 4 + 2 * k, slot - at);
      if (f.t === 'u8') this.out[slot] = f.v;
      else if (f.t === 'i32') this.u32(slot, f.v);
      else refs.push([slot, f]);
    });
    for (const [slot, f] of refs) this.link(slot, f);
    return at;
  }
  /** The finished file: this head, then `original` at a 64-aligned offset that the `ext` offsets are resolved against. */
  finish(rootTable, ident, original) {
    const root = this.reserve(4);
    this.out.push(...Buffer.from(ident));
    this.link(root, rootTable);
    if (!original) return Buffer.from(this.out);
    this.pad(64);
    const shift = this.pos;
    for (const [slot, at] of this.exts) this.u32(slot, shift + at - slot);
    return Buffer.concat([Buffer.from(this.out), original]);
  }
}

/** A metadata record: the image input with its normalisation, and the outputs' names. */
function metadataFor(inputName, outputs, mean, std) {
  const tensor = (name, content, units) => table([str(name), null, null, content ?? null, units ?? null]);
  const rgb = table([u8(1)]); // ImageProperties { color_space: RGB }
  const content = table([u8(2), rgb]); // Content { content_properties: ImageProperties }
  const normalisation = table([u8(1), table([floats([mean]), floats([std])])]); // ProcessUnit { NormalizationOptions }
  const subgraph = table([null, null, vec([tensor(inputName, content, vec([normalisation]))]), vec(outputs.map((o) => tensor(o)))]);
  const model = table([str(inputName), null, null, vec([subgraph]), null, null, null, str('1.0.0')]);
  return new Writer().finish(model, 'M001');
}

// ---- reading the model's own FlatBuffer, enough to rebuild its root and subgraph.
function tflite(buf) {
  const u32 = (o) => buf.readUInt32LE(o);
  const field = (tab, i) => {
    const vt = tab - buf.readInt32LE(tab);
    const at = 4 + 2 * i;
    if (at >= buf.readUInt16LE(vt)) return 0;
    const off = buf.readUInt16LE(vt + at);
    return off ? tab + off : 0;
  };
  const ref = (tab, i) => (field(tab, i) ? field(tab, i) + u32(field(tab, i)) : 0);
  const items = (p) => Array.from({ length: p ? u32(p) : 0 }, (_, k) => p + 4 + 4 * k + u32(p + 4 + 4 * k));
  const intsAt = (p) => Array.from({ length: p ? u32(p) : 0 }, (_, k) => buf.readInt32LE(p + 4 + 4 * k));
  const strAt = (p) => buf.subarray(p + 4, p + 4 + u32(p)).toString();
  const root = u32(0);
  const subgraphs = items(ref(root, 2));
  if (subgraphs.length !== 1) fail('expected a model with one subgraph');
  const sub = subgraphs[0];
  const tensors = items(ref(sub, 0));
  const tensorName = (i) => strAt(ref(tensors[i], 3));
  return {
    root,
    sub,
    ref,
    items,
    version: field(root, 0) ? u32(field(root, 0)) : 3,
    tensors,
    buffers: items(ref(root, 4)),
    opcodes: items(ref(root, 1)),
    operators: items(ref(sub, 3)),
    inputs: intsAt(ref(sub, 1)).map(tensorName),
    outputIds: intsAt(ref(sub, 2)),
    outputs: intsAt(ref(sub, 2)).map(tensorName),
  };
}

/**
 * The model with a metadata buffer and its "TFLITE_METADATA" entry, and optionally operators
 * appended to its subgraph. A new root table goes in front of the untouched original (FlatBuffer
 * offsets are relative, so the original stays valid when shifted by a multiple of its alignment).
 */
function rebuild(model, meta, extra = { codes: [], tensors: [], operators: [], buffers: [], outputs: null }) {
  const m = tflite(model);
  if (m.ref(m.root, 6)) fail('model already carries metadata');
  const buffers = [...m.buffers.map(ext), ...extra.buffers.map((b) => table([bytes(b)])), table([bytes(meta)])];
  const subgraph = extra.outputs
    ? vec([
        table([
          vec([...m.tensors.map(ext), ...extra.tensors]),
          ext(m.ref(m.sub, 1)),
          ints(extra.outputs),
          vec([...m.operators.map(ext), ...extra.operators]),
          ext(m.ref(m.sub, 4)),
        ]),
      ])
    : ext(m.ref(m.root, 2));
  const root = table([
    i32(m.version),
    vec([...m.opcodes.map(ext), ...extra.codes]),
    subgraph,
    ext(m.ref(m.root, 3)),
    vec(buffers),
    ext(m.ref(m.root, 5)),
    vec([table([str('TFLITE_METADATA'), i32(buffers.length - 1)])]),
    ext(m.ref(m.root, 7)),
  ]);
  return new Writer().finish(root, 'TFL3', model);
}

// ---- the landmark model's parts put together as one list of 478 points.
// Its outputs are the 468-point mesh (x, y, z) and finer x, y for the lips, each eye and each iris;
// the runtime reads one tensor of 478 × 3 values. The finer points replace the mesh's own, and
// each iris takes the mean depth of its eye's contour.
const LIPS = [
  61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291, 185, 40, 39, 37, 0, 267, 269, 270, 409, 78, 95, 88, 178, 87, 14, 317, 402, 318, 324, 308, 191,
  80, 81, 82, 13, 312, 311, 310, 415, 76, 77, 90, 180, 85, 16, 315, 404, 320, 307, 306, 184, 74, 73, 72, 11, 302, 303, 304, 408, 62, 96, 89, 179,
  86, 15, 316, 403, 319, 325, 292, 183, 42, 41, 38, 12, 268, 271, 272, 407,
];
const LEFT_EYE = [
  33, 7, 163, 144, 145, 153, 154, 155, 133, 246, 161, 160, 159, 158, 157, 173, 130, 25, 110, 24, 23, 22, 26, 112, 243, 247, 30, 29, 27, 28, 56, 190,
  226, 31, 228, 229, 230, 231, 232, 233, 244, 113, 225, 224, 223, 222, 221, 189, 35, 124, 46, 53, 52, 65, 143, 111, 117, 118, 119, 120, 121, 128,
  245, 156, 70, 63, 105, 66, 107, 55, 193,
];
const RIGHT_EYE = [
  263, 249, 390, 373, 374, 380, 381, 382, 362, 466, 388, 387, 386, 385, 384, 398, 359, 255, 339, 254, 253, 252, 256, 341, 463, 467, 260, 259, 257,
  258, 286, 414, 446, 261, 448, 449, 450, 451, 452, 453, 464, 342, 445, 444, 443, 442, 441, 413, 265, 353, 276, 283, 282, 295, 372, 340, 346, 347,
  348, 349, 350, 357, 465, 383, 300, 293, 334, 296, 336, 285, 417,
];
const CONTOUR = 16; // the first 16 points of each eye are its contour

function refined(model) {
  const m = tflite(model);
  const id = (name) => {
    const k = m.outputs.indexOf(name);
    if (k < 0) fail(`landmark model has no output ${name}`);
    return m.outputIds[k];
  };
  const parts = ['output_mesh_identity', 'output_lips', 'output_left_eye', 'output_right_eye', 'output_left_iris', 'output_right_iris'].map(id);
  const flag = id('conv_faceflag');
  // Positions in the joined values: mesh 0, lips 1404, left eye 1564, right eye 1706, irises 1848 and 1858,
  // then the two iris depths 1868 and 1869.
  const at = { lips: 1404, left: 1564, right: 1706, leftIris: 1848, rightIris: 1858, joined: 1868 };
  const xy = Array.from({ length: 468 }, (_, p) => [3 * p, 3 * p + 1]);
  LIPS.forEach((p, k) => (xy[p] = [at.lips + 2 * k, at.lips + 2 * k + 1]));
  LEFT_EYE.forEach((p, k) => (xy[p] = [at.left + 2 * k, at.left + 2 * k + 1]));
  RIGHT_EYE.forEach((p, k) => (xy[p] = [at.right + 2 * k, at.right + 2 * k + 1]));
  const layout = xy.flatMap(([x, y], p) => [x, y, 3 * p + 2]);
  for (let j = 0; j < 5; j++) layout.push(at.leftIris + 2 * j, at.leftIris + 2 * j + 1, at.joined);
  for (let j = 0; j < 5; j++) layout.push(at.rightIris + 2 * j, at.rightIris + 2 * j + 1, at.joined + 1);
  const depths = (eye) => eye.slice(0, CONTOUR).map((p) => 3 * p + 2);

  const int32s = (values) => {
    const b = Buffer.alloc(4 * values.length);
    values.forEach((v, k) => b.writeInt32LE(v, 4 * k));
    return b;
  };
  const constants = [int32s(depths(LEFT_EYE)), int32s(depths(RIGHT_EYE)), int32s([3]), int32s(layout)];
  const firstBuffer = m.buffers.length;
  const FLOAT32 = 0;
  const INT32 = 2;
  const n = m.tensors.length;
  // tensor(shape, type, buffer, name)
  const tensor = (shape, type, buffer, name) => table([ints(shape), u8(type), i32(buffer), str(name)]);
  const T = { joined: n, leftIdx: n + 1, rightIdx: n + 2, axis: n + 3, leftZs: n + 4, rightZs: n + 5, leftZ: n + 6, rightZ: n + 7, all: n + 8, layout: n + 9, out: n + 10 };
  const tensors = [
    tensor([1, 1, 1, 1868], FLOAT32, 0, 'refine/joined'),
    tensor([CONTOUR], INT32, firstBuffer, 'refine/left_eye_depths'),
    tensor([CONTOUR], INT32, firstBuffer + 1, 'refine/right_eye_depths'),
    tensor([1], INT32, firstBuffer + 2, 'refine/axis'),
    tensor([1, 1, 1, CONTOUR], FLOAT32, 0, 'refine/left_zs'),
    tensor([1, 1, 1, CONTOUR], FLOAT32, 0, 'refine/right_zs'),
    tensor([1, 1, 1, 1], FLOAT32, 0, 'refine/left_z'),
    tensor([1, 1, 1, 1], FLOAT32, 0, 'refine/right_z'),
    tensor([1, 1, 1, 1870], FLOAT32, 0, 'refine/all'),
    tensor([layout.length], INT32, firstBuffer + 3, 'refine/layout'),
    tensor([1, 1, 1, layout.length], FLOAT32, 0, 'output_landmarks'),
  ];
  // Builtin operators and their option tables: CONCATENATION 2 (ConcatenationOptions 10),
  // GATHER 36 (GatherOptions 23), MEAN 40 (ReducerOptions 27).
  const c = m.opcodes.length;
  const code = (builtin) => table([u8(builtin), null, i32(1), i32(builtin)]);
  const op = (opcode, inputs, outputs, optionsType, options) => table([i32(opcode), ints(inputs), ints(outputs), u8(optionsType), options]);
  const concat = (inputs, output) => op(c, inputs, [output], 10, table([i32(3)]));
  const gather = (params, indices, output) => op(c + 1, [params, indices], [output], 23, table([i32(3)]));
  const mean = (input, output) => op(c + 2, [input, T.axis], [output], 27, table([u8(1)]));
  return rebuild(model, metadataFor(m.inputs[0], ['output_landmarks', 'conv_faceflag'], 0, 255), {
    codes: [code(2), code(36), code(40)],
    tensors,
    buffers: constants,
    operators: [
      concat(parts, T.joined),
      gather(T.joined, T.leftIdx, T.leftZs),
      gather(T.joined, T.rightIdx, T.rightZs),
      mean(T.leftZs, T.leftZ),
      mean(T.rightZs, T.rightZ),
      concat([T.joined, T.leftZ, T.rightZ], T.all),
      gather(T.all, T.layout, T.out),
    ],
    outputs: [T.out, flag],
  });
}

/** A ZIP of stored entries, each one's data 64-aligned: the runtime reads the models in place. */
function storedZip(entries) {
  const parts = [];
  const central = [];
  let at = 0;
  for (const [name, data] of entries) {
    const nameBytes = Buffer.from(name);
    let extra = 0;
    while ((at + 30 + nameBytes.length + extra) % 64) extra++;
    // The fields the local header and the central directory share, from "version needed" on.
    const common = (b, at) => {
      b.writeUInt16LE(10, at); // version needed; flags 0, stored (method 0)
      b.writeUInt16LE(0x21, at + 6); // a fixed time and date, so every build makes the same bundle
      b.writeUInt16LE(0x21, at + 8);
      b.writeUInt32LE(crc32(data), at + 10);
      b.writeUInt32LE(data.length, at + 14);
      b.writeUInt32LE(data.length, at + 18);
      b.writeUInt16LE(nameBytes.length, at + 22);
    };
    const local = Buffer.alloc(30 + nameBytes.length + extra);
    local.writeUInt32LE(0x04034b50, 0);
    common(local, 4);
    local.writeUInt16LE(extra, 28);
    nameBytes.copy(local, 30);
    const dir = Buffer.alloc(46 + nameBytes.length);
    dir.writeUInt32LE(0x02014b50, 0);
    dir.writeUInt16LE(10, 4); // version made by
    common(dir, 6);
    dir.writeUInt32LE(at, 42);
    nameBytes.copy(dir, 46);
    parts.push(local, data);
    central.push(dir);
    at += local.length + data.length;
  }
  const dir = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(at, 16);
  return Buffer.concat([...parts, dir, end]);
}

const packed = pinned('@mediapipe/face_mesh/face_mesh_solution_packed_assets.data');
const part = (which) => packed.subarray(PACKED[which].start, PACKED[which].end);
const detector = part('detector');
const { inputs, outputs } = tflite(detector);
// The detector reads pixels scaled to -1..1, the landmark model 0..1.
const bundle = storedZip([
  ['face_detector.tflite', rebuild(detector, metadataFor(inputs[0], outputs, 127.5, 127.5))],
  ['face_landmarks_detector.tflite', refined(part('landmarks'))],
  // The canonical face that the head's pose (the transformation matrix) is fitted against.
  ['geometry_pipeline_metadata_landmarks.binarypb', part('geometry')],
]);

mkdirSync(out, { recursive: true });
writeFileSync(join(out, '6522286aa3.js'), pinned('@mediapipe/tasks-vision/wasm/vision_wasm_internal.js'));
writeFileSync(join(out, '0e101a010e.wasm'), pinned('@mediapipe/tasks-vision/wasm/vision_wasm_internal.wasm'));
writeFileSync(join(out, '64184e229b.task'), bundle);
