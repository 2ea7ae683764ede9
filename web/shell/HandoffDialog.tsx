// The hand-off question: replace what is staged, add to it, or keep it.
import { Dialog } from '@base-ui/react/dialog';
import { useEffect, useRef, useState } from 'react';
import type { HandoffChoice } from './handoff';
import { Button } from '../common/ui';

interface Question {
  text: string;
  canAdd: boolean;
  answer: (choice: HandoffChoice) => void;
}

let showQuestion: ((q: Question) => void) | null = null;

/** Asks the mounted dialog; with none mounted the answer is "cancel". */
export function askHandoff(q: { text: string; canAdd: boolean }): Promise<HandoffChoice> {
  return new Promise((resolve) => {
    if (!showQuestion) return resolve('cancel');
    showQuestion({ ...q, answer: resolve });
  });
}

export function HandoffDialog() {
  const [question, setQuestion] = useState<Question | null>(null);
  const replaceRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    showQuestion = setQuestion;
    return () => {
      if (showQuestion === setQuestion) showQuestion = null;
    };
  }, []);

  const answer = (choice: HandoffChoice) => {
    question?.answer(choice);
    setQuestion(null);
  };

  useEffect(() => {
    if (!question) return;
    // Caught before other handlers so Escape cannot also stop a conversion.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopImmediatePropagation();
      e.preventDefault();
      answer('cancel');
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  });

  return (
    <Dialog.Root open={question !== null} onOpenChange={(open) => !open && answer('cancel')}>
      <Dialog.Portal>
        <Dialog.Backdrop className="pw-backdrop animate-modal-backdrop" />
        <Dialog.Popup className="pw-dialog animate-modal-in" aria-labelledby="handoff-title" initialFocus={replaceRef}>
          <Dialog.Title id="handoff-title">Replace what's open?</Dialog.Title>
          <Dialog.Description>{question?.text}</Dialog.Description>
          <div className="pw-dialog__actions">
            <Button variant="ghost" onClick={() => answer('cancel')}>
              Keep what's open
            </Button>
            {question?.canAdd && (
              <Button variant="outline" onClick={() => answer('add')}>
                Add to these
              </Button>
            )}
            <Button ref={replaceRef} variant="default" onClick={() => answer('replace')}>
              Replace
            </Button>
          </div>
        </Dialog.Popup>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
