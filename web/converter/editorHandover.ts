// The home's hand-over to the editors: one opened on a staged file (by its edit button, a tool or an
// editor intent), and what a tool's flow does once its editor applies.
import { useCallback, useEffect, useRef, useState } from 'react';
import { extensionOf } from '../common/families';
import { subscribeEditorIntents, takeEditorIntent } from '../common/intents';
import { warningToast } from '../common/toasts';
import type { Tool } from './catalog';
import { editActionOf } from './editActions';
import type { EditorKind, EditRequest } from './editHosting';
import { editorOpens } from './imageEditing';
import { useConversion } from './store';

const TOOL_EDITORS = { crop: 'image', document: 'document', audio: 'audio', video: 'video' } as const;

export interface EditorHandover {
  /** The editor open now. */
  editing: EditRequest | null;
  /** A tool's editor flow: a finished conversion shows only its result. */
  resultOnly: boolean;
  combineOpen: boolean;
  setCombineOpen(open: boolean): void;
  /** Opens the file's own editor (its edit action). */
  editFile(path: string): void;
  /** Opens a tool's editor; once it applies, the file converts to the tool's format. */
  openForTool(tool: Tool, path: string): void;
  /** Forgets a tool's flow (a reset). */
  forget(): void;
  close(): void;
  applied(path: string): void;
}

export function useEditorHandover(): EditorHandover {
  const [editing, setEditing] = useState<EditRequest | null>(null);
  const [combineOpen, setCombineOpen] = useState(false);
  /** The output format a tool converts to once its editor applies ("same" for the input's own). */
  const pendingFinish = useRef<string | null>(null);
  const [resultOnly, setResultOnly] = useState(false);

  /** Opens an editor on a staged file, or says why the image editor cannot. */
  const open = useCallback((kind: EditorKind, path: string, tab: string | null) => {
    const files = useConversion.getState().files;
    const f = files.find((x) => x.path === path);
    if (!f) return;
    if (kind === 'image' && !editorOpens(f.name)) {
      pendingFinish.current = null;
      warningToast(`The editor can’t open ${extensionOf(f.name).toUpperCase()} files`, 'Convert it to PNG or JPG first, then edit that. It’s still here, ready to convert.', 8000);
      return;
    }
    setEditing({ kind, path, tab, batch: files.length >= 2 });
  }, []);

  // Editor intents are used once: "crop" opens the image editor on the staged picture, "document" the document editor, "audio" and "video" their editors on staged audio or video, "combine" the image combiner.
  useEffect(() => {
    const handle = (intent: { kind: string; tab: string | null }) => {
      const files = useConversion.getState().files;
      if (intent.kind === 'combine') setCombineOpen(true);
      else if (files.length !== 1) return;
      else if (intent.kind === 'crop') open('image', files[0].path, intent.tab);
      else if (intent.kind === 'document') open('document', files[0].path, intent.tab);
      else if (intent.kind === 'audio' && editActionOf(files[0])?.kind === 'audio') open('audio', files[0].path, intent.tab);
      else if (intent.kind === 'video' && editActionOf(files[0])?.kind === 'video') open('video', files[0].path, intent.tab);
    };
    const first = takeEditorIntent();
    if (first) handle(first);
    return subscribeEditorIntents(handle);
  }, [open]);

  const editFile = (path: string) => {
    const files = useConversion.getState().files;
    const f = files.find((x) => x.path === path);
    const action = f && editActionOf(f, files.length >= 2);
    if (action) open(action.kind, path, null);
  };

  const openForTool = useCallback(
    (tool: Tool, path: string) => {
      if (tool.action.kind !== 'editor') return;
      const kind = TOOL_EDITORS[tool.action.editor as keyof typeof TOOL_EDITORS];
      if (!kind) return;
      pendingFinish.current = tool.action.finish ?? 'same';
      setResultOnly(true);
      open(kind, path, tool.action.tab ?? null);
    },
    [open],
  );

  const forget = useCallback(() => {
    pendingFinish.current = null;
    setResultOnly(false);
  }, []);

  const close = () => {
    pendingFinish.current = null;
    setEditing(null);
  };

  const applied = (path: string) => {
    const finish = pendingFinish.current;
    pendingFinish.current = null;
    setEditing(null);
    if (!finish) return;
    const f = useConversion.getState().files.find((x) => x.path === path);
    if (!f) return;
    const format = finish === 'same' ? f.format.toLowerCase() : finish;
    useConversion.getState().updateFile(path, { outputFormat: format, outputPath: undefined });
    void useConversion.getState().convertSingleFile(path, format);
  };

  return { editing, resultOnly, combineOpen, setCombineOpen, editFile, openForTool, forget, close, applied };
}
