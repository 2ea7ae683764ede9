// The tool catalog: single-purpose tasks shown by the tool rail and the command palette.
import type { LucideIcon } from 'lucide-react';
import { TOOL_FAMILIES } from '../bindings/formats';
import {
  AudioLines,
  Blend,
  Crop,
  Eraser,
  FileArchive,
  FilePen,
  FileScan,
  FileText,
  Gauge,
  Images,
  Info,
  Maximize2,
  Minimize2,
  Pencil,
  RotateCw,
  ScanText,
  Scissors,
  Spline,
  SquareSplitHorizontal,
  Subtitles,
  SlidersHorizontal,
  Volume2,
  VolumeX,
  Waves,
  Combine,
} from 'lucide-react';

export type ToolFamily = 'pdf' | 'image' | 'audio' | 'video' | 'doc';

export type ToolAction =
  | { kind: 'editor'; editor: 'document' | 'crop' | 'audio' | 'video'; tab?: string; finish?: string; preset?: Record<string, unknown> }
  | { kind: 'target'; format: string }
  | { kind: 'combine' };

export interface Tool {
  id: string;
  family: ToolFamily;
  label: string;
  icon: LucideIcon;
  featured?: number;
  requires?: string;
  action: ToolAction;
}

export const FAMILY_LABELS: Record<ToolFamily, string> = {
  pdf: 'PDF',
  image: 'Images',
  audio: 'Audio',
  video: 'Video',
  doc: 'Documents',
};

/** Order of the families in the all-tools view. */
export const ALL_TOOLS_ORDER: ToolFamily[] = ['pdf', 'image', 'audio', 'video', 'doc'];

const ed = (editor: 'document' | 'crop' | 'audio' | 'video', tab?: string, extra: Partial<ToolAction> = {}): ToolAction =>
  ({ kind: 'editor', editor, tab, ...extra }) as ToolAction;
const target = (format: string): ToolAction => ({ kind: 'target', format });

export const TOOL_CATALOG: Tool[] = [
  { family: 'pdf', id: 'edit', label: 'Edit PDF text', icon: FilePen, featured: 1, action: ed('document', 'edit') },
  { family: 'pdf', id: 'merge', label: 'Merge PDFs', icon: Combine, featured: 2, action: ed('document', 'pages') },
  { family: 'pdf', id: 'split', label: 'Split PDF', icon: SquareSplitHorizontal, featured: 3, action: ed('document', 'split') },
  { family: 'pdf', id: 'compress', label: 'Compress PDF', icon: FileArchive, featured: 4, action: ed('document', 'compress') },
  { family: 'pdf', id: 'metadata', label: 'PDF metadata', icon: Info, action: ed('document', 'metadata') },
  { family: 'pdf', id: 'ocr', label: 'Read text from PDF', icon: FileScan, action: target('txt') },
  { family: 'image', id: 'bg', label: 'Remove background', icon: Eraser, featured: 5, action: ed('crop', 'background', { finish: 'png', preset: { removeBg: true } } as Partial<ToolAction>) },
  { family: 'image', id: 'compress', label: 'Compress image', icon: Minimize2, featured: 6, action: target('same') },
  { family: 'image', id: 'trace', label: 'Trace to SVG', icon: Spline, featured: 7, action: target('svg') },
  { family: 'image', id: 'ocr', label: 'Read text (OCR)', icon: ScanText, featured: 8, action: target('txt') },
  { family: 'image', id: 'crop', label: 'Crop image', icon: Crop, action: ed('crop', 'crop') },
  { family: 'image', id: 'rotate', label: 'Rotate or flip', icon: RotateCw, action: ed('crop', 'rotate') },
  { family: 'image', id: 'resize', label: 'Resize image', icon: Maximize2, action: ed('crop', 'resize') },
  { family: 'image', id: 'adjust', label: 'Brighten or adjust colour', icon: SlidersHorizontal, action: ed('crop', 'adjust') },
  { family: 'image', id: 'markup', label: 'Annotate image', icon: Pencil, action: ed('crop', 'markup') },
  { family: 'image', id: 'blur', label: 'Blur or pixelate', icon: Blend, action: ed('crop', 'blur') },
  { family: 'image', id: 'combine', label: 'Combine images', icon: Images, action: { kind: 'combine' } },
  { family: 'audio', id: 'transcribe', label: 'Transcribe audio', icon: FileText, featured: 9, requires: 'transcribe', action: target('txt') },
  { family: 'audio', id: 'trim', label: 'Trim audio', icon: Scissors, featured: 10, action: ed('audio', 'trim') },
  { family: 'audio', id: 'fade', label: 'Fade in or out', icon: Waves, action: ed('audio', 'fade') },
  { family: 'audio', id: 'volume', label: 'Change volume', icon: Volume2, action: ed('audio', 'volume') },
  { family: 'video', id: 'trim', label: 'Trim video', icon: Scissors, featured: 11, action: ed('video', 'trim') },
  { family: 'video', id: 'transcribe', label: 'Video to subtitles', icon: Subtitles, requires: 'transcribe', action: target('srt') },
  { family: 'video', id: 'crop', label: 'Crop video', icon: Crop, action: ed('video', 'crop') },
  { family: 'video', id: 'rotate', label: 'Rotate video', icon: RotateCw, action: ed('video', 'transform') },
  { family: 'video', id: 'resize', label: 'Resize video', icon: Maximize2, action: ed('video', 'resize') },
  { family: 'video', id: 'volume', label: 'Video volume', icon: AudioLines, action: ed('video', 'audio') },
  { family: 'video', id: 'quality', label: 'Video quality', icon: Gauge, action: ed('video', 'quality') },
  { family: 'video', id: 'mute', label: 'Remove audio', icon: VolumeX, action: ed('video', 'audio', { preset: { videoEdit: { muteAudio: true } } } as Partial<ToolAction>) },
  { family: 'doc', id: 'edit', label: 'Edit a document', icon: FileText, action: ed('document') },
];

/** A tool shows unless it needs a capability the system lacks. */
export function toolAllowed(tool: Tool, capabilities: ReadonlySet<string>): boolean {
  return !tool.requires || capabilities.has(tool.requires);
}

/** File filters of the one-file dialog, by family. */
export const TOOL_FILE_FILTERS: Record<ToolFamily, string[]> = TOOL_FAMILIES;

/** The open-tool event's names and the tools they run. */
export const OPEN_TOOL_TARGETS: Record<string, [ToolFamily, string]> = {
  'image-editor': ['image', 'markup'],
  transcribe: ['audio', 'transcribe'],
};

export function findTool(family: ToolFamily, id: string): Tool | undefined {
  return TOOL_CATALOG.find((t) => t.family === family && t.id === id);
}

export function featuredTools(capabilities: ReadonlySet<string>): Tool[] {
  return TOOL_CATALOG.filter((t) => t.featured !== undefined && toolAllowed(t, capabilities)).sort(
    (a, b) => (a.featured ?? 0) - (b.featured ?? 0),
  );
}
