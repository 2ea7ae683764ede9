// What the viewer has written of its marks into each document. The viewer marks a mark as written
// when its write finishes, even if the mark changed or was deleted while that write was under way:
// the document then keeps the old mark (a deleted redaction area stays, a cover keeps its old
// colour). The engine's writes are watched here, and before a save or an undo or redo the document
// is brought in line with the marks the page shows.
import type { PdfAnnotationObject, PdfDocumentObject, PdfEngine, PdfPageObject } from '@embedpdf/models';

type Task<T> = { wait(ok: (v: T) => void, fail: (e: unknown) => void): void };

/** Per document, per mark: the object last written, or null once removed. */
export type Written = Map<string, Map<string, PdfAnnotationObject | null>>;

export interface WatchedEngine {
  engine: PdfEngine<Blob>;
  written: Written;
  /** Settles once the viewer has read a document's own marks (or failed to). */
  marksRead(docId: string): Promise<void>;
}

/** The engine with its mark writes watched, and what they wrote. */
export function watchWrites(engine: PdfEngine<Blob>): WatchedEngine {
  const written: Written = new Map();
  const reads = new Map<string, { promise: Promise<void>; settle(): void }>();
  const readOf = (id: string) => {
    let read = reads.get(id);
    if (!read) {
      let settle = () => {};
      const promise = new Promise<void>((resolve) => (settle = resolve));
      reads.set(id, (read = { promise, settle }));
    }
    return read;
  };
  const note = (doc: PdfDocumentObject, id: string, object: PdfAnnotationObject | null) => {
    let marks = written.get(doc.id);
    if (!marks) written.set(doc.id, (marks = new Map()));
    marks.set(id, object);
  };
  const watched = <T,>(task: Task<T>, then: () => void) => {
    task.wait(then, () => {});
    return task;
  };
  const wrapped: Record<string, unknown> = {
    createPageAnnotation: (doc: PdfDocumentObject, page: PdfPageObject, a: PdfAnnotationObject, ctx?: never) =>
      watched(engine.createPageAnnotation(doc, page, a, ctx), () => note(doc, a.id, a)),
    updatePageAnnotation: (doc: PdfDocumentObject, page: PdfPageObject, a: PdfAnnotationObject, options?: never) =>
      watched(engine.updatePageAnnotation(doc, page, a, options), () => note(doc, a.id, a)),
    removePageAnnotation: (doc: PdfDocumentObject, page: PdfPageObject, a: PdfAnnotationObject) =>
      watched(engine.removePageAnnotation(doc, page, a), () => note(doc, a.id, null)),
    getAllAnnotations: (doc: PdfDocumentObject) => {
      const task = engine.getAllAnnotations(doc);
      // Told before the viewer takes the marks in: the promise's waiters run after it has.
      task.wait(
        () => readOf(doc.id).settle(),
        () => readOf(doc.id).settle(),
      );
      return task;
    },
  };
  const proxy = new Proxy(engine, {
    get(target, prop) {
      if (typeof prop === 'string' && prop in wrapped) return wrapped[prop];
      const value = Reflect.get(target, prop, target);
      return typeof value === 'function' ? value.bind(target) : value;
    },
  });
  return { engine: proxy, written, marksRead: (id) => readOf(id).promise };
}

/** The viewer's bookkeeping of one document's marks (its annotation state). */
export interface MarkState {
  hasPendingChanges: boolean;
  byUid: Record<string, { commitState: string; object: PdfAnnotationObject }>;
}

/** What a document still needs so that it holds the marks the page shows. */
export function repairs(state: MarkState, written: Map<string, PdfAnnotationObject | null> | undefined) {
  const create: PdfAnnotationObject[] = [];
  const rewrite: PdfAnnotationObject[] = [];
  const remove: PdfAnnotationObject[] = [];
  const forget: PdfAnnotationObject[] = [];
  for (const [uid, t] of Object.entries(state.byUid)) {
    const last = written?.get(uid);
    if (t.commitState === 'synced') {
      // Changed while its write was under way: the document has the mark as it was, or not at all.
      if (last === null) create.push(t.object);
      else if (last !== undefined && last !== t.object) rewrite.push(t.object);
    } else if (t.commitState === 'deleted' && !state.hasPendingChanges) {
      // Deleted while its write was under way: the viewer will not write the deletion.
      (last ? remove : forget).push(t.object);
    }
  }
  return { create, rewrite, remove, forget };
}
