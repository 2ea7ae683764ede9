// The editor's undo history: one entry per step, a slider drag or a typed text coalesced into one.

export const HISTORY_LIMIT = 200;
export const COALESCE_MS = 700;

export class History<T> {
  private entries: T[];
  private index = 0;
  private lastKey: string | null = null;
  private lastAt = -Infinity;
  constructor(initial: T, private readonly now: () => number = () => Date.now()) {
    this.entries = [initial];
  }

  get current(): T {
    return this.entries[this.index];
  }

  /**
   * A change with the same coalescing key as the one before, less than 700 ms after it, replaces it
   * (a slider drag is one step); with `join` the same key replaces it however long ago (a new text and
   * the words typed into it). The first state is never replaced. The oldest states drop off past 200.
   */
  commit(next: T, key?: string, join = false): void {
    const at = this.now();
    const coalesce = key !== undefined && key === this.lastKey && (join || at - this.lastAt < COALESCE_MS) && this.index > 0;
    this.entries = this.entries.slice(0, this.index + 1);
    if (coalesce) {
      this.entries[this.index] = next;
    } else {
      this.entries.push(next);
      this.index++;
      if (this.entries.length > HISTORY_LIMIT) {
        this.entries.splice(0, this.entries.length - HISTORY_LIMIT);
        this.index = this.entries.length - 1;
      }
    }
    this.lastKey = key ?? null;
    this.lastAt = at;
  }
  undo(): boolean {
    return this.move(-1);
  }
  redo(): boolean {
    return this.move(1);
  }
  private move(step: number): boolean {
    const to = this.index + step;
    if (to < 0 || to >= this.entries.length) return false;
    this.index = to;
    this.lastKey = null;
    return true;
  }
  get canUndo() {
    return this.index > 0;
  }
  get canRedo() {
    return this.index < this.entries.length - 1;
  }
  get length() {
    return this.entries.length;
  }
}
