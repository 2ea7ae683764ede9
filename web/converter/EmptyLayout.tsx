// The home with nothing staged: the drop zone, which also opens the file dialog, and a folder link.
import clsx from 'clsx';
import { Upload } from 'lucide-react';
import { Kbd } from '../common/ui';
import { openFiles, openFolder } from './staging';
import { CoachMark, type WalkthroughStage } from './Walkthrough';

export function EmptyLayout({ dragging, coach }: { dragging: boolean; coach: WalkthroughStage | null }) {
  return (
    <div className="pw-empty" data-testid="layout-empty">
      <h1>Convert a File</h1>
      <div
        role="button"
        tabIndex={0}
        className={clsx('pw-dropzone', 'pw-coach-anchor', dragging && 'is-dragging')}
        data-testid="drop-zone"
        onClick={openFiles}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            openFiles();
          }
        }}
      >
        {coach === 'drop' && <CoachMark stage="drop" placement="above" />}
        <Upload size={40} aria-hidden />
        <b>Drop any file here</b>
        <span>or click to browse</span>
        <span className="pw-dropzone__paste">
          <Kbd caps={['Ctrl', 'V']} /> Paste from clipboard
        </span>
      </div>
      <p className="pw-empty__batch">
        Drop 2 or more files to batch convert ·{' '}
        <button type="button" className="pw-linkbtn" onClick={openFolder}>
          choose a folder
        </button>
      </p>
    </div>
  );
}
