// The annotator's tools, their labels, menus and hints, the colours and widths they draw with, and
// the small state machine that switches between them. Pure: the viewer is told afterwards.
import { PdfAnnotationSubtype } from '@embedpdf/models';

/** null is "Select": no tool, marks can be picked and moved. */
export type Tool =
  | null
  | 'edittext'
  | 'stamp'
  | 'highlight'
  | 'underline'
  | 'strikeout'
  | 'inkHighlighter'
  | 'ink'
  | 'arrowSolid'
  | 'lineArrow'
  | 'line'
  | 'square'
  | 'circle'
  | 'symbol'
  | 'formfield'
  | 'redact';

export type Mark = 'cross' | 'tick' | 'dot';

export const PEN_COLOURS = ['#111111', '#E44234', '#1D6FE0', '#12855B', '#E5A200', '#FFFFFF'] as const;
export const HIGHLIGHT_COLOURS = ['#FFCD45', '#8BE58B', '#7FD2FF', '#FF9FC4', '#D2A8FF', '#FFB27F'] as const;
export const STROKE_WIDTHS = [1, 2, 4, 8] as const;
export const DEFAULT_COLOUR = '#111111';
export const DEFAULT_WIDTH = 2;
const RECENT_KEPT = 4;

export const COLOUR_NAMES: Record<string, string> = {
  '#111111': 'Black',
  '#E44234': 'Red',
  '#1D6FE0': 'Blue',
  '#12855B': 'Green',
  '#E5A200': 'Amber',
  '#FFFFFF': 'White',
  '#FFCD45': 'Yellow',
  '#8BE58B': 'Green',
  '#7FD2FF': 'Blue',
  '#FF9FC4': 'Pink',
  '#D2A8FF': 'Purple',
  '#FFB27F': 'Orange',
};

export const MARKS: { id: Mark; label: string; glyph: string }[] = [
  { id: 'cross', label: 'Cross', glyph: '✕' },
  { id: 'tick', label: 'Tick', glyph: '✓' },
  { id: 'dot', label: 'Dot', glyph: '●' },
];

export interface ToolInfo {
  id: Exclude<Tool, null>;
  label: string;
  menu: 'Annotate' | 'Shapes' | 'Forms and marks' | 'toolbar';
  group?: 'Text' | 'Freehand' | 'Marks' | 'Fillable fields';
  /** Which palette the colour row offers. */
  palette: 'pen' | 'highlight' | 'none';
  /** The width row shows. */
  widths: boolean;
}

export const TOOLS: ToolInfo[] = [
  { id: 'edittext', label: 'Edit text', menu: 'toolbar', palette: 'none', widths: false },
  { id: 'highlight', label: 'Highlight', menu: 'Annotate', group: 'Text', palette: 'highlight', widths: false },
  { id: 'underline', label: 'Underline', menu: 'Annotate', group: 'Text', palette: 'pen', widths: false },
  { id: 'strikeout', label: 'Strike out', menu: 'Annotate', group: 'Text', palette: 'pen', widths: false },
  { id: 'inkHighlighter', label: 'Highlight', menu: 'Annotate', group: 'Freehand', palette: 'highlight', widths: true },
  { id: 'ink', label: 'Draw', menu: 'Annotate', group: 'Freehand', palette: 'pen', widths: true },
  { id: 'arrowSolid', label: 'Arrow', menu: 'Shapes', palette: 'pen', widths: true },
  { id: 'lineArrow', label: 'Thin arrow', menu: 'Shapes', palette: 'pen', widths: true },
  { id: 'line', label: 'Line', menu: 'Shapes', palette: 'pen', widths: true },
  { id: 'square', label: 'Rectangle', menu: 'Shapes', palette: 'pen', widths: true },
  { id: 'circle', label: 'Ellipse', menu: 'Shapes', palette: 'pen', widths: true },
  { id: 'symbol', label: 'Marks', menu: 'Forms and marks', group: 'Marks', palette: 'pen', widths: true },
  { id: 'formfield', label: 'Fillable field', menu: 'Forms and marks', group: 'Fillable fields', palette: 'none', widths: false },
  { id: 'stamp', label: 'Signature or image', menu: 'toolbar', palette: 'none', widths: false },
  { id: 'redact', label: 'Redact', menu: 'toolbar', palette: 'pen', widths: false },
];

