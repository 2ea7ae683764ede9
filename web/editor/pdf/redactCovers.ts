// The covers of the redaction areas: the colour each pending area leaves in the file, picked or
// sampled from the page beneath it, joined to the undo entry that made the area.
import { useRef, type MutableRefObject } from 'react';
import type { AnnotationScope } from '@embedpdf/plugin-annotation/react';
import type { PendingArea } from './AnnotatorPages';
import { coverColour, dominantColour } from './colours';
import { hasCover, withCover, type History } from './history';
import type { OwnLayerApi } from './OwnLayer';
import { renderPixels, type Viewer } from './viewer';

interface CoverOptions {
  v: Viewer;
  documentId: string;
  annotation: AnnotationScope;
  ownLayer: MutableRefObject<OwnLayerApi>;
  pendingItems: Record<number, PendingArea[]>;
  changeHistory(next: (h: History) => History): void;
  /** Set while the annotator itself changes a mark, so the change is not recorded again. */
  replaying: MutableRefObject<boolean>;
  /** Set while a mark is changed in answer to one of the person's changes: it joins that entry. */
  following: MutableRefObject<{ made?: string } | null>;
  bump(): void;
}

export function useRedactionCovers({ v, documentId, annotation, ownLayer, pendingItems, changeHistory, replaying, following, bump }: CoverOptions) {
  const covering = useRef<Promise<void>>(Promise.resolve());
  /** Each new pending area is covered once: in the picked colour, else in its page's own colour beneath. */
  const coverNewAreas = async (items: PendingArea[], picked: string | null) => {
    // The area arrives while the viewer is still recording the change that made it: its cover waits
    // for that record, so that it joins it in one undo entry.
    await new Promise((r) => setTimeout(r, 0));
    // Covers stay with areas that go (an undo): one that comes back brings its colour with it, and a
    // new colour then would be a new change, which ends what could be redone.
    const covers = ownLayer.current.covers;
    for (const item of items) {
      if (covers.has(item.id)) continue;
      covers.set(item.id, coverColour(picked, null));
      const now = () => annotation.getState().byUid[item.id];
      if (picked) {
        // An area deleted meanwhile comes back uncovered (an undo): the save gives it this colour.
        if (now() && now()!.commitState !== 'deleted') setCover(item, picked);
        continue;
      }
      let sampled: string;
      try {
        // The page's own colour: marks on it (the area itself among them) stay out.
        const pixels = await renderPixels(v, documentId, item.page, 1, false);
        const r = item.rect;
        sampled = coverColour(null, dominantColour(pixels, { x: r.origin.x, y: r.origin.y, width: r.size.width, height: r.size.height }));
      } catch {
        sampled = coverColour(null, null);
      }
      covers.set(item.id, sampled);
      // The area's own colour from when it was drawn, in every step that knows it without one: a
      // colour picked, an undo or a delete that came before the sample keeps its place over it.
      changeHistory((h) => withCover(h, item.id, sampled));
      const shown = now();
      if (shown && shown.commitState !== 'deleted' && !hasCover(shown.object as { color?: string })) {
        replaying.current = true;
        try {
          annotation.updateAnnotation(item.page, item.id, { color: sampled } as never);
        } catch {
          /* the area has gone */
        } finally {
          replaying.current = false;
        }
      }
    }
    bump();
  };

  /** The pending area's fill, which the redaction leaves in the file; it joins the undo entry that made the area. */
  const setCover = (item: PendingArea, colour: string) => {
    following.current = { made: item.id };
    try {
      annotation.updateAnnotation(item.page, item.id, { color: colour } as never);
    } catch {
      /* the area has gone */
    } finally {
      following.current = null;
    }
  };

  /** A colour picked while redacting covers every pending area from then on. */
  const coverAll = (colour: string) => {
    const covers = ownLayer.current.covers;
    const items = Object.values(pendingItems).flat();
    items.forEach((item, i) => {
      covers.set(item.id, colour);
      following.current = i > 0 ? {} : null;
      try {
        annotation.updateAnnotation(item.page, item.id, { color: colour } as never);
      } finally {
        following.current = null;
      }
    });
    bump();
  };

  return { covering, coverNewAreas, coverAll };
}
