// The document's own fields as the viewer draws them, raised above the annotator's page overlays so
// that a click on one reaches it: filling it in, or, in the field tool, moving and resizing it.
import { formRenderers } from '@embedpdf/plugin-form/react';
import type { Tool } from '../tools';

/** Above the overlays of the text engine and the field tool (z-index 5), below the eyedropper's layer. */
const RAISED = 6;

const raised = formRenderers.map((r) => ({ ...r, zIndex: RAISED }));

/**
 * The viewer's renderers for a tool: the fields come up in the tools that leave the page's fields to
 * the person (select, text editing, the field tool); tools that mark the page up keep the whole page.
 */
export const fieldRenderers = (tool: Tool) => (tool === null || tool === 'edittext' || tool === 'formfield' ? raised : undefined);
