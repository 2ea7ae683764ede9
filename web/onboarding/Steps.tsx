// The onboarding steps shown before the first use.
import { Check, FolderOpen } from 'lucide-react';
import { useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { openFolderDialog, useBackendEvent } from '../bindings';
import { useOnboarding } from '../common/onboarding';
import { isWayland, WHEEL_NEEDS_X11 } from '../common/session';
import { useSettings } from '../common/settings';
import { Button, Spinner } from '../common/ui';
import { playChime } from './chime';
import { useFileManagerSetup } from '../settings/fileManagerSetup';
import { folderName, renameStatus, replayTutorial, toRename, WHEEL_START, wheelShown, type WheelFlow } from './logic';
import { RenamePicture } from './RenamePicture';
import { useSourcePicker } from './SourcePicker';
import { StepFrame } from './StepFrame';
import { WheelPicture } from './WheelPicture';

const ICON = `${import.meta.env.BASE_URL}icon-192.png`;

export function WelcomeStep() {
  const navigate = useNavigate();
  const complete = useOnboarding((s) => s.completeWelcome);
  // The gate shows step 2 as soon as the state has moved on; nothing here waits for the writes.
  const { picker, footer } = useSourcePicker(
    (answer) => {
      void complete(answer);
      navigate('/', { replace: true });
    },
    () => {
      void complete(null);
      navigate('/', { replace: true });
    },
  );
  return (
    <StepFrame step={1} testId="screen-welcome" footer={footer}>
      <header className="ob-head">
        <img src={ICON} width={48} height={48} alt="" className="ob-app-icon" />
        <h1 className="ob-title">Convert any file, securely</h1>
        <p className="ob-text">
          Documents, media, images, ebooks, and PDFs, converted right on your computer. Nothing ever leaves your device.
        </p>
      </header>
      <section className="ob-question">
        <h2 className="ob-subtitle">Where did you hear about us?</h2>
        <p className="ob-text">
          One tap and you are through. I build Plexiwander on my own, so knowing which corner of the internet you came from
          decides where I spend next week.
        </p>
        {picker}
      </section>
    </StepFrame>
  );
}

const Cap = ({ children }: { children: string }) => <kbd className="pw-kbd ob-cap">{children}</kbd>;

function TryPhase() {
  return (
    <>
      <h1 className="ob-title">One gesture worth learning</h1>
      <p className="ob-text">
        Drag any file, anywhere on your computer, and tap <Cap>Shift</Cap>. A convert wheel appears under your cursor and
        stays there, so you can let the key go. Drop the file on a format and it converts right there, next to the original.
      </p>
      <WheelPicture />
    </>
  );
}

function FoundPhase() {
  return (
    <>
      <div className="ob-badge" aria-hidden="true">
        <span className="ob-badge__ring" />
        <Check size={30} strokeWidth={3} />
      </div>
      <h1 className="ob-title">The wheel is yours</h1>
      <p className="ob-text">That works everywhere now. Any file, in any app, without opening Plexiwander first.</p>
      <p className="ob-text">
        Tap <Cap>Alt</Cap> while dragging for quick tools
      </p>
      <div className="ob-chips">
        {['Compress', 'Crop', 'Trim', 'Remove BG'].map((c) => (
          <span key={c} className="ob-chip">
            {c}
          </span>
        ))}
      </div>
      <p className="ob-text ob-text--small">
        Changed your mind? Drag away from the wheel, or press <Cap>esc</Cap>.
      </p>
    </>
  );
}

function RenameStatusLine({ status, name }: { status: ReturnType<typeof renameStatus>; name: string }) {
  return (
    <div className="ob-status" role="status" aria-live="polite" data-testid="rename-status">
      {status === 'ready' && <p>Your file manager is ready. Rename a file in {name} to try it.</p>}
      {status === 'failed' && <p>That didn’t work. Settings has the steps to do it by hand.</p>}
      {status === 'todo' && (
        <>
          <p>Last step: your file manager hides extensions and asks before every change. Set up file manager switches both.</p>
          <p className="ob-text--small">Your file manager restarts for a second. Until then, renames will not convert.</p>
        </>
      )}
    </div>
  );
}

export function WheelStep() {
  const navigate = useNavigate();
  const completeWheelIntro = useOnboarding((s) => s.completeWheelIntro);
  const applyRenameWatch = useSettings((s) => s.applyRenameWatch);
  const [flow, setFlow] = useState<WheelFlow>(WHEEL_START);
  const [folder, setFolder] = useState<string | null>(null);
  const flowRef = useRef(flow);
  flowRef.current = flow;
  const finder = useFileManagerSetup(folder !== null);

  useBackendEvent('quickdrop://show', () => {
    const { flow: next, chime } = wheelShown(flowRef.current);
    flowRef.current = next;
    if (chime) playChime();
    setFlow(next);
  });

  const finish = () => {
    void completeWheelIntro();
    navigate('/', { replace: true });
  };

  const watchFolder = async () => {
    let chosen: string | null;
    try {
      chosen = await openFolderDialog();
    } catch (err) {
      console.error('Could not open the folder dialog:', err);
      return;
    }
    if (!chosen) return;
    setFolder(chosen);
    // Logs its own failure; the step shows the folder as watched either way.
    void applyRenameWatch({ renameWatchEnabled: true, renameWatchFolders: [chosen] });
  };

  let content;
  let footer;
  if (flow.phase === 'try' && isWayland()) {
    // Nothing to wait for: the wheel cannot open in this session.
    content = <TryPhase />;
    footer = (
      <>
        <p className="ob-footer__hint" role="note">{WHEEL_NEEDS_X11}</p>
        <Button variant="outline" onClick={() => setFlow(toRename(flow))}>
          Continue
        </Button>
      </>
    );
  } else if (flow.phase === 'try') {
    content = <TryPhase />;
    footer = (
      <>
        <p className="ob-footer__hint">Try it now: drag any file from your Desktop and tap Shift. I will wait.</p>
        <Button variant="outline" onClick={() => setFlow(toRename(flow))}>
          Skip for now
        </Button>
      </>
    );
  } else if (flow.phase === 'found') {
    content = <FoundPhase />;
    footer = (
      <>
        <Button variant="ghost" onClick={() => setFlow(replayTutorial())}>
          Replay tutorial
        </Button>
        <Button variant="brand" onClick={() => setFlow(toRename(flow))}>
          One more thing
        </Button>
      </>
    );
  } else {
    const name = folder ? folderName(folder) : '';
    const status = renameStatus(finder.setup, finder.apply);
    content = (
      <>
        <h1 className="ob-title">Rename a file to convert it</h1>
        <p className="ob-text">
          Pick a folder to watch. Change a file’s extension in it and you get that format, with your original left exactly
          where it was.
        </p>
        <RenamePicture />
        {folder && <RenameStatusLine status={status} name={name} />}
      </>
    );
    footer = folder ? (
      <>
        <span className="ob-watching" title={folder}>
          <Check size={14} strokeWidth={3} aria-hidden="true" />
          Watching {name}
        </span>
        {status === 'ready' ? (
          <Button variant="brand" onClick={finish}>
            Start converting
          </Button>
        ) : (
          <>
            <Button variant="ghost" onClick={finish}>
              Skip
            </Button>
            <Button variant="brand" disabled={finder.setup === null || finder.apply === 'busy'} onClick={finder.runApply}>
              {finder.apply === 'busy' && <Spinner label="Setting up" />}
              Set up file manager
            </Button>
          </>
        )}
      </>
    ) : (
      <>
        <Button variant="ghost" onClick={finish}>
          Not now
        </Button>
        <Button variant="brand" onClick={() => void watchFolder()}>
          <FolderOpen size={16} aria-hidden="true" />
          Watch a folder
        </Button>
      </>
    );
  }

  return (
    <StepFrame step={2} testId="screen-wheel" footer={footer} footerKey={flow.phase}>
      <div className="ob-phase" data-phase={flow.phase}>
        {content}
      </div>
    </StepFrame>
  );
}