export const toolInfo = (tool: Tool) => TOOLS.find((t) => t.id === tool) ?? null;

/** The tools that mark the page up (Escape leaves them for "edittext"). */
export const isAnnotationTool = (tool: Tool) => tool !== null && tool !== 'edittext';

export function toolHint(tool: Tool, o: { mark: Mark; hasSignature: boolean; touch: boolean; pending: number }): string {
  const click = o.touch ? 'Tap' : 'Click';
  switch (tool) {
    case null:
      return 'Drag any line of text to move it. Click a mark to select it, then resize it from its corner or remove it. Click a form\'s field to fill it in.';
    case 'edittext':
      return `${click} any line of text to retype it, or empty space to add text.`;
    case 'highlight':
      return 'Select text in the document to highlight it.';
    case 'underline':
      return 'Select text in the document to underline it.';
    case 'strikeout':
      return 'Select text in the document to strike it out.';
    case 'inkHighlighter':
      return 'Drag across the page to highlight freehand, the way a marker runs.';
    case 'ink':
      return 'Drag to draw. Pick a colour and a weight above.';
    case 'arrowSolid':
      return 'Drag from the tail to the tip. The arrow tapers as you go.';
    case 'lineArrow':
      return 'Drag to point an arrow at anything on the page.';
    case 'line':
      return 'Drag to draw a straight line.';
    case 'square':
      return 'Drag to draw a rectangle around something.';
    case 'circle':
      return 'Drag to draw an ellipse around something.';
    case 'symbol':
      return `Click to stamp a ${MARKS.find((m) => m.id === o.mark)!.label.toLowerCase()}. Escape when you are done.`;
    case 'formfield':
      return 'Drag a box where the field goes, or click for a standard one. The file you download is fillable in any reader.';
    case 'stamp':
      return o.hasSignature
        ? 'Click where your signature goes. Drag it to move it, pull a corner to resize it. Click again to sign another spot.'
        : 'Click the page to place an image.';
    case 'redact':
      return o.pending > 0
        ? `${o.pending} covered. Click one and press Delete to bring it back.`
        : "Drag over anything you want gone. It is covered in the page's own colour here, and the content underneath is deleted from the file you download. Pick another colour to change the cover.";
  }
}

export interface ToolState {
  tool: Tool;
  colour: string;
  width: number;
  mark: Mark;
  /** Most recent first, without repeats. */
  recent: string[];
  /** The redaction cover the person picked; until then each area takes its page's colour. */
  coverPicked: string | null;
  /** The colour a highlight tool swapped for a highlight colour: the other tools draw with it again. */
  beforeHighlight: string | null;
}

export const initialToolState: ToolState = { tool: 'edittext', colour: DEFAULT_COLOUR, width: DEFAULT_WIDTH, mark: 'tick', recent: [], coverPicked: null, beforeHighlight: null };

export type ToolAction =
  | { type: 'tool'; tool: Tool; mark?: Mark }
  | { type: 'colour'; colour: string }
  | { type: 'width'; width: number }
  | { type: 'escape' };

const usesHighlight = (tool: Tool) => tool === 'highlight' || tool === 'inkHighlighter';
const isHighlightColour = (c: string) => (HIGHLIGHT_COLOURS as readonly string[]).includes(c.toUpperCase());

export function normaliseHex(c: string): string {
  const m = /^#?([0-9a-f]{6})$/i.exec(c.trim());
  return m ? `#${m[1].toUpperCase()}` : DEFAULT_COLOUR;
}

