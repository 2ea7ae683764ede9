// "Report this problem" beside a failed file: shows everything that gets sent before sending it.
import { Dialog } from '@base-ui/react/dialog';
import { X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { appVersion, checkAllTools, osVersion } from '../bindings';
import { Button } from '../common/ui';
import { EMAIL_MAX, NOTE_MAX, reportPreview, sendErrorReport, toolLines, type ErrorReportInput, type Gathered } from './reports';
import './updates.css';

async function gather(): Promise<Gathered> {
  const [app, os, tools] = await Promise.all([
    appVersion().catch(() => ''),
    osVersion().catch(() => ''),
    checkAllTools().catch(() => []),
  ]);
  return { appVersion: typeof app === 'string' ? app : '', osVersion: os, tools: toolLines(Array.isArray(tools) ? tools : []) };
}

export function ErrorReportDialog({ report, onClose }: { report: ErrorReportInput | null; onClose: () => void }) {
  const [gathered, setGathered] = useState<Gathered | null>(null);
  const [note, setNote] = useState('');
  const [email, setEmail] = useState('');
  const [state, setState] = useState<'idle' | 'sending' | 'sent' | 'failed'>('idle');

  useEffect(() => {
    // Nothing survives a close.
    setGathered(null);
    setNote('');
    setEmail('');
    setState('idle');
    if (!report) return;
    let cancelled = false;
    void gather().then((g) => !cancelled && setGathered(g));
    return () => {
      cancelled = true;
    };
  }, [report]);

  const send = async () => {
    if (!report || !gathered) return;
    setState('sending');
    setState((await sendErrorReport(report, gathered, note, email)) ? 'sent' : 'failed');
  };

  return (
    <Dialog.Root open={report !== null} onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Backdrop className="pw-backdrop animate-modal-backdrop" />
        <Dialog.Popup className="pw-dialog pw-report animate-modal-in" aria-label="Report this problem" data-testid="error-report">
          <Dialog.Close className="pw-btn pw-btn--ghost pw-btn--size-icon-sm pw-dialog__close" aria-label="Close">
            <X size={14} />
          </Dialog.Close>
          {state === 'sent' ? (
            <>
              <Dialog.Title>Got it, thank you</Dialog.Title>
              <p>
                The report reached me and I read every one.
                {email.trim() ? ' I’ll reply to you by email once it’s fixed.' : ''}
              </p>
              <div className="pw-dialog__actions">
                <Button variant="brand" onClick={onClose}>
                  Done
                </Button>
              </div>
            </>
          ) : (
            <>
              <Dialog.Title>Report this problem</Dialog.Title>
              <p>This goes straight to me, the developer. Your file and its name stay on your computer. Here is everything that gets sent:</p>
              {report && <pre className="pw-report__preview">{reportPreview(report, gathered)}</pre>}
              <label className="pw-report__field">
                What were you trying to do? (optional)
                <textarea rows={2} maxLength={NOTE_MAX} value={note} onChange={(e) => setNote(e.target.value)} />
              </label>
              <label className="pw-report__field">
                Email, if you’d like a reply (optional)
                <input type="email" maxLength={EMAIL_MAX} value={email} onChange={(e) => setEmail(e.target.value)} />
              </label>
              {state === 'failed' && <p role="alert">That didn’t go through. Check your connection and try again.</p>}
              <div className="pw-dialog__actions">
                <Button variant="brand" disabled={!gathered || state === 'sending'} onClick={() => void send()}>
                  {state === 'sending' ? 'Sending…' : state === 'failed' ? 'Try again' : 'Send report'}
                </Button>
              </div>
            </>
          )}
        </Dialog.Popup>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
