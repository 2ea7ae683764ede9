// The wheel's pure rules: which slots a drop offers, where the pointer lands, what each pick requests and what cards say.
import type { ConvertRequest, ShowPayload, StageCard } from '../bindings';
import { rendersInPage as rendersInThePage } from '../common/formats';
import { FORMAT_TRAITS, TOOL_FAMILIES } from '../bindings/formats';
import { mapErrorText } from '../converter/errors';
import type { CardStage } from '../common/windowCardText';

export const SIZE = 440;
export const CENTRE = 220;
export const RING_INNER = 86;
export const RING_OUTER = 198;
export const LABEL_RADIUS = 142;
export const HIT_MIN = 82;
export const HIT_MAX = 210;
export const SLOT_GAP = 1.6;

const ALIASES: Record<string, string> = { jpeg: 'jpg', tif: 'tiff', heif: 'heic', markdown: 'md' };
export const alias = (format: string) => {
  const f = (format ?? '').toLowerCase();
  return ALIASES[f] ?? f;
};

export type Family = 'image' | 'video' | 'audio' | 'documents' | 'pdf';

const FAMILIES: Record<Exclude<Family, 'pdf'>, Set<string>> = {
  image: new Set(TOOL_FAMILIES.image),
  video: new Set(TOOL_FAMILIES.video),
  audio: new Set(TOOL_FAMILIES.audio),
  documents: new Set(TOOL_FAMILIES.doc),
};

export function familyOf(format: string | null | undefined): Family | null {
  const f = (format ?? '').toLowerCase();
  if (f === 'pdf') return 'pdf';
  for (const [family, set] of Object.entries(FAMILIES)) if (set.has(f)) return family as Family;
  return null;
}

const PREFERRED: Record<Family, string[]> = {
  pdf: ['docx', 'jpg', 'png', 'txt', 'md'],
  image: ['jpg', 'png', 'webp', 'pdf', 'heic', 'tiff'],
  video: ['mp4', 'mov', 'gif', 'mkv', 'mp3', 'webm'],
  audio: ['mp3', 'wav', 'm4a', 'flac', 'aac'],
  documents: ['pdf', 'docx', 'md', 'txt', 'html'],
};

/** Formats that a web view shows itself, so the hub can show the first file. */
export const HUB_PICTURES = new Set(FORMAT_TRAITS.picture);

// ---- Tools

type Req = Omit<ConvertRequest, 'inputPath'>;

export type Tool =
  | { id: string; label: string; kind: 'editor'; editor: string; tab: string | null }
  | { id: string; label: string; kind: 'step'; caption: string; request: (inputFormat: string) => Req | null };

const editor = (id: string, label: string, ed: string, tab: string | null): Tool => ({ id, label, kind: 'editor', editor: ed, tab });
const step = (id: string, label: string, caption: string, request: (f: string) => Req | null): Tool => ({ id, label, kind: 'step', caption, request });

const AUDIO_CODECS: Record<string, string> = { mp3: 'libmp3lame', m4a: 'aac', aac: 'aac', ogg: 'libvorbis', opus: 'libopus' };

export const BG_CAPTION = 'Removing the background';
const bgRequest = (): Req => ({ outputFormat: 'png', removeBg: true });

