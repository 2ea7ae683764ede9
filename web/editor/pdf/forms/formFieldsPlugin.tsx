// The annotator's "formfield" tool: fields placed on the pages, kept as a list and written into the
// saved copy; and the document's own fields, filled in the viewer, whose value writes are kept in
// order and finished before a save.
import { useEffect } from 'react';
import { useFormCapability, useFormPlugin } from '@embedpdf/plugin-form/react';
import { Task, type PdfErrorReason } from '@embedpdf/models';
import type { AnnotatorHost, AnnotatorPlugin, PageOverlayProps } from '../annotatorPlugins';
import { throughPlainCopy } from '../unlocked';
import { FieldKindItems } from './FieldKindItems';
import { FieldPanel } from './FieldPanel';
import { FormFieldLayer } from './FormFieldLayer';
import { writeFormFields } from './fields';
import { FieldStore } from './fieldStore';

/** The viewer's value writes, one after another: those not yet done, and the promise of the last asked for. */
interface Writes {
  pending: Set<Promise<void>>;
  last: Promise<void>;
  /** Values asked for from now on are written after those asked before, not in their place. */
  seal(): void;
  /** The value last asked for a field ("document:name") while a write of it has not ended. */
  asked: Map<string, { value: unknown; writes: number }>;
}

/** Per instance of the viewer's form plugin. */
const writes = new WeakMap<object, Writes>();

/** The plugin's own (private) entry point for value writes, which its widgets and capability both call. */
type Write = (...args: unknown[]) => Task<boolean, PdfErrorReason>;

/**
 * The viewer writes each keystroke of a field as a task of its own, and tasks started close together
 * can finish out of order: fast typing then leaves an earlier, shorter value in the document. Writes
 * are run one after another here, and a save waits for the last. A write still waiting behind another
 * gives way to a newer value of the same field, so that a field left at once shows what was typed
 * soon, not keystroke by keystroke (typing into it again meanwhile lost the keys in between); once
 * sealed, as the field is left or taken again, it is written as it stands.
 */
function serialiseWrites(plugin: object): Writes {
  const known = writes.get(plugin);
  if (known) return known;
  const waiting = new Map<string, { args: unknown[]; results: Task<boolean, PdfErrorReason>[] }>();
  const running: Writes = { pending: new Set(), last: Promise.resolve(), seal: () => waiting.clear(), asked: new Map() };
  const { pending, asked } = running;
  writes.set(plugin, running);
  const target = plugin as { setFormFieldValues?: Write };
  const write = target.setFormFieldValues?.bind(plugin);
  if (!write) return running;
  // (pageIndex, widget, value, documentId)
  const fieldOf = (args: unknown[]) => `${String(args[3] ?? '')}:${(args[1] as { id?: string } | undefined)?.id ?? ''}`;
  // (…, value, documentId): the field is known by its name, which all its widgets share.
  const nameOf = (args: unknown[]) => `${String(args[3] ?? '')}:${(args[2] as { name?: string } | undefined)?.name ?? ''}`;
  target.setFormFieldValues = (...args) => {
    const result = new Task<boolean, PdfErrorReason>();
    const field = nameOf(args);
    const known = asked.get(field);
    asked.set(field, { value: (args[2] as { value?: unknown } | undefined)?.value, writes: (known?.writes ?? 0) + 1 });
    const ended = () => {
      const now = asked.get(field);
      if (now && --now.writes === 0) asked.delete(field);
    };
    void new Promise<void>((resolve) => result.wait(() => resolve(), () => resolve())).then(ended);
    const key = fieldOf(args);
    const queued = waiting.get(key);
    if (queued) {
      queued.args = args;
      queued.results.push(result);
      return result;
    }
    const entry = { args, results: [result] };
    waiting.set(key, entry);
    const step = running.last.then(
      () =>
        new Promise<void>((resolve) => {
          if (waiting.get(key) === entry) waiting.delete(key);
          write(...entry.args).wait(
            (ok) => {
              for (const r of entry.results) r.resolve(ok);
              resolve();
            },
            (err) => {
              for (const r of entry.results) r.fail(err);
              resolve();
            },
          );
        }),
    );
    running.last = step;
    pending.add(step);
    void step.then(() => pending.delete(step));
    return result;
  };
  return running;
}

export function formFieldsPlugin(): AnnotatorPlugin {
  let documentNames: string[] = [];
  let host: AnnotatorHost | null = null;
  let fieldWrites: Writes | null = null;
  const written = () => (fieldWrites?.last ?? Promise.resolve()).catch(() => {});
  const store = new FieldStore(() => documentNames);
  store.subscribe(() => host?.changed());

  /** In every page's overlay: the document's own field names, and its value writes put in order. */
  function ViewerForm() {
    const { provides: form } = useFormCapability();
    const { plugin } = useFormPlugin();
    useEffect(() => {
      if (plugin) fieldWrites = serialiseWrites(plugin);
    }, [plugin]);
    useEffect(() => {
      if (!form) return;
      const names = () => void (documentNames = form.getFormFields().map((f) => f.name));
      names();
      const offs = [form.onFormReady(names)];
      return () => offs.forEach((off) => off());
    }, [form]);
    return null;
  }

  function PageOverlay({ pageIndex, scale, height, tool, turn }: PageOverlayProps) {
    return (
      <>
        <ViewerForm />
        <FormFieldLayer store={store} page={pageIndex} scale={scale} pageHeight={height} active={tool === 'formfield'} turn={turn} />
      </>
    );
  }

  return {
    id: 'forms',
    tools: ['formfield'],
    async open(h) {
      host = h;
    },
    close() {
      host = null;
    },
    PageOverlay,
    FieldMenu: ({ active, onChoose }) => <FieldKindItems store={store} active={active} onChoose={onChoose} />,
    Controls: () => <FieldPanel store={store} />,
    isDirty: () => store.get().fields.length > 0,
    async commitOpen() {
      while (fieldWrites?.pending.size) await Promise.all([...fieldWrites.pending]);
    },
    // The viewer records a value in its history as its write ends: an undo waits for what was typed.
    idle: () => written(),
    // Typing into a field again after leaving it is a change of its own.
    valuesWritten: () => {
      fieldWrites?.seal();
      return written();
    },
    typedValue: (documentId, name) => fieldWrites?.asked.get(`${documentId}:${name}`)?.value,
    saveStep: {
      stage: 'extras',
      apply: async (bytes, password) => {
        const fields = store.get().fields;
        return fields.length ? throughPlainCopy(bytes, password, (plain) => writeFormFields(plain, fields)) : bytes;
      },
    },
    leaveTool: async () => store.select(null),
    onEscape: () => store.escape(),
  };
}
