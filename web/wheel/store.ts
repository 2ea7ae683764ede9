// The wheel window's state and the work it starts: picks, hand-offs and the one-file-at-a-time conversion loop.
import { create } from 'zustand';
import {
  cancelConversion,
  convertFile,
  quickdropBatchDir,
  quickdropClaim,
  quickdropDismiss,
  quickdropDropFolder,
  quickdropOpenEditor,
  quickdropOpenInApp,
  showInFolder,
  type ConversionProgress,
  type ShowPayload,
  type StageCard,
} from '../bindings';
import { convertInWebView } from '../converter/renderHandoff';
import { withWebviewWriteSlot } from '../converter/writeSlot';
import { folderOf } from '../common/families';
import {
  BG_CAPTION,
  batchFolderName,
  bgRequestFor,
  bumpUsage,
  cardErrorText,
  formatRequest,
  opensEditorWindow,
  pickableAt,
  readUsage,
  rendersInPage,
  ringSlots,
  stageFromCard,
  workList,
  type Slot,
  type WheelStage,
  type WorkItem,
} from './logic';

export interface WheelState {
  stage: WheelStage;
  payload: ShowPayload | null;
  toolsMode: boolean;
  highlight: number | null;
  hubFailed: boolean;
  generation: number;
}

const initial: WheelState = { stage: { kind: 'idle' }, payload: null, toolsMode: false, highlight: null, hubFailed: false, generation: 0 };

export const useWheel = create<WheelState>()(() => ({ ...initial }));

const ignore = () => {};
const storage = () => (typeof localStorage === 'undefined' ? undefined : localStorage);

export function currentSlots(s: Pick<WheelState, 'payload' | 'toolsMode'> = useWheel.getState()): Slot[] {
  return ringSlots(s.payload, s.toolsMode, readUsage(storage()));
}

function raise(): number {
  const generation = useWheel.getState().generation + 1;
  useWheel.setState({ generation });
  return generation;
}

const live = (generation: number) => useWheel.getState().generation === generation;

export function resetWheel(): void {
  useWheel.setState({ ...initial });
}

// ---- Events

export function onShow(payload: ShowPayload): void {
  raise();
  useWheel.setState({ payload, toolsMode: payload.tools === true, stage: { kind: 'wheel' }, highlight: null, hubFailed: false });
}

/** Flips between formats and tools; true when the ring changed, so the page ticks. */
export function onMode(): boolean {
  const s = useWheel.getState();
  if (s.stage.kind !== 'wheel') return false;
  useWheel.setState({ toolsMode: !s.toolsMode, highlight: null });
  return true;
}

export function onStage(card: StageCard): void {
  const stage = stageFromCard(card);
  if (stage) useWheel.setState({ stage, highlight: null });
}

export function onProgress(e: Pick<ConversionProgress, 'filePath' | 'progress'>): void {
  const { stage } = useWheel.getState();
  if (stage.kind === 'converting' && stage.current !== null && e?.filePath === stage.current && typeof e.progress === 'number') {
    useWheel.setState({ stage: { ...stage, progress: Math.max(0, Math.min(1, e.progress)) } });
  }
}

/** Highlights the slot under a point (window points); true when a new slot lit up. */
export function hover(x: number, y: number): boolean {
  const s = useWheel.getState();
  if (s.stage.kind !== 'wheel') return false;
  const index = pickableAt(currentSlots(s), x, y);
  if (index === s.highlight) return false;
  useWheel.setState({ highlight: index });
  return index !== null;
}

export function clearHighlight(): void {
  if (useWheel.getState().highlight !== null) useWheel.setState({ highlight: null });
}

// ---- Picks

export function dismiss(): void {
  raise();
  useWheel.setState({ stage: { kind: 'idle' }, payload: null, highlight: null });
  quickdropDismiss().catch(ignore);
}

function toIdle(): void {
  useWheel.setState({ stage: { kind: 'idle' }, highlight: null });
}

/** A drop at a point in window points. */
export async function drop(x: number, y: number): Promise<void> {
  const s = useWheel.getState();
  if (s.stage.kind !== 'wheel' || !s.payload) return;
  useWheel.setState({ highlight: null });
  const slots = currentSlots(s);
  const index = pickableAt(slots, x, y);
  if (index === null) return dismiss();
  // The back end keeps the window only when the claim arrives within a short wait after the release.
  quickdropClaim().catch(ignore);
  await pick(s.payload, slots[index]);
}

