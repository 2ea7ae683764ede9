// A file manager list in which "photo.heic" is renamed to "photo.jpg" and the converted copy appears.
import clsx from 'clsx';
import { useEffect, useState, type ReactNode } from 'react';
import { RENAME_LOOP_MS, RENAME_STILL, renameFrame, type RenameFrame } from './logic';
import { useReducedMotion } from './motion';

const TICK_MS = 50;

function useLoopFrame(still: boolean): RenameFrame {
  const [frame, setFrame] = useState<RenameFrame>(() => (still ? RENAME_STILL : renameFrame(0)));
  useEffect(() => {
    if (still) {
      setFrame(RENAME_STILL);
      return;
    }
    const started = performance.now();
    const id = setInterval(() => {
      const p = (((performance.now() - started) % RENAME_LOOP_MS) / RENAME_LOOP_MS) * 100;
      setFrame(renameFrame(p));
    }, TICK_MS);
    return () => clearInterval(id);
  }, [still]);
  return frame;
}

function Row({ name, date, kind, selected }: { name: ReactNode; date: string; kind: string; selected?: boolean }) {
  return (
    <div className={clsx('ob-list__row', selected && 'is-selected')} role="row">
      <span role="cell">{name}</span>
      <span role="cell">{date}</span>
      <span role="cell">{kind}</span>
    </div>
  );
}

export function RenamePicture() {
  const still = useReducedMotion();
  const f = useLoopFrame(still);
  const name = (
    <span className={clsx('ob-list__name', f.editing && 'is-editing')} data-testid="rename-name">
      photo{f.suffix}
      {f.editing && <span className="ob-caret" aria-hidden="true" />}
    </span>
  );
  return (
    <div className="ob-list" role="table" aria-label="A file being renamed from photo.heic to photo.jpg">
      <div className="ob-list__title">Desktop</div>
      <div className="ob-list__row ob-list__head" role="row">
        <span role="columnheader">Name</span>
        <span role="columnheader">Date Modified</span>
        <span role="columnheader">Kind</span>
      </div>
      <Row name="notes.pdf" date="Yesterday" kind="PDF Document" />
      <Row name={name} date="Today" kind="HEIF Image" selected />
      <div className="ob-list__grow" style={{ height: `${f.rowOpen * 28}px`, opacity: f.rowOpen }}>
        <Row name="photo.jpg" date="Today" kind="JPEG image" />
      </div>
      <Row name="weekend.mov" date="Today" kind="QuickTime" />
    </div>
  );
}
