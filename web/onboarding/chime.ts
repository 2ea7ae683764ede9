// The two-note chime that greets the first wheel opening.
type AudioCtor = typeof AudioContext;

export function playChime(): void {
  try {
    const Ctor: AudioCtor | undefined =
      globalThis.AudioContext ?? (globalThis as unknown as { webkitAudioContext?: AudioCtor }).webkitAudioContext;
    if (!Ctor) return;
    const ctx = new Ctor();
    const start = ctx.currentTime;
    for (const [freq, offset] of [
      [523.25, 0],
      [783.99, 0.12],
    ]) {
      const t = start + offset;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = 'sine';
      osc.frequency.value = freq;
      gain.gain.setValueAtTime(0.0001, t);
      gain.gain.exponentialRampToValueAtTime(0.09, t + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.0001, t + 0.32);
      osc.connect(gain).connect(ctx.destination);
      osc.start(t);
      osc.stop(t + 0.35);
    }
    setTimeout(() => void ctx.close().catch(() => {}), 800);
  } catch {
    /* sound is a nicety */
  }
}
