// Slider haptics: "limit" at either end, "detent" when a slider crosses into another slot.
import { haptic } from '../bindings';

export type HapticPattern = 'detent' | 'limit';
type Sink = (pattern: HapticPattern) => void;

let sink: Sink = () => {};
export function registerHapticSink(fn: Sink): void {
  sink = fn;
}

export function hapticFor(prev: number, value: number, min: number, max: number, step: number): HapticPattern | null {
  const range = max - min;
  if (!(range > 0) || !Number.isFinite(range) || value === prev) return null;
  if ((value === min || value === max) && prev !== min && prev !== max) return 'limit';
  const slot = Math.max(range / 20, step);
  return Math.floor((prev - min) / slot) !== Math.floor((value - min) / slot) ? 'detent' : null;
}

const DETENT_GAP_MS = 40;

export function startSliderHaptics(doc: Document = document): () => void {
  const last = new WeakMap<HTMLInputElement, number>();
  let lastSent = -Infinity;
  const num = (v: string, fallback: number) => {
    const n = parseFloat(v);
    return Number.isFinite(n) ? n : fallback;
  };
  const onInput = (e: Event) => {
    const el = e.target as HTMLInputElement | null;
    if (!el || el.tagName !== 'INPUT' || el.type !== 'range') return;
    const value = num(el.value, 0);
    const prev = last.get(el) ?? num(el.defaultValue, value);
    last.set(el, value);
    const pattern = hapticFor(prev, value, num(el.min, 0), num(el.max, 100), num(el.step, 1));
    if (!pattern) return;
    const now = performance.now();
    if (pattern === 'detent' && now - lastSent < DETENT_GAP_MS) return;
    lastSent = now;
    sink(pattern);
  };
  doc.addEventListener('input', onInput, true);
  return () => doc.removeEventListener('input', onInput, true);
}

export function installHapticSink(): void {
  registerHapticSink((pattern) => void haptic(pattern));
}
