// The converter home: staging, the output picker, options, conversion and results, beside the tool rail.
import { IdCard } from 'lucide-react';
import { useCallback, useMemo, useState } from 'react';
import { useNavigate } from 'react-router';
import { CommandPalette, type PaletteEntry } from './CommandPalette';
import { useCapabilities } from '../common/capabilities';
import { useSettings } from '../common/settings';
import { shortcutCaps } from '../common/shortcuts';
import { ToolRail } from './ToolRail';
import { Brand } from './Brand';
import { BatchLayout } from './BatchLayout';
import { EmptyLayout } from './EmptyLayout';
import { SingleLayout } from './SingleLayout';
import type { LayoutProps } from './LayoutParts';
import { FormatRequestDialog } from './FormatRequestDialog';
import { useOutputLists } from './outputs';
import { openFiles, openFolder, resetStaging, stageCombinedPicture } from './staging';
import { useConversion } from './store';
import { dropPreviewCaches } from '../previews/Boxes';
import { useToolRuns } from './toolActions';
import { dropCutouts } from './imageEditing';
import { EditHost } from './EditHost';
import { useEditorHandover } from './editorHandover';
import { useIncomingFiles } from './incoming';
import { usePassportPlace } from './passportPlace';
import { useStagingWatch } from './stagingWatch';
import { useWalkthrough } from './Walkthrough';
import { onFirstUse } from '../common/firstUse';
import './home.css';

const ImageMergeModal = onFirstUse(() => import('../editor/ImageMergeModal').then((m) => m.ImageMergeModal));
const PassportTool = onFirstUse(() => import('../passport/PassportTool').then((m) => m.PassportTool));

/** The command palette's own entries beside the tools. */
function useHomeCommands(openPassport: () => void, reset: () => void): PaletteEntry[] {
  const navigate = useNavigate();
  return useMemo(
    () => [
      { id: 'app/open', label: 'Open a file', group: 'App', keys: shortcutCaps('openFile'), run: openFiles },
      { id: 'app/folder', label: 'Open a folder', group: 'App', run: openFolder },
      { id: 'app/passport', label: 'Passport or visa photo', group: 'Tools', run: openPassport },
      { id: 'app/settings', label: 'Settings', group: 'App', keys: shortcutCaps('settings'), run: () => navigate('/settings') },
      { id: 'app/clear', label: 'Clear staged files', group: 'App', run: reset },
    ],
    [navigate, openPassport, reset],
  );
}

export function ConverterHome() {
  const navigate = useNavigate();
  const collapsed = useSettings((s) => s.toolRailCollapsed);
  const update = useSettings((s) => s.update);
  const files = useConversion((s) => s.files);
  const lists = useOutputLists((s) => s.lists);
  const capabilities = useCapabilities();
  const [compressFor, setCompressFor] = useState<string | null>(null);
  const passport = usePassportPlace();
  const editor = useEditorHandover();
  const dragging = useIncomingFiles(passport.takeDrop);

  const { forget } = editor;
  const dropHomeState = useCallback(() => {
    setCompressFor(null);
    forget();
    dropPreviewCaches();
    dropCutouts();
  }, [forget]);
  const reset = useCallback(() => resetStaging(dropHomeState), [dropHomeState]);
  const [formatRequest, setFormatRequest] = useStagingWatch(dropHomeState);

  const converting = files.find((f) => f.status === 'converting');
  const blockedReason = converting ? `Converting ${converting.name}. Cancel it to start something else.` : null;
  const { busyTool, pick } = useToolRuns({
    blockedReason,
    capabilities,
    resetHome: () => {
      setCompressFor(null);
      forget();
    },
    openEditor: editor.openForTool,
    openPassport: passport.open,
    closePassport: passport.close,
  });
  const commands = useHomeCommands(passport.open, reset);
  const coach = useWalkthrough(files);
  const layoutProps: LayoutProps = { files, lists, compressFor, setCompressFor, onReset: reset, onQuietReset: () => resetStaging(dropHomeState, false), coach, onEdit: editor.editFile, resultOnly: editor.resultOnly };

  return (
    <div className="pw-home" data-testid="screen-home">
      <ToolRail
        onPick={pick}
        busyId={busyTool}
        collapsed={collapsed}
        onToggleCollapsed={(v) => void update('toolRailCollapsed', v)}
        onOpenSettings={() => navigate('/settings')}
        renderBrand={(c) => <Brand collapsed={c} />}
        blockedReason={blockedReason}
        capabilities={capabilities}
        extraRows={[{ id: 'passport', label: 'Passport photo', icon: IdCard, onClick: passport.open }]}
        fillHeight
      />
      {passport.place ? (
        <main className="pw-converter pw-converter--fill" data-testid="converter">
          <PassportTool {...passport.services} file={passport.place.file} layout="fill" onClose={passport.close} />
        </main>
      ) : (
        <main className="pw-converter" data-testid="converter">
          {files.length === 0 && <EmptyLayout dragging={dragging} coach={coach} />}
          {files.length === 1 && <SingleLayout {...layoutProps} />}
          {files.length >= 2 && <BatchLayout {...layoutProps} />}
        </main>
      )}
      {editor.editing && <EditHost key={`${editor.editing.kind}:${editor.editing.path}`} request={editor.editing} onApplied={editor.applied} onClose={editor.close} />}
      {editor.combineOpen && (
        <ImageMergeModal
          onDone={async (file) => {
            await stageCombinedPicture(file, dropHomeState);
            editor.setCombineOpen(false);
          }}
          onClose={() => editor.setCombineOpen(false)}
        />
      )}
      <FormatRequestDialog request={formatRequest} onClose={() => setFormatRequest(null)} onChooseAnother={openFiles} />
      <CommandPalette commands={commands} onRunTool={(t) => () => pick(t)} blockedReason={blockedReason} capabilities={capabilities} />
    </div>
  );
}
