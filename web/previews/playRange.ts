// Playback held to a kept range: the players of a trimmed file and the media editors share it.

/** Playback this close to the range's end counts as having reached it. */
export const END_SLACK = 0.02;

/**
 * Where the position goes from `time`: on to the range's start when before it, and back there (paused) when
 * playing reaches the end. A paused position at the end stays, so a seek to just before the end holds.
 */
export function keepInRange(time: number, start: number, end: number, playing: boolean): { seek: number; pause: boolean } | null {
  if (time < start - END_SLACK) return { seek: start, pause: false };
  if (playing && time >= end - END_SLACK) return { seek: start, pause: true };
  return null;
}

/** Play from outside the range starts at its start. */
export const outsideRange = (time: number, start: number, end: number) => time < start - END_SLACK || time >= end - END_SLACK;

/** What the playback rules ask of a player: the waveform's or the video element. */
export interface Playhead {
  now(): number;
  playing(): boolean;
  pause(): void;
  play(): Promise<unknown>;
  seek(time: number): void;
}

export interface KeptRange {
  trimStart: number;
  trimEnd: number;
}

/** At `time`: on to the range's start when before it, back there and paused when playing reaches its end. */
export function holdInRange(player: Playhead, time: number, range: KeptRange): void {
  const move = keepInRange(time, range.trimStart, range.trimEnd, player.playing());
  if (!move) return;
  if (move.pause) player.pause();
  player.seek(move.seek);
}

/** Pauses, or plays from where the position is, from the range's start when it is outside; `refused` when the player will not. */
export function togglePlayback(player: Playhead, range: KeptRange, refused: () => void): void {
  if (player.playing()) return player.pause();
  if (outsideRange(player.now(), range.trimStart, range.trimEnd)) player.seek(range.trimStart);
  player.play().catch(refused);
}

/** A media element as a player; `seek` where moving the position does more than set it. */
export const elementPlayhead = (el: HTMLMediaElement, seek: (t: number) => void = (t) => void (el.currentTime = t)): Playhead => ({
  now: () => el.currentTime,
  playing: () => !el.paused,
  pause: () => el.pause(),
  play: () => el.play(),
  seek,
});
