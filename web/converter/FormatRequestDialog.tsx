// Shown when a single staged file has no output formats: ask the maker for the format.
import { Dialog } from '@base-ui/react/dialog';
import { X } from 'lucide-react';
import { useState } from 'react';
import { appVersion } from '../bindings';
import { Button } from '../common/ui';
import { shortenFileName } from '../common/names';
import { MAKER_SITE } from '../updates/site';

export interface FormatRequest {
  name: string;
  ext: string;
}

export function FormatRequestDialog({ request, onClose, onChooseAnother }: { request: FormatRequest | null; onClose: () => void; onChooseAnother: () => void }) {
  const [state, setState] = useState<'idle' | 'sending' | 'sent' | 'failed'>('idle');
  const ext = request?.ext ?? '';
  const EXT = ext.toUpperCase();
  const askable = /^[a-z0-9]{1,10}$/.test(ext);
  const send = async () => {
    setState('sending');
    try {
      const version = await appVersion().catch(() => undefined);
      const res = await fetch(`${MAKER_SITE}/api/format-request`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ extension: ext, platform: 'linux', appVersion: version }),
      });
      setState(res.ok ? 'sent' : 'failed');
    } catch {
      setState('failed');
    }
  };
  const close = () => {
    setState('idle');
    onClose();
  };
  const sent = state === 'sent';
  return (
    <Dialog.Root open={request !== null} onOpenChange={(open) => !open && close()}>
      <Dialog.Portal>
        <Dialog.Backdrop className="pw-backdrop animate-modal-backdrop" />
        <Dialog.Popup className="pw-dialog animate-modal-in" aria-label="Format not supported">
          <Dialog.Close className="pw-btn pw-btn--ghost pw-btn--size-icon-sm pw-dialog__close" aria-label="Close">
            <X size={14} />
          </Dialog.Close>
          <Dialog.Title>
            {sent ? (ext ? `.${ext} is on the list` : 'That format is on the list') : ext ? `.${ext} isn’t supported yet` : 'This file isn’t supported yet'}
          </Dialog.Title>
          <p title={request?.name}>{shortenFileName(request?.name ?? '')}</p>
          <Dialog.Description>
            {sent
              ? `Your request reached me. I read every one, and the formats people ask for most are the ones I build next. When ${ext ? EXT : 'it'} lands, you’ll see it in What’s new.`
              : `Plexiwander can’t convert ${ext ? EXT : 'this format'} today. Requests decide what I build next, so tell me and it moves up the list.`}
          </Dialog.Description>
          {state === 'failed' && <p role="alert">That didn’t go through. Check your connection and try again.</p>}
          <div className="pw-dialog__actions">
            <Button variant="ghost" onClick={() => { close(); onChooseAnother(); }}>Choose another file</Button>
            {askable && !sent && (
              <Button variant="brand" disabled={state === 'sending'} onClick={() => void send()}>
                {state === 'sending' ? 'Sending…' : state === 'failed' ? 'Try again' : `Ask for ${EXT} support`}
              </Button>
            )}
          </div>
        </Dialog.Popup>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
