// The page's view of the outside tools: which are available, updates, removals, and a one-at-a-time install queue.
import { create } from 'zustand';
import {
  checkAllTools,
  checkToolUpdates,
  errorText,
  getPackageManager,
  installTool,
  onEvent,
  uninstallTool,
  updateTool,
  type InstallProgress,
  type PackageManagerInfo,
  type ToolInfoDto,
  type ToolUpdateDto,
} from '../bindings';
import { MANAGED_TOOLS } from '../bindings/tools';
import { setupToolFor } from '../common/formats';
import { TOOL_LABELS } from './errors';

export const TOOL_DESCRIPTIONS: Record<string, string> = {
  ffmpeg: 'Convert and edit video and audio files',
  magick: 'Extra image formats and filters',
  pandoc: 'Markdown, RST, LaTeX and RTF documents',
  soffice: 'DOCX, XLSX, PPTX, ODT and spreadsheets',
  gs: 'Shrink PDFs and rebuild pages',
  qpdf: 'Reorder and rotate PDF pages',
  'ebook-convert': 'EPUB, MOBI and AZW3 e-books',
  tesseract: 'Read text out of images and scans',
};

const BUNDLED = new Set(['ffmpeg', 'qpdf', 'tesseract']);
/** The tools the user can set up: the managed ones that do not ship with the application. */
export const INSTALLABLE_TOOLS = MANAGED_TOOLS.filter((t) => !BUNDLED.has(t));
export const BIG_DOWNLOADS = new Set(['soffice', 'ebook-convert']);

export const toolName = (tool: string): string => TOOL_LABELS[tool] ?? tool;

export const SETUP_TITLES: Record<string, string> = {
  soffice: 'Office documents need a one-time download',
  'ebook-convert': 'E-books need a one-time download',
  pandoc: 'This document format needs a one-time download',
};

export function toolForFormat(format: string): string | null {
  return setupToolFor(format.toLowerCase());
}

const SETUP_MESSAGES: Array<[string, string | null]> = [
  ['SETUP_NOT_ADMIN:', 'An administrator needs to approve this. Ask the person who manages this computer to sign in and try again.'],
  ['SETUP_NOT_OWNER:', 'Another account on this computer set up these tools. Sign in to that account to install this, or ask the person who uses it.'],
  // The code's name is the protocol's; on Linux it means a system other than Debian 12 or newer or a derivative.
  ['SETUP_OLD_MACOS:', "Plexiwander installs tools on Debian 12 or newer and systems based on Debian. Install them with your system's package manager instead."],
  ['SETUP_CANCELLED:', null],
];
const SETUP_FALLBACK = "Setup couldn't finish. Check your internet connection and try again.";
const FIXED_MESSAGES = new Set<string>([SETUP_FALLBACK, ...SETUP_MESSAGES.map(([, m]) => m).filter((m): m is string => m !== null)]);

export function installErrorText(raw: string): string | null {
  if (!raw.startsWith('SETUP_')) return raw;
  for (const [code, message] of SETUP_MESSAGES) if (raw.startsWith(code)) return message;
  return SETUP_FALLBACK;
}

/** The fixed set-up messages are guidance, not faults: they show muted. */
export const isGuidanceMessage = (text: string): boolean => FIXED_MESSAGES.has(text);

/** "ImageMagick 7.1.1-47 Q16-HDRI" -> "v7.1.1-47"; a text without a dotted number stays whole. */
export function versionLabel(version: string): string {
  const m = /\d+\.\d+[A-Za-z0-9_.-]*/.exec(version);
  return m ? `v${m[0]}` : version;
}

/** "5m ago", "3h ago", "2d ago" or "just now". */
export function ageText(since: number, now = Date.now()): string {
  const minutes = Math.floor(Math.max(0, now - since) / 60_000);
  if (minutes >= 1440) return `${Math.floor(minutes / 1440)}d ago`;
  if (minutes >= 60) return `${Math.floor(minutes / 60)}h ago`;
  if (minutes >= 1) return `${minutes}m ago`;
  return 'just now';
}

/** The indicator's label, or null while nothing installs or waits. */
export function installIndicatorLabel(installing: Record<string, boolean>, queued: Record<string, boolean>): string | null {
  const running = Object.keys(installing).filter((t) => installing[t]);
  const waiting = Object.keys(queued).filter((t) => queued[t]);
  const n = running.length + waiting.length;
  if (n === 0) return null;
  const first = running.length > 0 ? toolName(running[0]) : 'tools';
  return `Installing ${first}${n > 1 ? ` (+${n - 1})` : ''}`;
}

const CACHE_MS = 5 * 60_000;
const UNKNOWN_MANAGER: PackageManagerInfo = { kind: null, displayName: null, installUrl: null };
type Flags = Record<string, boolean>;
type Texts = Record<string, string>;

export interface ToolsState {
  tools: ToolInfoDto[];
  loading: boolean;
  error: string | null;
  packageManager: PackageManagerInfo | null;
  loadedAt: number;
  progress: Record<string, InstallProgress>;
  installing: Flags;
  queued: Flags;
  uninstalling: Flags;
  updating: Flags;
  installErrors: Texts;
  uninstallErrors: Texts;
  updateErrors: Texts;
  updates: Record<string, ToolUpdateDto>;
  updatesCheckedAt: number;
  checkingUpdates: boolean;
  init(): void;
  loadTools(force?: boolean): Promise<ToolInfoDto[]>;
  loadUpdates(force?: boolean): Promise<void>;
  install(tool: string): void;
  installMany(tools: string[]): void;
  update(tool: string): Promise<void>;
  uninstall(tool: string): Promise<void>;
}

