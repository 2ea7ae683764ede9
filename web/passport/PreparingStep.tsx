// The preparing step: the photo scanned while the steps tick by, or what to do when it shows no face.
import clsx from 'clsx';
import { Check } from 'lucide-react';
import { useEffect, useRef } from 'react';
import type { Canvas } from '../editor/render';
import { Spinning } from './Panels';
import { PREP, type Photo, type Preparation } from './prepare';

function CanvasPicture({ canvas }: { canvas: Canvas }) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const c = ref.current;
    if (!c) return;
    c.width = canvas.width;
    c.height = canvas.height;
    c.getContext('2d')?.drawImage(canvas, 0, 0);
  }, [canvas]);
  return <canvas ref={ref} className="pw-passport__picture" aria-hidden />;
}

export function PreparingStep({ photo, prep, error, onAnotherPhoto, onLineUp }: { photo: Photo; prep: Preparation; error: string | null; onAnotherPhoto(): void; onLineUp(): void }) {
  return (
    <div className="pw-passport__preparing" data-testid="passport-preparing">
      <div className="pw-passport__scanned" style={{ width: Math.min(240, photo.w) }}>
        <CanvasPicture canvas={photo.canvas} />
        {!prep.noFace && <div className="pw-passport-scan" aria-hidden />}
      </div>
      {prep.noFace ? (
        <div className="pw-passport__noface" role="alert">
          <h2>We couldn’t find a face</h2>
          <p>Use a photo where your whole face is visible and facing the camera, or line this one up yourself.</p>
          {error && <p className="pw-passport__error">{error}</p>}
          <div className="pw-passport__buttons">
            <button type="button" className="pw-passport__button pw-press" onClick={onAnotherPhoto}>
              Use another photo
            </button>
            <button type="button" className="pw-passport__button pw-passport__button--primary pw-press" onClick={onLineUp}>
              Line it up by hand
            </button>
          </div>
        </div>
      ) : (
        <ol className="pw-passport__steps" aria-label="Preparing your photo">
          {prep.steps.map((s, i) => (
            <li key={s} className={clsx(i < prep.at && 'is-done', i === prep.at && 'is-current')} aria-current={i === prep.at ? 'step' : undefined}>
              {i < prep.at ? <Check size={14} aria-label="done" /> : i === prep.at ? <Spinning /> : <span className="pw-passport__dot" aria-hidden />}
              <span>{PREP[s]}</span>
            </li>
          ))}
        </ol>
      )}
    </div>
  );
}
