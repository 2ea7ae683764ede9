// Frame backdrops drawn by the page: six wallpapers and six two-stop gradients, with cached swatches.

type Ctx = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

export const GRADIENT_PRESETS: { id: string; label: string; stops: [string, string] }[] = [
  { id: 'sky', label: 'Sky', stops: ['#a1c4fd', '#c2e9fb'] },
  { id: 'dusk', label: 'Dusk', stops: ['#f6d365', '#fda085'] },
  { id: 'rose', label: 'Rose', stops: ['#fbc2eb', '#a6c1ee'] },
  { id: 'mint', label: 'Mint', stops: ['#d4fc79', '#96e6a1'] },
  { id: 'ocean', label: 'Ocean', stops: ['#4facfe', '#00f2fe'] },
  { id: 'night', label: 'Night', stops: ['#30cfd0', '#330867'] },
];

type Fill = string | { from: number; to?: number; stops: [string, string] };

interface Wave {
  level: number;
  amp: number;
  phase: number;
  fill: Fill;
}

interface Wallpaper {
  id: string;
  label: string;
  base: [string, string, string];
  diagonal?: boolean;
  glow?: { x: number; y: number; r: number; color: string };
  waves?: Wave[];
  /** Waves drawn with screen blending before the normal ones. */
  screenWaves?: Wave[];
  petals?: boolean;
}

export const WALLPAPERS: Wallpaper[] = [
  {
    id: 'tide',
    label: 'Tide',
    base: ['#cfe3f7', '#8fb8e8', '#2f5fb3'],
    glow: { x: 0.75, y: 0.2, r: 0.5, color: 'rgba(255,255,255,0.55)' },
    waves: [
      { level: 0.5, amp: 0.06, phase: 0.4, fill: { from: 0.4, stops: ['rgba(120,170,235,0.85)', 'rgba(40,90,190,0.95)'] } },
      { level: 0.62, amp: 0.05, phase: 2.1, fill: { from: 0.55, stops: ['rgba(70,120,215,0.9)', 'rgba(20,55,150,1)'] } },
      { level: 0.76, amp: 0.04, phase: 4, fill: { from: 0.7, stops: ['rgba(225,236,250,0.95)', 'rgba(150,185,235,1)'] } },
    ],
  },
  {
    id: 'hills',
    label: 'Hills',
    base: ['#fde2c4', '#f7b7a3', '#c58fb8'],
    glow: { x: 0.3, y: 0.25, r: 0.45, color: 'rgba(255,240,215,0.8)' },
    waves: [
      { level: 0.55, amp: 0.05, phase: 1, fill: '#9d7fb6' },
      { level: 0.66, amp: 0.045, phase: 2.6, fill: '#7a6aa8' },
      { level: 0.78, amp: 0.04, phase: 0.2, fill: '#4f4d8c' },
      { level: 0.9, amp: 0.03, phase: 3.3, fill: '#2f3368' },
    ],
  },
  {
    id: 'bloom',
    label: 'Bloom',
    base: ['#1b1240', '#3a1c71', '#d76d77'],
    diagonal: true,
    petals: true,
    glow: { x: 0.5, y: 0.85, r: 0.35, color: 'rgba(255,225,190,0.6)' },
  },
  {
    id: 'dusk',
    label: 'Dusk',
    base: ['#ffb88c', '#de6262', '#40236b'],
    glow: { x: 0.5, y: 0.42, r: 0.3, color: 'rgba(255,236,190,0.9)' },
    waves: [
      { level: 0.6, amp: 0.025, phase: 0.5, fill: 'rgba(64,35,107,0.75)' },
      { level: 0.7, amp: 0.02, phase: 2.4, fill: 'rgba(40,24,80,0.85)' },
      { level: 0.82, amp: 0.018, phase: 4.1, fill: 'rgba(22,16,52,0.95)' },
    ],
  },
  {
    id: 'aurora',
    label: 'Aurora',
    base: ['#020b1a', '#0b2545', '#13315c'],
    screenWaves: [
      { level: 0.35, amp: 0.09, phase: 0.3, fill: { from: 0.2, to: 0.8, stops: ['rgba(70,255,190,0.55)', 'rgba(70,255,190,0)'] } },
      { level: 0.45, amp: 0.07, phase: 2.2, fill: { from: 0.3, to: 0.9, stops: ['rgba(110,130,255,0.5)', 'rgba(110,130,255,0)'] } },
    ],
    waves: [{ level: 0.86, amp: 0.03, phase: 1.2, fill: '#050d1c' }],
  },
  {
    id: 'meadow',
    label: 'Meadow',
    base: ['#e8f6ff', '#bfe6f2', '#9fd8c4'],
    glow: { x: 0.8, y: 0.15, r: 0.4, color: 'rgba(255,255,240,0.8)' },
    waves: [
      { level: 0.58, amp: 0.05, phase: 2, fill: '#7cc6a3' },
      { level: 0.7, amp: 0.045, phase: 0.6, fill: '#4fa784' },
      { level: 0.83, amp: 0.035, phase: 3.5, fill: '#2e7d63' },
    ],
  },
];

