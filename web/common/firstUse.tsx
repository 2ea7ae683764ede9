// Screens that only open on request (the editors, the passport tool, the other windows) are chunks
// of their own, loaded on their first use, so a window's first paint waits for none of them.
import { lazy, Suspense, type ComponentType } from 'react';

/** A component whose module is fetched when it first renders; nothing shows until it is in. */
export function onFirstUse<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  const Loaded = lazy(async () => ({ default: await load() }));
  return function OnFirstUse(props: P) {
    return (
      <Suspense fallback={null}>
        <Loaded {...props} />
      </Suspense>
    );
  };
}
