// The viewer's ink tools hold a finished stroke back for a moment, so that the next stroke joins it in
// one mark; until then the stroke is only a preview. A save that came in that moment would leave
// the stroke out: it waits for the strokes held back instead.
import { initialState } from '@embedpdf/plugin-annotation';

export type HandlerFactory = NonNullable<ReturnType<typeof initialState>['tools'][number]['pointerHandler']>;
export type HandlerContext = Parameters<HandlerFactory['create']>[0];

export interface HeldStrokes {
  /** The ink tools' registrations, their handlers told when a stroke is held back. */
  tools: { id: string; pointerHandler: HandlerFactory }[];
  /** Settles once no stroke is held back (a stroke still being drawn counts). */
  settled(): Promise<void>;
}

export function heldStrokes(): HeldStrokes {
  const held = new Set<object>();
  let waiting: (() => void)[] = [];
  const release = () => {
    if (held.size > 0) return;
    const wake = waiting;
    waiting = [];
    for (const fn of wake) fn();
  };
  const watched = (factory: HandlerFactory): HandlerFactory => ({
    ...factory,
    create(context: HandlerContext) {
      // One page's handler: its preview shows from the first point until the mark is made or dropped.
      const page = {};
      return factory.create({
        ...context,
        onPreview(state) {
          if (state) held.add(page);
          else {
            held.delete(page);
            release();
          }
          context.onPreview(state);
        },
      });
    },
  });
  const defaults = initialState({ enabled: true } as never).tools;
  const tools = ['ink', 'inkHighlighter'].map((id) => {
    const factory = defaults.find((t) => t.id === id)?.pointerHandler;
    if (!factory) throw new Error(`the viewer has no ${id} tool`);
    return { id, pointerHandler: watched(factory) };
  });
  return {
    tools,
    settled: () => (held.size === 0 ? Promise.resolve() : new Promise<void>((r) => waiting.push(r))),
  };
}