export const TOOLS: Record<Family, Tool[]> = {
  image: [
    editor('crop', 'CROP', 'crop', 'crop'),
    editor('rotate', 'ROTATE', 'crop', 'rotate'),
    editor('resize', 'RESIZE', 'crop', 'resize'),
    editor('adjust', 'ADJUST', 'crop', 'adjust'),
    editor('markup', 'MARKUP', 'crop', 'markup'),
    editor('blur', 'BLUR', 'crop', 'blur'),
    step('compress', 'COMPRESS', 'Compressing', (f) => ({ outputFormat: f, quality: 75 })),
    step('bg', 'REMOVE BG', BG_CAPTION, bgRequest),
    step('trace', 'TRACE SVG', 'Tracing to SVG', () => ({ outputFormat: 'svg' })),
    step('ocr', 'READ TEXT', 'Reading the text', () => ({ outputFormat: 'txt' })),
  ],
  video: [
    editor('trim', 'TRIM', 'video', 'trim'),
    editor('crop', 'CROP', 'video', 'crop'),
    editor('rotate', 'ROTATE', 'video', 'transform'),
    editor('resize', 'RESIZE', 'video', 'resize'),
    editor('volume', 'VOLUME', 'video', 'audio'),
    editor('quality', 'QUALITY', 'video', 'quality'),
    step('compress', 'COMPRESS', 'Compressing', (f) => ({ outputFormat: f, videoOptions: { crf: 28 } })),
    step('mute', 'MUTE', 'Removing the audio', (f) => ({ outputFormat: f, videoOptions: { removeAudio: true } })),
    step('transcribe', 'SUBTITLES', 'Writing subtitles', () => ({ outputFormat: 'srt' })),
  ],
  audio: [
    editor('trim', 'TRIM', 'audio', 'trim'),
    editor('fade', 'FADE', 'audio', 'fade'),
    editor('volume', 'VOLUME', 'audio', 'volume'),
    step('compress', 'COMPRESS', 'Compressing', (f) => {
      const codec = AUDIO_CODECS[f.toLowerCase()];
      return codec ? { outputFormat: f, videoOptions: { audioCodec: codec, audioBitrate: '128k' } } : null;
    }),
    step('normalize', 'NORMALIZE', 'Normalizing the volume', (f) => ({ outputFormat: f, videoOptions: { audioFilter: 'loudnorm' } })),
    step('transcribe', 'TRANSCRIBE', 'Transcribing', () => ({ outputFormat: 'txt' })),
  ],
  pdf: [
    editor('edit', 'EDIT TEXT', 'document', 'edit'),
    editor('merge', 'MERGE', 'document', 'pages'),
    editor('split', 'SPLIT', 'document', 'split'),
    editor('metadata', 'METADATA', 'document', 'metadata'),
    step('compress', 'COMPRESS', 'Compressing', () => ({ outputFormat: 'pdf', pdfImageOptions: { compression: 60 } })),
    step('ocr', 'READ TEXT', 'Reading the text', () => ({ outputFormat: 'txt' })),
  ],
  documents: [editor('edit', 'EDIT', 'document', null)],
};

// ---- Slots

export type Slot =
  | { key: string; kind: 'format'; label: string; target: string }
  | { key: '__bg__' | '__editpdf__' | '__hint__' | '__more__'; kind: 'special'; label: string }
  | { key: string; kind: 'tool'; label: string; tool: Tool };

export type Usage = Record<string, number>;

export const usageKey = (format: string, target: string) => `${format}>${target}`;

/** Distinct aliased input formats of a drop. */
export function inputFormats(p: ShowPayload): string[] {
  const list = p.formats?.length ? p.formats : p.format ? [p.format] : [];
  return [...new Set(list.map(alias))];
}

const inOutputs = (outputs: string[], f: string) => outputs.find((o) => alias(o) === alias(f));

export function formatCandidates(p: ShowPayload, usage: Usage): string[] {
  const outputs = p.outputs ?? [];
  const inputs = inputFormats(p);
  const mixed = inputs.length > 1;
  const family = familyOf(p.format);
  const preferred = (family ? PREFERRED[family] : []).filter((t) => inOutputs(outputs, t) !== undefined);
  const seen = new Set<string>();
  const list: string[] = [];
  for (const c of [...preferred, ...outputs]) {
    const a = alias(c);
    if ((!mixed && a === inputs[0]) || seen.has(a)) continue;
    seen.add(a);
    // A target is named as the back end listed it, so the request uses its own name.
    list.push(inOutputs(outputs, a) ?? a);
  }
  const count = (t: string) => usage[usageKey(p.format ?? '', t)] ?? 0;
  return list
    .map((t, i) => ({ t, i, n: count(t) }))
    .sort((a, b) => b.n - a.n || a.i - b.i)
    .slice(0, 5)
    .map((x) => x.t);
}

/** Output format of a one-step tool for one input format, or null when it has no request. */
const toolOutput = (tool: Tool, format: string) => (tool.kind === 'step' ? tool.request(format)?.outputFormat ?? null : null);

export function toolsFor(p: ShowPayload): Tool[] {
  const family = familyOf(p.format);
  if (!family || !p.format) return [];
  const inputs = inputFormats(p);
  const mixed = inputs.length > 1;
  const single = (p.paths ?? []).length <= 1;
  const outputs = p.outputs ?? [];
  return TOOLS[family].filter((tool) => {
    if (tool.kind === 'editor') return single && !mixed;
    const out = toolOutput(tool, p.format!);
    if (out === null || inOutputs(outputs, out) === undefined) return false;
    if (!mixed) return true;
    return inputs.every((f) => toolOutput(tool, f) === out);
  });
}