async function openEditor(paths: string[], editor: string, tab: string | null): Promise<void> {
  raise();
  toIdle();
  try {
    if (opensEditorWindow(editor, tab)) await quickdropOpenEditor(paths, editor, tab);
    else await quickdropOpenInApp(paths, editor, tab);
  } catch (err) {
    console.error('Could not hand the files over:', err);
  }
}

async function pick(payload: ShowPayload, slot: Slot): Promise<void> {
  const paths = payload.paths ?? [];
  if (slot.kind === 'special') {
    if (slot.key === '__more__') {
      raise();
      toIdle();
      await quickdropOpenInApp(paths).catch((err) => console.error('Could not open the main window:', err));
      return;
    }
    if (slot.key === '__editpdf__') return openEditor(paths, 'document', 'edit');
    if (slot.key === '__bg__') return runLoop(payload, BG_CAPTION, bgRequestFor);
    return;
  }
  if (slot.kind === 'tool') {
    const tool = slot.tool;
    if (tool.kind === 'editor') return openEditor(paths, tool.editor, tool.tab);
    return runLoop(payload, tool.caption, tool.request);
  }
  bumpUsage(storage(), payload.format ?? '', slot.target);
  return runLoop(payload, `Converting to ${slot.target.toUpperCase()}`, formatRequest(slot.target));
}

async function outputFolderFor(items: WorkItem[]): Promise<string | null> {
  const first = items[0].path;
  const dropped = await quickdropDropFolder().catch(() => null);
  if (dropped && dropped !== folderOf(first)) return dropped;
  if (items.length > 1) return quickdropBatchDir(first, batchFolderName(new Date())).catch(() => null);
  return null;
}

async function convertOne(item: WorkItem, outputDir: string | null): Promise<string> {
  const target = item.request.outputFormat;
  if (rendersInPage(item.format, target)) {
    const job = { inputPath: item.path, inputFormat: item.format, ...(outputDir ? { outputDir } : {}) };
    const result = await withWebviewWriteSlot(() => convertInWebView(job));
    return result.outputPath;
  }
  const request = { inputPath: item.path, ...item.request, ...(outputDir ? { outputDir } : {}) };
  return (await convertFile(request)).outputPath;
}

export async function runLoop(payload: ShowPayload, caption: string, build: Parameters<typeof workList>[1]): Promise<void> {
  const generation = raise();
  const items = workList(payload, build);
  if (!items.length) {
    // Every file is already in the picked format: nothing to do.
    dismiss();
    return;
  }
  const total = items.length;
  const converting = (done: number, current: string) =>
    useWheel.setState({ stage: { kind: 'converting', caption, progress: 0, done, total, current }, highlight: null });
  converting(0, items[0].path);
  const folder = await outputFolderFor(items);
  let last = '';
  for (let i = 0; i < total; i++) {
    if (!live(generation)) return;
    converting(i, items[i].path);
    try {
      last = await convertOne(items[i], folder);
    } catch (err) {
      if (live(generation)) useWheel.setState({ stage: { kind: 'error', message: cardErrorText(err) } });
      return;
    }
  }
  if (!live(generation)) return;
  useWheel.setState({ stage: { kind: 'done', outputPath: last, count: total, folder, replaced: false } });
}

// ---- Card buttons

export async function cancelCurrent(): Promise<void> {
  const { stage } = useWheel.getState();
  if (stage.kind === 'converting' && stage.current) await cancelConversion(stage.current).catch(ignore);
  dismiss();
}

export async function showOutput(): Promise<void> {
  const { stage } = useWheel.getState();
  if (stage.kind === 'done' && stage.outputPath) await showInFolder(stage.outputPath).catch(ignore);
  dismiss();
}

export async function openInApp(): Promise<void> {
  const paths = useWheel.getState().payload?.paths ?? [];
  raise();
  toIdle();
  await quickdropOpenInApp(paths).catch((err) => console.error('Could not open the main window:', err));
}
