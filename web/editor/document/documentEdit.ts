// The document editor's record: what it changes in a PDF and how a rendered document is laid out.

/** The document editor's choices: PDF page steps and the layout of a rendered document. */
export interface DocumentEdit {
  pageOrder?: number[];
  rotations?: Record<string, number>;
  deletedPages?: number[];
  duplicatedPages?: number[];
  splitRange?: { start: number; end: number };
  imageQuality?: number;
  metadata?: { title?: string; author?: string; subject?: string; keywords?: string };
  pageSize?: 'a4' | 'letter' | 'legal' | 'auto';
  orientation?: 'portrait' | 'landscape';
  imageDpi?: number;
  theme?: 'github' | 'minimal' | 'print' | 'mono';
  fontFamily?: 'serif' | 'sans' | 'mono';
  fontSize?: number;
  docxStyle?: 'clean' | 'semantic';
  keepImages?: boolean;
}
