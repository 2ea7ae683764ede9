// Running a tool: ask for one file of its family, stage it, then select a format or open an editor.
import { useEffect, useMemo, useRef, useState } from 'react';
import { openFileDialog } from '../bindings';
import { OPEN_TOOL_EVENT, receiveEditorIntent } from '../common/intents';
import { FAMILY_LABELS, findTool, OPEN_TOOL_TARGETS, TOOL_FILE_FILTERS, toolAllowed, type Tool } from './catalog';
import { useConversion } from './store';

export interface ToolHost {
  setBusy(id: string | null): void;
  /** Drops the pending tool flow, the result-only flag and preview caches (a reset). */
  resetHome(): void;
  /** Hands an editor tool to the home once its editor exists. */
  openEditor(tool: Tool, path: string): void;
}

export async function runTool(tool: Tool, host: ToolHost): Promise<void> {
  if (tool.action.kind === 'combine') {
    host.resetHome();
    const store = useConversion.getState();
    store.clearFiles();
    store.clearToolRequired();
    receiveEditorIntent({ editor: 'combine', tab: null });
    return;
  }
  const id = `${tool.family}/${tool.id}`;
  host.setBusy(id);
  let path: string | null = null;
  try {
    path = await openFileDialog([{ name: FAMILY_LABELS[tool.family], extensions: TOOL_FILE_FILTERS[tool.family] }]);
  } catch {
    path = null;
  } finally {
    host.setBusy(null);
  }
  if (!path) return;
  const store = useConversion.getState();
  host.resetHome();
  store.clearFiles();
  store.clearToolRequired();
  await store.addFilesFromPaths([path]);
  const staged = useConversion.getState().files.find((f) => f.path === path);
  if (!staged) return;
  if (tool.action.kind === 'target') {
    const format = tool.action.format === 'same' ? staged.format.toLowerCase() : tool.action.format;
    useConversion.getState().updateFile(path, { outputFormat: format, outputPath: undefined });
  } else if (tool.action.kind === 'editor') {
    if (tool.action.preset) useConversion.getState().updateFile(path, tool.action.preset);
    host.openEditor(tool, path);
  }
}

export interface HomeTools extends Pick<ToolHost, 'resetHome' | 'openEditor'> {
  /** Why no tool may start now (a conversion is running), or null. */
  blockedReason: string | null;
  capabilities: ReadonlySet<string>;
  /** The passport tool is no catalog tool: it stands in the content's place. */
  openPassport(): void;
  closePassport(): void;
}

/** The home's tool runs: a tool picked on the rail or in the palette, or asked for by the open-tool event; answers the tool that waits for its file. */
export function useToolRuns(home: HomeTools): { busyTool: string | null; pick: (tool: Tool) => void } {
  const [busyTool, setBusyTool] = useState<string | null>(null);
  const homeRef = useRef(home);
  homeRef.current = home;
  const host = useMemo<ToolHost>(
    () => ({
      setBusy: setBusyTool,
      resetHome: () => homeRef.current.resetHome(),
      openEditor: (tool, path) => homeRef.current.openEditor(tool, path),
    }),
    [],
  );

  useEffect(() => {
    const onOpenTool = (e: Event) => {
      const name = String((e as CustomEvent).detail);
      if (name === 'passport') return homeRef.current.openPassport();
      const target = OPEN_TOOL_TARGETS[name];
      const tool = target && findTool(target[0], target[1]);
      if (!tool || !toolAllowed(tool, homeRef.current.capabilities)) return;
      homeRef.current.closePassport();
      void runTool(tool, host);
    };
    window.addEventListener(OPEN_TOOL_EVENT, onOpenTool);
    return () => window.removeEventListener(OPEN_TOOL_EVENT, onOpenTool);
  }, [host]);

  const pick = (tool: Tool) => {
    if (home.blockedReason) return;
    home.closePassport();
    void runTool(tool, host);
  };
  return { busyTool, pick };
}
