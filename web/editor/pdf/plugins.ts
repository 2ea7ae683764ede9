// The annotator's plugins, one line each (see annotatorPlugins.ts). Save steps of one stage run in
// this order: form fields come last, after links.
import type { AnnotatorPluginFactory } from './annotatorPlugins';
import { formFieldsPlugin } from './forms/formFieldsPlugin';
import { createTextPlugin } from './text/plugin';

export const annotatorPlugins: AnnotatorPluginFactory[] = [createTextPlugin, formFieldsPlugin];