export function ringSlots(p: ShowPayload | null, toolsMode: boolean, usage: Usage): Slot[] {
  if (!p) return [];
  const formats = formatCandidates(p, usage);
  if (!formats.length) return [];
  const tools = toolsFor(p);
  const hint = (mode: boolean): Slot => ({ key: '__hint__', kind: 'special', label: mode ? 'FORMATS' : 'TOOLS' });
  const more: Slot = { key: '__more__', kind: 'special', label: 'MORE' };
  if (toolsMode && tools.length) {
    return [...tools.map((tool): Slot => ({ key: `tool:${tool.id}`, kind: 'tool', label: tool.label, tool })), hint(true), more];
  }
  const ring: Slot[] = formats.map((t) => ({ key: t, kind: 'format', label: t.toUpperCase(), target: t }));
  if (inputFormats(p).every((f) => familyOf(f) === 'image')) ring.push({ key: '__bg__', kind: 'special', label: 'REMOVE BG' });
  if ((p.paths ?? []).length === 1 && p.format?.toLowerCase() === 'pdf') ring.push({ key: '__editpdf__', kind: 'special', label: 'EDIT TEXT' });
  if (tools.length) ring.push(hint(false));
  ring.push(more);
  return ring;
}

// ---- Geometry

/** Angle in degrees clockwise from the top, 0 <= a < 360. */
export function angleOf(x: number, y: number): number {
  const a = (Math.atan2(x - CENTRE, CENTRE - y) * 180) / Math.PI;
  return (a + 360) % 360;
}

/** Index of the slot under a point in window points, or null off the ring. */
export function slotIndexAt(x: number, y: number, n: number): number | null {
  if (n <= 0) return null;
  const d = Math.hypot(x - CENTRE, y - CENTRE);
  if (d < HIT_MIN || d > HIT_MAX) return null;
  const span = 360 / n;
  return Math.floor(((angleOf(x, y) + span / 2) % 360) / span) % n;
}

/** The pickable slot under a point: the hint slot counts as none. */
export function pickableAt(slots: Slot[], x: number, y: number): number | null {
  const i = slotIndexAt(x, y, slots.length);
  return i === null || slots[i].key === '__hint__' ? null : i;
}

const polar = (r: number, deg: number): [number, number] => {
  const t = (deg * Math.PI) / 180;
  return [CENTRE + r * Math.sin(t), CENTRE - r * Math.cos(t)];
};

export function slotMiddle(k: number, n: number): number {
  return (k * 360) / n;
}

/** SVG path of slot k of n: a ring segment with a small gap each side. */
export function segmentPath(k: number, n: number): string {
  const span = 360 / n;
  const a0 = k * span - span / 2 + SLOT_GAP;
  const a1 = k * span + span / 2 - SLOT_GAP;
  const large = a1 - a0 > 180 ? 1 : 0;
  const f = (v: number) => v.toFixed(2);
  const [ox0, oy0] = polar(RING_OUTER, a0);
  const [ox1, oy1] = polar(RING_OUTER, a1);
  const [ix1, iy1] = polar(RING_INNER, a1);
  const [ix0, iy0] = polar(RING_INNER, a0);
  return `M${f(ox0)} ${f(oy0)}A${RING_OUTER} ${RING_OUTER} 0 ${large} 1 ${f(ox1)} ${f(oy1)}L${f(ix1)} ${f(iy1)}A${RING_INNER} ${RING_INNER} 0 ${large} 0 ${f(ix0)} ${f(iy0)}Z`;
}

export function labelPoint(k: number, n: number): [number, number] {
  return polar(LABEL_RADIUS, slotMiddle(k, n));
}

// ---- Hub pill

export function pillText(p: ShowPayload, slot: Slot | null): string {
  const count = (p.paths ?? []).length;
  const prefix = count > 1 ? `${count} × ` : '';
  if (slot && slot.kind !== 'format' && slot.key !== '__hint__' && slot.key !== '__more__') return prefix + slot.label;
  const inputs = inputFormats(p).map((f) => f.toUpperCase()).join(' + ');
  return prefix + inputs + (slot?.kind === 'format' ? ` → ${slot.label}` : '');
}