const PETAL_COLORS = ['rgba(255,175,110,0.55)', 'rgba(255,120,150,0.45)', 'rgba(170,110,255,0.4)', 'rgba(255,210,140,0.5)'];

/** The top edge of a wave: 49 points across the width, in pixels. */
export function wavePoints(level: number, amp: number, phase: number, w: number, h: number): [number, number][] {
  const out: [number, number][] = [];
  for (let i = 0; i <= 48; i++) {
    const t = i / 48;
    out.push([t * w, (level + amp * Math.sin(t * 1.6 * Math.PI + phase) + 0.35 * amp * Math.sin(t * 4 * Math.PI + 2 * phase)) * h]);
  }
  return out;
}

function drawWave(ctx: Ctx, wave: Wave, w: number, h: number) {
  ctx.beginPath();
  ctx.moveTo(0, h);
  ctx.lineTo(0, wave.level * h);
  for (const [x, y] of wavePoints(wave.level, wave.amp, wave.phase, w, h)) ctx.lineTo(x, y);
  ctx.lineTo(w, h);
  ctx.closePath();
  if (typeof wave.fill === 'string') ctx.fillStyle = wave.fill;
  else {
    const g = ctx.createLinearGradient(0, wave.fill.from * h, 0, (wave.fill.to ?? 1) * h);
    g.addColorStop(0, wave.fill.stops[0]);
    g.addColorStop(1, wave.fill.stops[1]);
    ctx.fillStyle = g;
  }
  ctx.fill();
}

export const wallpaperNamed = (id: string) => WALLPAPERS.find((w) => w.id === id);
export const gradientNamed = (id: string) => GRADIENT_PRESETS.find((g) => g.id === id);

/** Draws a built-in wallpaper over (0, 0, w, h); false for an unknown name. */
export function drawWallpaper(ctx: Ctx, id: string, w: number, h: number): boolean {
  const wp = wallpaperNamed(id);
  if (!wp) return false;
  const M = Math.max(w, h);
  ctx.save();
  const base = wp.diagonal ? ctx.createLinearGradient(0, 0, w, h) : ctx.createLinearGradient(0, 0, 0, h);
  wp.base.forEach((c, i) => base.addColorStop(i / 2, c));
  ctx.fillStyle = base;
  ctx.fillRect(0, 0, w, h);
  if (wp.petals) {
    const R = 0.95 * M;
    for (let i = 0; i < 9; i++) {
      ctx.save();
      ctx.translate(0.5 * w, 1.05 * h);
      ctx.rotate(-0.95 * Math.PI + (i / 8) * 0.9 * Math.PI);
      ctx.beginPath();
      ctx.ellipse(0, 0, 0.55 * R, 0.12 * R, 0, 0, Math.PI * 2);
      ctx.fillStyle = PETAL_COLORS[i % PETAL_COLORS.length];
      ctx.fill();
      ctx.restore();
    }
  }
  if (wp.glow) {
    const { x, y, r, color } = wp.glow;
    const g = ctx.createRadialGradient(x * w, y * h, 0, x * w, y * h, r * M);
    g.addColorStop(0, color);
    g.addColorStop(1, 'rgba(255,255,255,0)');
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, w, h);
  }
  if (wp.screenWaves) {
    ctx.save();
    ctx.globalCompositeOperation = 'screen';
    for (const wave of wp.screenWaves) drawWave(ctx, wave, w, h);
    ctx.restore();
  }
  for (const wave of wp.waves ?? []) drawWave(ctx, wave, w, h);
  ctx.restore();
  return true;
}

/** Paints a gradient preset from the top-left to the bottom-right corner; false for an unknown name. */
export function drawGradient(ctx: Ctx, id: string, w: number, h: number): boolean {
  const preset = gradientNamed(id);
  if (!preset) return false;
  const g = ctx.createLinearGradient(0, 0, w, h);
  g.addColorStop(0, preset.stops[0]);
  g.addColorStop(1, preset.stops[1]);
  ctx.save();
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, w, h);
  ctx.restore();
  return true;
}

/** The CSS a gradient preset's swatch shows. */
export const gradientSwatchCss = (id: string) => {
  const p = gradientNamed(id);
  return p ? `linear-gradient(135deg, ${p.stops[0]}, ${p.stops[1]})` : 'transparent';
};

const swatches = new Map<string, string>();

/** A 160 x 110 render of a wallpaper as a data URL, drawn once. */
export function wallpaperSwatch(id: string): string {
  const hit = swatches.get(id);
  if (hit !== undefined) return hit;
  const c = document.createElement('canvas');
  c.width = 160;
  c.height = 110;
  const ctx = c.getContext('2d');
  let url = '';
  if (ctx && drawWallpaper(ctx, id, 160, 110)) url = c.toDataURL('image/png');
  c.width = 0;
  c.height = 0;
  swatches.set(id, url);
  return url;
}
