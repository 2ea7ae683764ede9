// What's new: shown once after an update, marked seen for a new install.
import { Dialog } from '@base-ui/react/dialog';
import { Check, Sparkles, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { transcribeStatus } from '../bindings';
import { useOnboarding } from '../common/onboarding';
import { OPEN_TOOL_EVENT } from '../common/intents';
import { useScreenHeld } from '../common/screenHolders';
import { useSettings } from '../common/settings';
import { Button } from '../common/ui';
import { CHANGELOG_PAGE, openPage } from './site';
import { decideWhatsNew, WHATS_NEW, type WhatsNewRecord } from './whatsNew';
import './updates.css';

async function recordAvailable(rec: WhatsNewRecord): Promise<boolean> {
  if (rec.cta !== 'transcribe') return true;
  return (await transcribeStatus()).available;
}

export function WhatsNew({ record = WHATS_NEW }: { record?: WhatsNewRecord | null }) {
  const navigate = useNavigate();
  const onboardingLoaded = useOnboarding((s) => s.loaded);
  const onboardingDone = useOnboarding((s) => s.welcomeComplete && s.wheelIntroComplete);
  const settingsLoaded = useSettings((s) => s.loaded);
  const [open, setOpen] = useState(false);
  // An editor on screen keeps the dialog back until it closes.
  const held = useScreenHeld();

  useEffect(() => {
    if (!record || !onboardingLoaded || !settingsLoaded) return;
    let cancelled = false;
    void recordAvailable(record).then((available) => {
      if (cancelled) return;
      const decision = decideWhatsNew(record, useSettings.getState().whatsNewSeen, onboardingDone, available);
      if (decision === 'mark') void useSettings.getState().update('whatsNewSeen', record.version);
      else if (decision === 'show') setOpen(true);
    });
    return () => {
      cancelled = true;
    };
  }, [record, onboardingLoaded, settingsLoaded, onboardingDone]);

  if (!record) return null;
  const close = () => {
    setOpen(false);
    void useSettings.getState().update('whatsNewSeen', record.version);
  };
  const runCta = () => {
    close();
    navigate('/');
    const cta = record.cta;
    setTimeout(() => window.dispatchEvent(new CustomEvent(OPEN_TOOL_EVENT, { detail: cta })), 0);
  };
  return (
    <Dialog.Root open={open && !held} onOpenChange={(next) => !next && close()}>
      <Dialog.Portal>
        <Dialog.Backdrop className="pw-backdrop animate-modal-backdrop pw-whatsnew-backdrop" />
        <Dialog.Popup className="pw-dialog pw-whatsnew animate-modal-in" data-testid="whats-new">
          <Dialog.Close className="pw-btn pw-btn--ghost pw-btn--size-icon-sm pw-dialog__close" aria-label="Close">
            <X size={14} />
          </Dialog.Close>
          {record.hero ? (
            <img className="pw-whatsnew__hero" src={record.hero} alt="" />
          ) : (
            <div className="pw-whatsnew__hero pw-whatsnew__hero--icon" aria-hidden>
              <Sparkles size={40} />
            </div>
          )}
          <p className="pw-whatsnew__eyebrow">New in {record.version}</p>
          <Dialog.Title>{record.title}</Dialog.Title>
          <ul className="pw-whatsnew__bullets">
            {record.bullets.slice(0, 3).map((b) => (
              <li key={b}>
                <Check size={14} aria-hidden /> {b}
              </li>
            ))}
          </ul>
          <div className="pw-dialog__actions pw-whatsnew__actions">
            <Button variant="link" size="sm" onClick={() => openPage(CHANGELOG_PAGE)}>
              See everything new
            </Button>
            {record.cta && record.ctaLabel ? (
              <Button variant="brand" onClick={runCta}>
                {record.ctaLabel}
              </Button>
            ) : (
              <Button variant="brand" onClick={close}>
                Got it
              </Button>
            )}
          </div>
        </Dialog.Popup>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
