// The back end holds one web-view write at a time, so begin/finish pairs of this page wait their turn.
let tail: Promise<unknown> = Promise.resolve();

export function withWebviewWriteSlot<T>(job: () => Promise<T>): Promise<T> {
  const run = tail.then(job, job);
  tail = run.catch(() => {});
  return run;
}
