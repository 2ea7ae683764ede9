// The annotator's pages: each document's in its own scrolled view, and on each page the viewer's
// layers (its picture, the text selection, the marks, the redaction areas), the annotator's own and
// the plugins' overlays.
import { useDocumentState } from '@embedpdf/core/react';
import { Viewport } from '@embedpdf/plugin-viewport/react';
import { Scroller } from '@embedpdf/plugin-scroll/react';
import { RenderLayer } from '@embedpdf/plugin-render/react';
import { PagePointerProvider } from '@embedpdf/plugin-interaction-manager/react';
import { SelectionLayer } from '@embedpdf/plugin-selection/react';
import { AnnotationLayer, type AnnotationScope, type AnnotationSelectionMenuRenderFn } from '@embedpdf/plugin-annotation/react';
import { RedactionLayer } from '@embedpdf/plugin-redaction/react';
import type { AnnotatorHost, AnnotatorPlugin } from './annotatorPlugins';
import { OwnLayer, type OwnLayerApi } from './OwnLayer';
import { fieldRenderers } from './forms/viewerFields';
import type { ToolState } from './tools';
import { quarterTurns, turnTransform } from './turn';
import { renderPixels, type Viewer } from './viewer';

type PageLayout = Parameters<React.ComponentProps<typeof Scroller>['renderPage']>[0];
type DocumentState = ReturnType<typeof useDocumentState>;

export interface PendingArea {
  id: string;
  page: number;
  rect: { origin: { x: number; y: number }; size: { width: number; height: number } };
  redactionColor?: string;
}

interface PagesProps {
  v: Viewer;
  /** The document that takes input. */
  documentId: string;
  /** The document it replaces, whose pages stay shown until its own are laid out. */
  leaving: string | null;
  annotation: AnnotationScope;
  tools: ToolState;
  plugins: AnnotatorPlugin[];
  host: AnnotatorHost;
  ownLayer: React.MutableRefObject<OwnLayerApi>;
  pendingItems: Record<number, PendingArea[]>;
  eyedropper: ((hex: string) => void) | null;
  /** The pages whose picture the viewer has drawn. */
  drawn: ReadonlySet<number>;
}

export function AnnotatorPages(props: PagesProps) {
  const { documentId, leaving, annotation } = props;
  // A small "Delete" under a selected mark.
  const deleteMenu: AnnotationSelectionMenuRenderFn = ({ menuWrapperProps, rect, context, selected }) =>
    selected && context.type === 'annotation' ? (
      <div {...menuWrapperProps}>
        <button
          type="button"
          className="pw-annot__mini-delete"
          style={{ top: rect.size.height + 6 }}
          onPointerDown={(e) => e.stopPropagation()}
          onClick={() => annotation.deleteAnnotation(context.pageIndex, context.annotation.object.id)}
        >
          Delete
        </button>
      </div>
    ) : null;
  return (
    <>
      {[documentId, leaving].map((id) =>
        id ? (
          <DocumentPages
            key={id}
            documentId={id}
            role={id === leaving ? 'leaving' : leaving ? 'waiting' : 'shown'}
            renderPage={(layout, docState) => <AnnotatorPage {...props} id={id} layout={layout} docState={docState} deleteMenu={deleteMenu} />}
          />
        ) : null,
      )}
    </>
  );
}

/**
 * One document's pages in their own scrolled view. While a reopened document is laid out behind
 * ("waiting"), the one it replaces ("leaving") stays over it, shown but out of reach of input.
 */
function DocumentPages({ documentId, role, renderPage }: { documentId: string; role: 'shown' | 'leaving' | 'waiting'; renderPage(layout: PageLayout, state: DocumentState): React.ReactNode }) {
  const docState = useDocumentState(documentId);
  return (
    <Viewport documentId={documentId} className="pw-annot__viewport" data-view={role} inert={role === 'leaving'} aria-hidden={role === 'shown' ? undefined : true}>
      <Scroller documentId={documentId} renderPage={(layout) => renderPage(layout, docState)} />
    </Viewport>
  );
}

/** A page of document `id`, laid out in page space and turned as a whole by its /Rotate. */
function AnnotatorPage(props: PagesProps & { id: string; layout: PageLayout; docState: DocumentState; deleteMenu: AnnotationSelectionMenuRenderFn }) {
  const { v, documentId, annotation, tools, plugins, host, ownLayer, pendingItems, eyedropper, drawn, id, layout, docState, deleteMenu } = props;
  const scale = docState?.scale ?? 1;
  const pageObject = docState?.document?.pages[layout.pageIndex];
  const size = pageObject?.size ?? { width: layout.width / scale, height: layout.height / scale };
  const turn = quarterTurns((pageObject?.rotation ?? 0) + (docState?.rotation ?? 0));
  return (
    <div className="pw-annot__page" data-page={layout.pageIndex + 1} data-turn={turn} style={{ width: layout.rotatedWidth, height: layout.rotatedHeight }}>
      <PagePointerProvider
        documentId={id}
        pageIndex={layout.pageIndex}
        className="pw-annot__turned"
        style={{ position: 'absolute', left: 0, top: 0, width: layout.width, height: layout.height, transform: turnTransform(turn, layout.width, layout.height), transformOrigin: '0 0' }}
      >
        <RenderLayer documentId={id} pageIndex={layout.pageIndex} className="pw-annot__render" />
        <SelectionLayer documentId={id} pageIndex={layout.pageIndex} />
        <AnnotationLayer documentId={id} pageIndex={layout.pageIndex} selectionMenu={deleteMenu} annotationRenderers={fieldRenderers(tools.tool)} className="pw-annot__marks" />
        <RedactionLayer documentId={id} pageIndex={layout.pageIndex} />
        <OwnLayer
          api={ownLayer}
          annotation={id === documentId ? annotation : v.annotation.forDocument(id)}
          pending={pendingItems[layout.pageIndex] ?? []}
          eyedropper={eyedropper}
          pageIndex={layout.pageIndex}
          scale={scale}
          width={size.width}
          height={size.height}
          tools={tools}
          plugins={plugins}
          renderPage={(scale2) => renderPixels(v, id, layout.pageIndex, scale2)}
          turn={turn}
        />
        {plugins.map((p) =>
          p.PageOverlay ? (
            <div key={p.id} className="pw-annot__overlay" style={{ pointerEvents: p.tools.includes(tools.tool) ? 'auto' : 'none' }}>
              <p.PageOverlay host={host} pageIndex={layout.pageIndex} scale={scale} width={size.width} height={size.height} tool={tools.tool} turn={turn} drawn={drawn.has(layout.pageIndex)} />
            </div>
          ) : null,
        )}
      </PagePointerProvider>
    </div>
  );
}
