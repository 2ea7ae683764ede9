// The image editor's choices: the tab a tool opens on, the crop's aspect, and the markup tools' sizes and preferences.
import { clamp, type ArrowHead, type Mark, type MarkKind, type Rect, type Size } from './edit';

// ---- markup sizes and preferences

export const SIZE_BASE = { stroke: 0.008, highlight: 0.03, text: 0.04, step: 0.026 } as const;

function baseOf(kind: MarkKind): number {
  if (kind === 'highlight') return SIZE_BASE.highlight;
  if (kind === 'text') return SIZE_BASE.text;
  if (kind === 'step') return SIZE_BASE.step;
  return SIZE_BASE.stroke;
}

export const markSizeFor = (kind: MarkKind, percent: number) => (baseOf(kind) * percent) / 100;

export function sizePercentOf(mark: Mark): number | null {
  if ('size' in mark) return (mark.size / baseOf(mark.kind)) * 100;
  if ('width' in mark) return (mark.width / baseOf(mark.kind)) * 100;
  return null;
}

export interface MarkupPrefs {
  color: string;
  highlightColor: string;
  size: number;
  strength: number;
  arrowHead: ArrowHead;
}

export const DEFAULT_PREFS: MarkupPrefs = { color: '#E44234', highlightColor: '#FFCD45', size: 175, strength: 60, arrowHead: 'bold' };

const HEX = /^#[0-9a-fA-F]{6}$/;

export function readPrefs(raw: unknown): MarkupPrefs {
  const p: MarkupPrefs = { ...DEFAULT_PREFS };
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return p;
  const r = raw as Record<string, unknown>;
  if (typeof r.color === 'string' && HEX.test(r.color)) p.color = r.color;
  if (typeof r.highlightColor === 'string' && HEX.test(r.highlightColor)) p.highlightColor = r.highlightColor;
  if (typeof r.size === 'number' && Number.isFinite(r.size)) p.size = clamp(r.size, 25, 400);
  if (typeof r.strength === 'number' && Number.isFinite(r.strength)) p.strength = clamp(r.strength, 1, 100);
  if (r.arrowHead === 'bold' || r.arrowHead === 'line' || r.arrowHead === 'double') p.arrowHead = r.arrowHead;
  return p;
}

// ---- crop aspect choices

export type AspectChoice = 'free' | 'square' | 'circle' | '4:3' | '3:2' | '16:9' | '3:4' | '2:3' | '9:16' | 'custom';

export const ASPECT_CHOICES: { id: AspectChoice; label: string }[] = [
  { id: 'free', label: 'Free' },
  { id: 'square', label: 'Square' },
  { id: 'circle', label: 'Circle' },
  { id: '4:3', label: '4:3' },
  { id: '3:2', label: '3:2' },
  { id: '16:9', label: '16:9' },
  { id: '3:4', label: '3:4' },
  { id: '2:3', label: '2:3' },
  { id: '9:16', label: '9:16' },
  { id: 'custom', label: 'Custom' },
];

/** A side of a custom ratio: 1 to 100, to two decimals, so a typed 1.91 : 1 stays that. */
export const ratioSide = (v: number): number => clamp(Math.round(v * 100) / 100, 1, 100);

/** Width over height of an aspect choice; null for Free. */
export function aspectRatio(choice: AspectChoice, custom: [number, number] = [5, 4]): number | null {
  if (choice === 'free') return null;
  if (choice === 'square' || choice === 'circle') return 1;
  if (choice === 'custom') return ratioSide(custom[0]) / ratioSide(custom[1]);
  const [a, b] = choice.split(':').map(Number);
  return a / b;
}

/** The crop an aspect choice sets on a frame: the whole frame for Free, else centred, 90 % wide, fitted. */
export function aspectCrop(choice: AspectChoice, frame: Size, custom?: [number, number]): Rect {
  const ratio = aspectRatio(choice, custom);
  if (ratio === null) return { x: 0, y: 0, w: frame.w, h: frame.h };
  let w = 0.9 * frame.w;
  let h = w / ratio;
  if (h > frame.h) {
    h = frame.h;
    w = h * ratio;
  }
  return { x: (frame.w - w) / 2, y: (frame.h - h) / 2, w, h };
}

// ---- the editor's tabs

export type EditorTab = 'crop' | 'adjust' | 'markup' | 'background';

/** The tab a requested tool opens, the markup tool it preselects, and whether it starts as a circle. */
export function initialTabFor(tool: string | null | undefined): { tab: EditorTab; markupTool: 'blur' | 'watermark' | null; circle: boolean } {
  const t = tool ?? '';
  if (['crop', 'resize', 'rotate', 'circle'].includes(t)) return { tab: 'crop', markupTool: null, circle: t === 'circle' };
  if (t === 'frame') return { tab: 'background', markupTool: null, circle: false };
  if (t === 'adjust' || t === 'background') return { tab: t, markupTool: null, circle: false };
  return { tab: 'markup', markupTool: t === 'blur' || t === 'watermark' ? t : null, circle: false };
}