export function toolReducer(s: ToolState, a: ToolAction): ToolState {
  switch (a.type) {
    case 'tool': {
      const next = { ...s, tool: a.tool, mark: a.mark ?? s.mark };
      if (usesHighlight(a.tool) && !isHighlightColour(s.colour)) {
        next.colour = HIGHLIGHT_COLOURS[0];
        next.beforeHighlight = s.colour;
      } else if (!usesHighlight(a.tool) && s.beforeHighlight && isHighlightColour(s.colour)) {
        // An underline or a pen stroke in the marker's pale yellow is hardly seen, and the pen row would show no colour as chosen.
        next.colour = s.beforeHighlight;
        next.beforeHighlight = null;
      }
      return next;
    }
    case 'colour': {
      const colour = normaliseHex(a.colour);
      return {
        ...s,
        colour,
        beforeHighlight: isHighlightColour(colour) ? s.beforeHighlight : null,
        recent: [colour, ...s.recent.filter((c) => c !== colour)].slice(0, RECENT_KEPT),
        coverPicked: s.tool === 'redact' ? colour : s.coverPicked,
      };
    }
    case 'width':
      return { ...s, width: a.width };
    case 'escape':
      return isAnnotationTool(s.tool) ? { ...s, tool: 'edittext' } : s;
  }
}

/** What the viewer's own tool is set to for one of ours (null: drawn by the annotator itself or not the viewer's). */
export function viewerTool(s: ToolState): { id: string; defaults: Record<string, unknown> } | null {
  const { colour, width } = s;
  switch (s.tool) {
    // The viewer's text marks carry no flags of their own: without "print" they leave the page when it is printed.
    case 'highlight':
    case 'underline':
    case 'strikeout':
      return { id: s.tool, defaults: { color: colour, strokeColor: colour, flags: ['print'] } };
    case 'inkHighlighter':
      return { id: 'inkHighlighter', defaults: { color: colour, strokeColor: colour, strokeWidth: Math.max(4 * width, 12) } };
    case 'ink':
      return { id: 'ink', defaults: { color: colour, strokeColor: colour, strokeWidth: width } };
    case 'lineArrow':
    case 'line':
      return { id: s.tool, defaults: { color: colour, strokeColor: colour, strokeWidth: width } };
    case 'square':
    case 'circle':
      return { id: s.tool, defaults: { color: 'transparent', strokeColor: colour, strokeWidth: width } };
    case 'stamp':
      return { id: 'stamp', defaults: {} };
    default:
      return null;
  }
}

/** The palette row for a tool, with the recent colours after it (without repeats of the palette). */
export function colourRow(s: ToolState, palette: 'pen' | 'highlight'): { swatches: string[]; recent: string[] } {
  const swatches: string[] = palette === 'highlight' ? [...HIGHLIGHT_COLOURS] : [...PEN_COLOURS];
  return { swatches, recent: s.recent.filter((c) => !swatches.includes(c)) };
}

/** What the toolbar needs to know of a selected annotation of the viewer. */
export interface SelectedMark {
  type: PdfAnnotationSubtype;
  intent?: string;
  strokeWidth?: number;
}

const DRAWN_WITH_WIDTH = new Set([PdfAnnotationSubtype.INK, PdfAnnotationSubtype.LINE, PdfAnnotationSubtype.SQUARE, PdfAnnotationSubtype.CIRCLE, PdfAnnotationSubtype.POLYGON, PdfAnnotationSubtype.POLYLINE]);
const isHighlightMark = (m: SelectedMark) => m.type === PdfAnnotationSubtype.HIGHLIGHT || (m.type === PdfAnnotationSubtype.INK && m.intent === 'InkHighlight');

/**
 * The colour and width rows for the selected annotations: the highlight palette when all of them
 * highlight, the width row when one of them is drawn with a width. Fields and links are no marks.
 */
export function selectionRows(selected: SelectedMark[]): { palette: 'pen' | 'highlight' | null; widths: boolean } {
  const marks = selected.filter((m) => m.type !== PdfAnnotationSubtype.WIDGET && m.type !== PdfAnnotationSubtype.LINK);
  if (marks.length === 0) return { palette: null, widths: false };
  return {
    palette: marks.every(isHighlightMark) ? 'highlight' : 'pen',
    widths: marks.some((m) => DRAWN_WITH_WIDTH.has(m.type) && typeof m.strokeWidth === 'number'),
  };
}
