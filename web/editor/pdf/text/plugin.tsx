// The text editor as one of the annotator's plugins: the "edittext" tool's overlay and controls, its
// undo entries, baking into the viewer on leaving the tool, and the save step.
import type { AnnotatorPlugin, PageOverlayProps, SelectionControlsProps, ToolControlsProps } from '../annotatorPlugins';
import { LinkTo } from './LinkTo';
import { linkUri, uriTarget } from './links';
import { TextSession, TEXT_PLUGIN_ID } from './session';
import { TextControls } from './TextControls';
import { TextOverlay } from './TextOverlay';
import './text.css';

export function createTextPlugin(): AnnotatorPlugin {
  let session: TextSession | null = null;
  const Overlay = (props: PageOverlayProps) => (session ? <TextOverlay session={session} {...props} /> : null);
  const Controls = (props: ToolControlsProps) => (session ? <TextControls session={session} {...props} /> : null);
  return {
    id: TEXT_PLUGIN_ID,
    tools: ['edittext'],
    async open(host) {
      // Opening again (after a password) starts over.
      session?.close();
      session = new TextSession(host);
      await session.open();
    },
    close() {
      session?.close();
      session = null;
    },
    PageOverlay: Overlay,
    Controls,
    SelectionControls: LinkSelection,
    isDirty: () => session?.dirty ?? false,
    busy: () => session?.busy ?? false,
    idle: async () => session?.idle(),
    commitOpen: async () => session?.commit(),
    async leaveTool(from) {
      if (from === 'edittext') await session?.bake();
    },
    saveStep: { stage: 'text', apply: async (bytes, password) => (session ? session.saveOnto(bytes, password) : bytes) },
    undo: async () => session?.undo(),
    redo: async () => session?.redo(),
    hint() {
      if (!session?.edit) return null;
      const touch = typeof window !== 'undefined' && window.matchMedia?.('(pointer: coarse)').matches === true;
      return `Enter starts a new line. Save with the tick, or ${touch ? 'tap' : 'click'} anywhere else.`;
    },
    onEscape() {
      if (!session?.edit) return false;
      session.cancel();
      return true;
    },
  };
}

/** "Link to" for one link annotation of the viewer selected. */
function LinkSelection({ host, selected }: SelectionControlsProps) {
  const link = selected.length === 1 ? selected[0] : null;
  const uri = link && linkUri(link);
  if (!link || !uri) return null;
  return <LinkTo key={`${link.id}:${uri}`} address={uri} onChange={(next) => host.updateAnnotation(link.pageIndex, link.id, uriTarget(next))} />;
}
