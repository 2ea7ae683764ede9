// The annotator's plugins, one line each (see annotatorPlugins.ts).
import type { AnnotatorPluginFactory } from './annotatorPlugins';

export const annotatorPlugins: AnnotatorPluginFactory[] = [];
