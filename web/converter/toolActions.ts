// Running a tool: ask for one file of its family, stage it, then select a format or open an editor.
import { openFileDialog } from '../bindings';
import { receiveEditorIntent } from '../common/intents';
import { FAMILY_LABELS, TOOL_FILE_FILTERS, type Tool } from './catalog';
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
