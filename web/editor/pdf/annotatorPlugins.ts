// How the text engine and the form fields plug into the annotator. Each is a factory registered
// with one line in plugins.ts; the annotator makes one instance per opened document and calls it
// at fixed points: opening, each page's overlay, clicks of its tool, undo and redo of its own
// entries, leaving a tool, and the save steps.
import type { ComponentType } from 'react';
import type { PdfAnnotationObject, PdfEngine } from '@embedpdf/models';
import type { TextEntry } from './history';
import type { Tool } from './tools';
import type { Turn } from './turn';

/** What a plugin may ask of the annotator while a document is open. */
export interface AnnotatorHost {
  /** The bytes the viewer's document was opened from (after any bake), and its password. */
  readonly bytes: Uint8Array;
  readonly password: string | undefined;
  /** The viewer's engine (the same PDFium module). */
  readonly engine: PdfEngine<Blob>;
  readonly documentId: string;
  tool(): Tool;
  setTool(tool: Tool): void;
  /** Adds one entry to the undo list (one per text operation). */
  pushHistory(entry: TextEntry): void;
  /** Tells the annotator that the plugin's isDirty() or busy() may have changed. */
  changed(): void;
  /** Replaces the viewer's document by these bytes, keeping the viewer's annotations and the page shown. */
  reopenViewer(bytes: Uint8Array): Promise<void>;
  /** Replaces the page view by "This PDF could not be opened" and this text. */
  fail(message: string): void;
  scrollToPage(pageIndex: number): void;
  /** The viewer's page rendered at `scale` (1 is one pixel per point), annotations included. */
  renderPage(pageIndex: number, scale: number): Promise<ImageData>;
  /** Starts the eyedropper over the pages: the next click there calls back with its colour. */
  pickFromPage(onPick: (hex: string) => void): void;
  /** Changes one of the viewer's annotations (one undo entry). */
  updateAnnotation(pageIndex: number, id: string, patch: Partial<PdfAnnotationObject>): void;
  /**
   * Selects the viewer's mark under a point (one the viewer itself would take a press on at `client`,
   * the screen point), else its link annotation there, if there is one; true when it did.
   */
  selectMarkAt(at: PagePoint, client: { x: number; y: number }): boolean;
}

export interface PageOverlayProps {
  host: AnnotatorHost;
  pageIndex: number;
  /** Screen pixels per page point. */
  scale: number;
  /** The page's size in points. */
  width: number;
  height: number;
  tool: Tool;
  /** Quarter turns the page is shown turned by (its /Rotate); the overlay lies in page space inside it. */
  turn: Turn;
  /** Whether the viewer has drawn the page yet: work on it that can wait waits for its first picture. */
  drawn: boolean;
}

export interface ToolControlsProps {
  host: AnnotatorHost;
  tool: Tool;
}

export interface SelectionControlsProps {
  host: AnnotatorHost;
  /** The viewer's selected annotations (at least one). */
  selected: PdfAnnotationObject[];
}

/** A point on a page, in page points from its top left corner. */
export interface PagePoint {
  pageIndex: number;
  x: number;
  y: number;
}

export interface AnnotatorPlugin {
  id: string;
  /** The tools whose clicks, controls and overlay belong to this plugin. */
  tools: Tool[];
  /**
   * Opens the plugin's own copy of the document. Runs together with the viewer's opening, within the
   * same start limit; a thrown PasswordNeeded shows the password form.
   */
  open?(host: AnnotatorHost): Promise<void>;
  close?(): void;
  /** Drawn over every page, above the viewer's layers. It gets pointer events only while one of `tools` is on. */
  PageOverlay?: ComponentType<PageOverlayProps>;
  /** The entries of the "Fillable fields" menu group, in place of a single entry for the tool. */
  FieldMenu?: ComponentType<{ active: boolean; onChoose(): void }>;
  /** Shown in the toolbar's second row while one of `tools` is on. */
  Controls?: ComponentType<ToolControlsProps>;
  /** Shown in the toolbar's second row, with any tool, while the viewer has annotations selected. */
  SelectionControls?: ComponentType<SelectionControlsProps>;
  /** A click on a page while one of `tools` is on; true when handled. */
  onPageClick?(at: PagePoint, event: MouseEvent): boolean;
  /** Unsaved work of the plugin (text operations, links, fields). */
  isDirty?(): boolean;
  /** While true, undo, redo and the plugin's own buttons wait. */
  busy?(): boolean;
  /** Settles once the work the plugin was asked for so far is done; undo and redo wait for it. */
  idle?(): Promise<void>;
  /**
   * Settles once the values filled into the document's own fields so far are written, and so
   * recorded; values filled after the call are written after them, on their own.
   */
  valuesWritten?(): Promise<void>;
  /** The value last filled into one of the document's own fields (by its name) while it is still being written. */
  typedValue?(documentId: string, name: string): unknown;
  /** Save step 1: commit an open edit. Also called before leaving a tool. */
  commitOpen?(): Promise<void>;
  /** Called when the tool changes away from one of `tools`. */
  leaveTool?(from: Tool, to: Tool): Promise<void>;
  /** Save steps on the viewer's saved copy: "text" is step 4 (text operations), "extras" step 5 (links, form fields). */
  saveStep?: { stage: 'text' | 'extras'; apply(bytes: Uint8Array, password: string | undefined): Promise<Uint8Array> };
  undo?(entry: TextEntry): Promise<void>;
  redo?(entry: TextEntry): Promise<void>;
  /** The hint to show in place of the tool's own while one of `tools` is on, or null for the tool's. */
  hint?(): string | null;
  /** The plugin's handling of Escape while its tool is on; true when it used the key. */
  onEscape?(): boolean;
}

export type AnnotatorPluginFactory = () => AnnotatorPlugin | Promise<AnnotatorPlugin>;

/** Thrown by a plugin's open() when the document needs a password (or the one given was wrong). */
export class PasswordNeeded extends Error {
  constructor() {
    super('This PDF is password protected');
    this.name = 'PasswordNeeded';
  }
}
