// What the annotator writes into the viewer's document itself, beside the viewer's own writes: it
// waits for those, brings the document in line where one raced a change, and readies the areas
// a save redacts.
import type { PdfAnnotationObject, PdfEngine } from '@embedpdf/models';
import { PdfAnnotationSubtype } from '@embedpdf/models';
import type { AnnotationScope } from '@embedpdf/plugin-annotation/react';
import { coverColour } from './colours';
import { done } from './engine';
import { UNCOVERED } from './history';
import { marksUnder, textCopiesUnder, type UnderAreas } from './redactedText';
import type { Viewer } from './viewer';
import { repairs, type WatchedEngine } from './writes';

/** Settles once the viewer has written every change of its marks to its document, a write under way included. */
export function written(scope: AnnotationScope): Promise<void> {
  // The flag alone can stay up with every mark written; marks left unwritten without it the viewer never writes.
  const writing = () => {
    const state = scope.getState();
    return state.hasPendingChanges && Object.values(state.byUid).some((t) => t.commitState !== 'synced');
  };
  if (!writing()) return Promise.resolve();
  return new Promise((resolve) => {
    // A listener can be called as it is added, before `off` is known.
    let listening = true;
    const off = scope.onStateChange(() => {
      if (!listening || writing()) return;
      listening = false;
      queueMicrotask(() => off());
      resolve();
    });
    // A change nothing is writing yet is written now.
    void done(scope.commit()).catch(() => {});
  });
}

/** Brings the document in line with the marks the page shows where a write raced a change. */
export async function repairDocument(v: Viewer, engine: PdfEngine<Blob>, watch: Pick<WatchedEngine, 'written'>, id: string) {
  const doc = v.docs.getDocument(id);
  const scope = v.annotation.forDocument(id);
  if (!doc) return;
  const { create, rewrite, remove, forget } = repairs(scope.getState(), watch.written.get(doc.id));
  const page = (o: PdfAnnotationObject) => doc.pages.find((p) => p.index === o.pageIndex);
  const writing: Promise<unknown>[] = [];
  for (const o of create) if (page(o)) writing.push(done(engine.createPageAnnotation(doc, page(o)!, o)));
  for (const o of rewrite) if (page(o)) writing.push(done(engine.updatePageAnnotation(doc, page(o)!, o)));
  for (const o of remove) if (page(o)) writing.push(done(engine.removePageAnnotation(doc, page(o)!, o)));
  await Promise.allSettled(writing);
  for (const o of [...remove, ...forget]) scope.purgeAnnotation(o.pageIndex, o.id);
}

const redactedAreas = (objects: PdfAnnotationObject[]) =>
  objects.filter((o) => o.type === PdfAnnotationSubtype.REDACT).map((o) => ({ page: o.pageIndex, rect: o.rect }));

/** Areas that came back before they got their cover (deleted while it was sampled, then undone) get the one the page shows. */
export function coverUncovered(marks: AnnotationScope, covers: ReadonlyMap<string, string>) {
  for (const t of Object.values(marks.getState().byUid)) {
    const o = t.object as PdfAnnotationObject & { color?: string };
    if (o.type === PdfAnnotationSubtype.REDACT && t.commitState !== 'deleted' && (!o.color || o.color === UNCOVERED))
      marks.updateAnnotation(o.pageIndex, o.id, { color: covers.get(o.id) ?? coverColour(null, null) } as never);
  }
}

/** Marks on text lose their copy of it where an area is about to be redacted: it would keep the deleted words. */
export function forgetRedactedText(marks: AnnotationScope) {
  const objects = Object.values(marks.getState().byUid).map((t) => t.object);
  for (const m of textCopiesUnder(objects, redactedAreas(objects))) marks.updateAnnotation(m.pageIndex, m.id, { custom: { ...m.custom, text: '' } } as never);
}

/**
 * Before the areas are applied: marks across an area's edge are drawn into the page, where the
 * redaction covers them as the page shows them; the rest under an area leave the document.
 */
export async function takeOutUnder(v: Viewer, engine: PdfEngine<Blob>, id: string): Promise<UnderAreas> {
  const scope = v.annotation.forDocument(id);
  const objects = Object.values(scope.getState().byUid)
    .filter((t) => t.commitState !== 'deleted')
    .map((t) => t.object);
  const under = marksUnder(objects, redactedAreas(objects));
  const doc = v.docs.getDocument(id);
  if (!doc) return under;
  for (const { mark, segmentRects, rect } of under.trim) scope.updateAnnotation(mark.pageIndex, mark.id, { segmentRects, rect } as never);
  if (under.trim.length) await written(scope);
  for (const o of [...under.burn, ...under.remove]) {
    const page = doc.pages.find((p) => p.index === o.pageIndex);
    if (!page) continue;
    const burnt = under.burn.includes(o) && (await done(engine.flattenAnnotation(doc, page, o)).catch(() => false));
    // One the engine cannot draw into the page (it has no appearance) goes like the others.
    if (!burnt) await done(engine.removePageAnnotation(doc, page, o));
    scope.purgeAnnotation(o.pageIndex, o.id);
  }
  return under;
}