export const pillWidth = (text: string) => Math.max(108, text.length * 7.2 + 22);

export function pillShown(p: ShowPayload, hubPicture: boolean, slot: Slot | null): boolean {
  return hubPicture || (p.paths ?? []).length > 1 || (slot !== null && slot.key !== '__more__' && slot.key !== '__hint__');
}

// ---- Work lists

export interface WorkItem {
  path: string;
  format: string;
  request: Req;
}

export function workList(p: ShowPayload, build: (format: string) => Req | null): WorkItem[] {
  const items: WorkItem[] = [];
  (p.paths ?? []).forEach((path, i) => {
    const format = p.formats?.[i] ?? p.format ?? '';
    const request = build(format);
    if (request) items.push({ path, format, request });
  });
  return items;
}

/** Files already in the target format are left alone. */
export const formatRequest = (target: string) => (format: string): Req | null =>
  alias(format) === alias(target) ? null : { outputFormat: target };

export const bgRequestFor = () => bgRequest();

export const rendersInPage = (format: string, target: string) => rendersInThePage(format.toLowerCase(), target.toLowerCase());

/** Editors the separate editor window hosts; the rest open in the main window. */
export const opensEditorWindow = (ed: string, tab: string | null) =>
  ed === 'crop' || ed === 'audio' || ed === 'video' || (ed === 'document' && tab === 'edit');

const two = (n: number) => String(n).padStart(2, '0');
export function batchFolderName(now: Date): string {
  const date = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
  const time = `${two(now.getHours())}-${two(now.getMinutes())}-${two(now.getSeconds())}`;
  return `Plexiwander ${date} ${time}`;
}

// ---- Usage counts

export const USAGE_KEY = 'quickdrop-usage';

export function readUsage(storage: Pick<Storage, 'getItem'> | undefined): Usage {
  try {
    const v = JSON.parse(storage?.getItem(USAGE_KEY) ?? '{}');
    if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
    const out: Usage = {};
    for (const [k, n] of Object.entries(v)) if (typeof n === 'number' && Number.isFinite(n)) out[k] = n;
    return out;
  } catch {
    return {};
  }
}

export function bumpUsage(storage: Pick<Storage, 'getItem' | 'setItem'> | undefined, format: string, target: string): void {
  try {
    const usage = readUsage(storage);
    const key = usageKey(format, target);
    usage[key] = (usage[key] ?? 0) + 1;
    storage?.setItem(USAGE_KEY, JSON.stringify(usage));
  } catch {
    // Counts only order the slots.
  }
}

// ---- Cards

export type WheelStage = { kind: 'idle' } | { kind: 'wheel' } | CardStage;

const LIMIT = 140;
const cut = (s: string) => (s.length > LIMIT ? s.slice(0, LIMIT) + '…' : s);

export function cardErrorText(raw: unknown): string {
  const text = typeof raw === 'string' ? raw : raw instanceof Error ? raw.message : String(raw ?? '');
  const coded = /^([A-Z_]{4,}):\s*([\s\S]*)$/.exec(text);
  if (coded) {
    if (coded[1] === 'WEBVIEW_PDF') return 'Open this one in Plexiwander - it needs the app window to render.';
    const rest = coded[2].trim();
    if (rest) return cut(rest);
  }
  const plain = text.replace(/^conversion failed:\s*/i, '');
  return cut(mapErrorText(plain).summary);
}

const num = (v: unknown, d = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

/** A "rename://stage" card as the window's stage; anything unreadable gives null. */
export function stageFromCard(card: StageCard | null | undefined): WheelStage | null {
  const c = card as Record<string, unknown> | null | undefined;
  if (!c || typeof c !== 'object') return null;
  switch (c.kind) {
    case 'converting':
      return {
        kind: 'converting',
        caption: String(c.caption ?? ''),
        progress: num(c.progress),
        done: num(c.done),
        total: Math.max(1, num(c.total, 1)),
        current: typeof c.current === 'string' ? c.current : null,
      };
    case 'done':
      return {
        kind: 'done',
        outputPath: String(c.outputPath ?? ''),
        count: Math.max(1, num(c.count, 1)),
        folder: typeof c.folder === 'string' && c.folder ? c.folder : null,
        replaced: c.replaced === true,
      };
    case 'error':
      return { kind: 'error', message: cardErrorText(c.message ?? '') };
    default:
      return null;
  }
}