const without = <T,>(map: Record<string, T>, key: string): Record<string, T> => {
  const { [key]: _drop, ...rest } = map;
  return rest;
};

let started = false;
const queue: string[] = [];
let working = false;

const askPackageManager = () =>
  getPackageManager().then(
    (pm) => useTools.setState({ packageManager: pm }),
    () => useTools.setState({ packageManager: UNKNOWN_MANAGER }),
  );

export const useTools = create<ToolsState>()((set, get) => ({
  tools: [],
  loading: false,
  error: null,
  packageManager: null,
  loadedAt: 0,
  progress: {},
  installing: {},
  queued: {},
  uninstalling: {},
  updating: {},
  installErrors: {},
  uninstallErrors: {},
  updateErrors: {},
  updates: {},
  updatesCheckedAt: 0,
  checkingUpdates: false,
  init() {
    if (started) return;
    started = true;
    onEvent('install-progress', (p) => {
      if (p && typeof p.tool === 'string') set({ progress: { ...get().progress, [p.tool]: p } });
    }).catch(() => {});
    void askPackageManager();
    void get().loadTools();
  },
  async loadTools(force = false) {
    const s = get();
    if (!force && s.tools.length > 0 && Date.now() - s.loadedAt < CACHE_MS) return s.tools;
    set({ loading: true, error: null });
    try {
      const tools = await checkAllTools();
      set({ tools: Array.isArray(tools) ? tools : [], loadedAt: Date.now() });
      return get().tools;
    } catch (err) {
      set({ error: errorText(err) || 'Failed to check tool status' });
      return [];
    } finally {
      set({ loading: false });
    }
  },
  async loadUpdates(force = false) {
    const s = get();
    if (s.checkingUpdates) return;
    if (!force && s.updatesCheckedAt > 0 && Date.now() - s.updatesCheckedAt < CACHE_MS) return;
    set({ checkingUpdates: true });
    try {
      const updates = await checkToolUpdates();
      set({ updates, updatesCheckedAt: Date.now() });
    } catch {
      /* an update check that fails changes nothing */
    } finally {
      set({ checkingUpdates: false });
    }
  },
  install(tool) {
    const s = get();
    if (s.installing[tool] || s.queued[tool]) return;
    queue.push(tool);
    set({ queued: { ...s.queued, [tool]: true } });
    void runWorker();
  },
  installMany(tools) {
    for (const t of tools) get().install(t);
  },
  update: (tool) =>
    toolOp(tool, 'updating', 'updateErrors', 'Update failed', async () => {
      await updateTool(tool);
      await get().loadTools(true);
      await get().loadUpdates(true);
    }),
  uninstall: (tool) =>
    toolOp(tool, 'uninstalling', 'uninstallErrors', 'Uninstall failed', async () => {
      await uninstallTool(tool);
      await get().loadTools(true);
    }),
}));

/** An update or uninstall: one at a time per tool, its error kept under the tool until the next try. */
async function toolOp(
  tool: string,
  busyKey: 'updating' | 'uninstalling',
  errorKey: 'updateErrors' | 'uninstallErrors',
  fallback: string,
  run: () => Promise<void>,
): Promise<void> {
  const set = useTools.setState;
  const get = useTools.getState;
  if (get()[busyKey][tool]) return;
  set({ [errorKey]: without(get()[errorKey], tool), [busyKey]: { ...get()[busyKey], [tool]: true } } as Partial<ToolsState>);
  try {
    await run();
  } catch (err) {
    set({ [errorKey]: { ...get()[errorKey], [tool]: errorText(err) || fallback } } as Partial<ToolsState>);
  } finally {
    set({ [busyKey]: without(get()[busyKey], tool) } as Partial<ToolsState>);
  }
}

async function runWorker(): Promise<void> {
  if (working) return;
  working = true;
  const set = useTools.setState;
  const get = useTools.getState;
  while (queue.length > 0) {
    const tool = queue.shift()!;
    set({
      queued: without(get().queued, tool),
      installErrors: without(get().installErrors, tool),
      installing: { ...get().installing, [tool]: true },
    });
    try {
      await installTool(tool);
      await get().loadTools(true);
      if (!get().packageManager?.kind) await askPackageManager();
    } catch (err) {
      const raw = errorText(err) || 'Install failed';
      if (raw.startsWith('SETUP_')) {
        // The package manager itself could not be set up: the waiting tools would fail the same way.
        queue.length = 0;
        set({ queued: {} });
      }
      const message = installErrorText(raw);
      if (message) set({ installErrors: { ...get().installErrors, [tool]: message } });
    }
    set({ installing: without(get().installing, tool) });
  }
  working = false;
}

/** The last check's answer for a tool, or undefined before one. */
export function toolRecord(tools: ToolInfoDto[], name: string): ToolInfoDto | undefined {
  return tools.find((t) => t.name === name);
}

/** Tools that "Install All" would set up: listed, missing, installable and not already on their way. */
export function installAllCandidates(s: Pick<ToolsState, 'tools' | 'installing' | 'queued'>): string[] {
  return INSTALLABLE_TOOLS.filter((t) => {
    const r = toolRecord(s.tools, t);
    return r !== undefined && !r.available && r.canInstall && !s.installing[t] && !s.queued[t];
  });
}
