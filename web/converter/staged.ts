// A staged file: what the home shows and converts, with the options and edits chosen for it.
import type { ConversionResult } from '../bindings';
import type { ImageLayers, ResizeChoice } from '../editor/edit';
import type { DocumentEdit } from '../editor/document/documentEdit';
import type { AudioEdit, VideoEdit } from '../editor/mediaEdit';

export type { DocumentEdit };

export type FileStatus = 'pending' | 'converting' | 'completed' | 'failed';

/** The options card's and the editors' choices for one file; the request is built from them. */
export interface StagedOptions {
  quality?: number;
  width?: number;
  height?: number;
  crf?: number;
  audioBitrate?: string;
  sampleRate?: number;
  targetBytes?: number;
  stripMetadata?: boolean;
  ocrLang?: string;
  imageFilters?: string;
  customArgs?: string;
  cropX?: number;
  cropY?: number;
  cropW?: number;
  cropH?: number;
  rotate?: number;
  flipH?: boolean;
  flipV?: boolean;
  removeBg?: boolean;
  imageLayers?: ImageLayers | null;
  imageResize?: ResizeChoice | null;
  audioEdit?: AudioEdit;
  videoEdit?: VideoEdit;
  documentEdit?: DocumentEdit;
}

export interface StagedFile extends StagedOptions {
  name: string;
  path: string;
  size: number;
  format: string;
  sourceDir?: string;
  outputFormat?: string;
  outputPath?: string;
  status?: FileStatus;
  progress?: number;
  error?: string;
  errorDetail?: string;
  result?: ConversionResult;
  outputSize?: number;
  outputBlob?: Blob;
  completedAt?: number;
}

/** Drops a file's conversion state so that it can be converted again. */
export const PENDING_PATCH: Partial<StagedFile> = {
  status: 'pending',
  progress: undefined,
  error: undefined,
  errorDetail: undefined,
  result: undefined,
  outputSize: undefined,
  outputBlob: undefined,
  completedAt: undefined,
};
