// The short click heard when the highlight moves to another slot.
let ctx: AudioContext | null = null;

function tone(c: AudioContext, from: number, to: number | null, gain: number, glideEnd: number, fadeEnd: number, stopAt: number): void {
  const t = c.currentTime;
  const osc = c.createOscillator();
  const amp = c.createGain();
  osc.type = 'sine';
  osc.frequency.setValueAtTime(from, t);
  if (to !== null) osc.frequency.exponentialRampToValueAtTime(to, t + glideEnd);
  amp.gain.setValueAtTime(gain, t);
  amp.gain.exponentialRampToValueAtTime(0.0001, t + fadeEnd);
  osc.connect(amp).connect(c.destination);
  osc.start(t);
  osc.stop(t + stopAt);
}

export function playTick(): void {
  try {
    const Ctor = (globalThis as any).AudioContext ?? (globalThis as any).webkitAudioContext;
    if (!Ctor) return;
    ctx ??= new Ctor() as AudioContext;
    if (ctx.state === 'suspended') void ctx.resume().catch(() => {});
    tone(ctx, 2200, 1400, 0.09, 0.03, 0.04, 0.05);
    tone(ctx, 260, null, 0.05, 0, 0.06, 0.07);
  } catch {
    // Sound is a nicety.
  }
}
