// The passport photo tool: pick a document, add a photo, and get it framed, lit, checked and sized
// to the document, as a file, a print sheet or a print. Everything runs in the page; the host only
// cuts out, saves and prints.
import clsx from 'clsx';
import { X } from 'lucide-react';
import { useRef, useState } from 'react';
import { useContentSize } from '../common/contentSize';
import { clamp } from '../editor/edit';
import { ChecksStep } from './ChecksStep';
import { APP_EXAMPLE, ChooseStep, type PassportExample } from './ChooseStep';
import type { DocumentSpec } from './document';
import { EditStep } from './EditStep';
import type { PassportServices } from './host';
import { useOutputs } from './outputs';
import { useChecks, useLitPicture, usePhotoEdit, type Busy } from './photoEdit';
import { usePreparation } from './prepare';
import { PreparingStep } from './PreparingStep';
import './passport.css';

export interface PassportToolProps extends PassportServices {
  initialDocument?: string;
  example?: PassportExample;
  /** A photo to start with, and later photos dropped on the window (a new object each time). */
  file?: File | null;
  onClose: () => void;
  layout?: 'fill' | 'window';
}

/** Layout sizes from the body's measured size and the document's proportion. */
export function layoutSizes(body: { w: number; h: number } | null, doc: DocumentSpec) {
  if (!body) return { frame: 280, finished: 240, example: 150, sheetH: 260, sheetW: 230 };
  const { w, h } = body;
  const r = doc.heightMm / doc.widthMm;
  const frameW = clamp(Math.min((h - 175) / r, w - 584), 150, 480);
  const sheetH = clamp(h - 300, 120, 260);
  return {
    frame: Math.round(frameW),
    finished: Math.round(clamp(Math.min((h - 150) / r, w - 798), 150, 400)),
    example: Math.round(clamp(Math.min((h - 200) / r, ((w - 32) / 2 - 170) / 2), 110, 190)),
    sheetH: Math.round(sheetH),
    sheetW: Math.round(Math.max(150, Math.min(1.25 * sheetH, w - 354 - frameW))),
  };
}


export function PassportTool(props: PassportToolProps) {
  const { removeBackground, choosePhoto, onClose, example = APP_EXAMPLE } = props;
  const [busy, setBusy] = useState<Busy>(null);
  const [tab, setTab] = useState<'background' | 'light'>('background');
  const edit = usePhotoEdit(props.initialDocument, removeBackground, setBusy);
  const { step, setStep, error, prep, prepare } = usePreparation(edit, removeBackground, props.file);
  const checks = useChecks(edit);
  const picture = useLitPicture(edit);
  const outputs = useOutputs(edit, picture, props, busy, setBusy);
  const fileInput = useRef<HTMLInputElement>(null);
  // The body's size drives the layout.
  const bodyRef = useRef<HTMLDivElement>(null);
  const body = useContentSize(bodyRef);
  const sizes = layoutSizes(body, edit.doc);
  const { doc, photo } = edit;

  const pickPhoto = async () => {
    if (!choosePhoto) {
      fileInput.current?.click();
      return;
    }
    const file = await choosePhoto().catch(() => null);
    if (file) void prepare(file);
  };

  return (
    <section className={clsx('pw-passport', props.layout === 'window' && 'pw-passport--window')} aria-label="Passport and visa photo" data-testid="passport-tool">
      <header className="pw-passport__header">
        <h1>Passport and visa photo</h1>
        <button type="button" className="pw-passport__close pw-press" aria-label="Close passport photo" title="Close passport photo" onClick={onClose}>
          <X size={16} aria-hidden />
        </button>
      </header>
      <input
        ref={fileInput}
        type="file"
        accept="image/*"
        hidden
        onChange={(e) => {
          const f = e.target.files?.[0];
          e.target.value = '';
          if (f) void prepare(f);
        }}
      />
      <div className="pw-passport__body" ref={bodyRef} data-step={step}>
        {step === 'choose' && (
          <ChooseStep doc={doc} onDocument={edit.setDocId} onChoose={() => void pickPhoto()} onDropFile={(f) => void prepare(f)} error={error} example={example} exampleWidth={sizes.example} />
        )}
        {step === 'preparing' && photo && (
          <PreparingStep
            photo={photo}
            prep={prep}
            error={error}
            onAnotherPhoto={() => void pickPhoto()}
            onLineUp={() => {
              edit.basic();
              setStep('edit');
            }}
          />
        )}
        {step === 'checks' && photo && (
          <ChecksStep
            edit={edit}
            list={checks.list}
            failed={checks.failed}
            drawn={picture.drawn}
            width={sizes.finished}
            error={error}
            onContinue={() => {
              edit.fillShort();
              setStep('edit');
            }}
            onAnotherPhoto={() => void pickPhoto()}
          />
        )}
        {step === 'edit' && photo && (
          <EditStep
            edit={edit}
            photo={photo}
            drawn={picture.drawn}
            checks={checks}
            outputs={outputs}
            busy={busy}
            sizes={sizes}
            canRemove={!!removeBackground}
            error={error}
            tab={tab}
            onTab={setTab}
            onAnotherPhoto={() => void pickPhoto()}
            onChecks={() => setStep('checks')}
          />
        )}
      </div>
    </section>
  );
}
