// The media editors' dialog frame: a backdrop that closes only on a press that starts and ends on it
// (a drag out of the dialog is no close), and a header with the file's name and the close button.
import { useRef, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { shortenFileName } from '../converter/names';

export function EditorFrame({ block, testId, label, fileName, onClose, children }: { block: string; testId: string; label: string; fileName: string; onClose(): void; children: ReactNode }) {
  const pressedOnBackdrop = useRef(false);
  return (
    <div
      className={`${block}__backdrop`}
      data-testid={testId}
      onPointerDown={(e) => (pressedOnBackdrop.current = e.target === e.currentTarget)}
      onPointerUp={(e) => {
        if (pressedOnBackdrop.current && e.target === e.currentTarget) onClose();
        pressedOnBackdrop.current = false;
      }}
    >
      <div className={block} role="dialog" aria-modal="true" aria-label={label}>
        <header className={`${block}__header`}>
          <span className={`${block}__name`} title={fileName}>
            {shortenFileName(fileName)}
          </span>
          <button type="button" className={`${block}__close`} aria-label="Close editor" onClick={onClose}>
            <X size={16} />
          </button>
        </header>
        {children}
      </div>
    </div>
  );
}
