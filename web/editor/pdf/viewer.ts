// The viewer the annotator works through: its plugins' capabilities and the pixels it draws a page in.
import type { PluginRegistry } from '@embedpdf/core';
import type { DocumentManagerCapability } from '@embedpdf/plugin-document-manager/react';
import type { ViewportCapability } from '@embedpdf/plugin-viewport/react';
import type { ScrollCapability } from '@embedpdf/plugin-scroll/react';
import type { RenderCapability } from '@embedpdf/plugin-render/react';
import type { InteractionManagerCapability } from '@embedpdf/plugin-interaction-manager/react';
import type { SelectionCapability } from '@embedpdf/plugin-selection/react';
import type { HistoryCapability } from '@embedpdf/plugin-history/react';
import type { AnnotationCapability, AnnotationScope } from '@embedpdf/plugin-annotation/react';
import type { RedactionCapability } from '@embedpdf/plugin-redaction/react';
import type { FormCapability } from '@embedpdf/plugin-form/react';
import type { ExportCapability } from '@embedpdf/plugin-export/react';
import type { ZoomCapability } from '@embedpdf/plugin-zoom/react';
import { PdfAnnotationSubtype, type PdfWidgetAnnoObject } from '@embedpdf/models';
import { done } from './engine';

/** The viewer's plugins the annotator works through, looked up once it is up. */
export interface Viewer {
  registry: PluginRegistry;
  docs: DocumentManagerCapability;
  annotation: AnnotationCapability;
  redaction: RedactionCapability;
  history: HistoryCapability;
  exporter: ExportCapability;
  zoom: ZoomCapability;
  viewport: ViewportCapability;
  scroll: ScrollCapability;
  render: RenderCapability;
  interaction: InteractionManagerCapability;
  selection: SelectionCapability;
  form: FormCapability;
}

/** A plugin's capability; the viewer is set up with every plugin looked up. */
const cap = <T>(registry: PluginRegistry, id: string): T => {
  const plugin = registry.getPlugin(id) as unknown as { provides(): T } | null;
  if (!plugin) throw new Error(`the viewer has no ${id} plugin`);
  return plugin.provides();
};

/** The viewer's plugins, looked up once it is set up. */
export function viewerOf(registry: PluginRegistry): Viewer {
  return {
    registry,
    docs: cap(registry, 'document-manager'),
    annotation: cap(registry, 'annotation'),
    redaction: cap(registry, 'redaction'),
    history: cap(registry, 'history'),
    exporter: cap(registry, 'export'),
    zoom: cap(registry, 'zoom'),
    viewport: cap(registry, 'viewport'),
    scroll: cap(registry, 'scroll'),
    render: cap(registry, 'render'),
    interaction: cap(registry, 'interaction-manager'),
    selection: cap(registry, 'selection'),
    form: cap(registry, 'form'),
  };
}

/** A page's pixels as the viewer's engine draws them, its marks and fields with them unless asked otherwise. */
export async function renderPixels(v: Viewer, documentId: string, pageIndex: number, scale: number, withAnnotations = true): Promise<ImageData> {
  const raw = await done(v.render.forDocument(documentId).renderPageRaw({ pageIndex, options: { scaleFactor: scale, dpr: 1, withAnnotations, withForms: withAnnotations } }));
  return new ImageData(new Uint8ClampedArray(raw.data), raw.width, raw.height);
}

/** The document's own fields (their widgets) among the viewer's marks. */
export const widgetsOf = (scope: AnnotationScope): PdfWidgetAnnoObject[] =>
  Object.values(scope.getState().byUid)
    .filter((t) => t.object.type === PdfAnnotationSubtype.WIDGET && t.commitState !== 'deleted')
    .map((t) => t.object as PdfWidgetAnnoObject);
