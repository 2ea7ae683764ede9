// The page's view of the outside tools: which are available, and a one-at-a-time install queue.
import { create } from 'zustand';
import { checkAllTools, errorText, installTool, onEvent, type InstallProgress, type ToolInfoDto } from '../bindings';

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

const TOOL_FORMATS: Array<[string, string[]]> = [
  ['ffmpeg', ['mp4', 'mkv', 'avi', 'mov', 'webm', '3gp', '3g2', 'flv', 'wmv', 'mts', 'm2ts', 'ts', 'vob', 'dv', 'mpeg', 'mpg', 'm4v', 'mxf', 'wtv', 'mp3', 'wav', 'flac', 'aac', 'ogg', 'm4a', 'opus', 'aiff', 'wma', 'ac3', 'au', 'caf', 'oga', 'weba']],
  ['soffice', ['xlsx', 'csv', 'ods', 'tsv', 'xls', 'xlsm', 'xlsb', 'pptx', 'odp', 'ppt', 'pptm', 'pps', 'ppsx', 'pot', 'potx', 'docm', 'dot', 'dotx', 'pages']],
  ['ebook-convert', ['mobi', 'azw3', 'fb2', 'azw', 'azw4', 'lit', 'pdb', 'pml', 'prc', 'htmlz', 'lrf', 'snb', 'tcr', 'txtz', 'rb', 'cbz', 'cbr', 'cbc']],
  ['pandoc', ['md', 'markdown', 'rst', 'tex', 'epub']],
];

export const SETUP_TITLES: Record<string, string> = {
  soffice: 'Office documents need a one-time download',
  'ebook-convert': 'E-books need a one-time download',
  pandoc: 'This document format needs a one-time download',
};

export function toolForFormat(format: string): string | null {
  const f = format.toLowerCase();
  for (const [tool, formats] of TOOL_FORMATS) if (formats.includes(f)) return tool;
  return null;
}

const SETUP_MESSAGES: Array<[string, string | null]> = [
  ['SETUP_NOT_ADMIN:', 'An administrator needs to approve this. Ask the person who manages this computer to sign in and try again.'],
  ['SETUP_NOT_OWNER:', 'Another account on this computer set up these tools. Sign in to that account to install this, or ask the person who uses it.'],
  ['SETUP_CANCELLED:', null],
];

export function installErrorText(raw: string): string | null {
  if (!raw.startsWith('SETUP_')) return raw;
  for (const [code, message] of SETUP_MESSAGES) if (raw.startsWith(code)) return message;
  return "Setup couldn't finish. Check your internet connection and try again.";
}

interface ToolsState {
  tools: ToolInfoDto[];
  loadedAt: number;
  progress: Record<string, InstallProgress>;
  installing: Record<string, boolean>;
  queued: Record<string, boolean>;
  installErrors: Record<string, string>;
  init(): void;
  loadTools(force?: boolean): Promise<ToolInfoDto[]>;
  install(tool: string): void;
}

let started = false;
const queue: string[] = [];
let working = false;

export const useTools = create<ToolsState>()((set, get) => ({
  tools: [],
  loadedAt: 0,
  progress: {},
  installing: {},
  queued: {},
  installErrors: {},
  init() {
    if (started) return;
    started = true;
    onEvent('install-progress', (p) => {
      if (p && typeof p.tool === 'string') set({ progress: { ...get().progress, [p.tool]: p } });
    }).catch(() => {});
    void get().loadTools();
  },
  async loadTools(force = false) {
    const s = get();
    if (!force && s.tools.length > 0 && Date.now() - s.loadedAt < 300_000) return s.tools;
    try {
      const tools = await checkAllTools();
      set({ tools: Array.isArray(tools) ? tools : [], loadedAt: Date.now() });
      return get().tools;
    } catch {
      return [];
    }
  },
  install(tool) {
    const s = get();
    if (s.installing[tool] || s.queued[tool]) return;
    queue.push(tool);
    set({ queued: { ...s.queued, [tool]: true } });
    void runWorker();
  },
}));

async function runWorker(): Promise<void> {
  if (working) return;
  working = true;
  const set = useTools.setState;
  const get = useTools.getState;
  while (queue.length > 0) {
    const tool = queue.shift()!;
    const { [tool]: _q, ...queued } = get().queued;
    const { [tool]: _e, ...installErrors } = get().installErrors;
    set({ queued, installErrors, installing: { ...get().installing, [tool]: true } });
    try {
      await installTool(tool);
      await get().loadTools(true);
    } catch (err) {
      const raw = errorText(err) || 'Install failed';
      if (raw.startsWith('SETUP_')) {
        queue.length = 0;
        set({ queued: {} });
      }
      const message = installErrorText(raw);
      if (message) set({ installErrors: { ...get().installErrors, [tool]: message } });
    }
    const { [tool]: _i, ...installing } = get().installing;
    set({ installing });
  }
  working = false;
}

/** The last check's answer for a tool, or undefined before one. */
export function toolRecord(tools: ToolInfoDto[], name: string): ToolInfoDto | undefined {
  return tools.find((t) => t.name === name);
}
