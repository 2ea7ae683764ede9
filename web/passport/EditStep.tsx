// The edit step: the photo in the document's frame to drag, zoom and straighten, with what it needs,
// the document and the checks' tally beside it, the background and light panels, and the print sheet.
import clsx from 'clsx';
import { formatTurn } from '../common/numbers';
import type { Check } from './checks';
import type { BackgroundColour, DocumentSpec } from './document';
import { DocumentPicker } from './DocumentPicker';
import { EditFrame, zoomRange, type Drawn } from './Frame';
import type { View } from './framing';
import type { Outputs } from './outputs';
import { BackgroundPanel, LightPanel, lower, PrintPanel, Slider } from './Panels';
import type { Busy, PhotoEdit } from './photoEdit';
import type { Photo } from './prepare';

function FrameNotice(p: {
  full: boolean;
  autoFilled: boolean;
  background: BackgroundColour | null;
  shouldersCut: boolean;
  canFit: boolean;
  onFit: () => void;
  fillColour: BackgroundColour | null;
  onFill: () => void;
}) {
  let text: string;
  if (p.full)
    text = p.autoFilled
      ? `The edges are filled with ${p.background ? lower(p.background) : 'the background'}, so the frame stays full.`
      : 'Drag and zoom so the top of your head touches the line and your chin sits in the band.';
  else if (p.background)
    text = p.shouldersCut
      ? 'Your photo ends at your shoulders, so they are cut off at its edges. Retake it from about 1.5 m away.'
      : 'Your shoulders need to reach the bottom of the frame. Move the photo up or zoom in a little.';
  else text = 'Your photo doesn’t reach every edge of the frame.';
  return (
    <div className={clsx('pw-passport__notice', !p.full && 'is-warn')} data-testid="passport-frame-notice" role="status">
      <p>{text}</p>
      {!p.full && !p.background && (
        <div className="pw-passport__buttons">
          {p.canFit ? (
            <button type="button" className="pw-passport__button pw-press" onClick={p.onFit}>
              Fit to the frame
            </button>
          ) : (
            <p>Your photo is cropped too close to fill the frame unedited. Retake it from further away, or fill the edges.</p>
          )}
          {p.fillColour && (
            <button type="button" className="pw-passport__button pw-press" onClick={p.onFill}>
              {`Fill with ${lower(p.fillColour)}`}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

function FrameSliders({ doc, photo, view, onView }: { doc: DocumentSpec; photo: Photo; view: View; onView: (v: View) => void }) {
  const [lo, hi] = zoomRange(doc, photo.w, photo.h);
  const basic = lo / 0.5;
  return (
    <div className="pw-passport__sliders">
      <Slider label="Zoom" value={view.zoom} min={lo} max={hi} step={basic / 100} format={(v) => `${Math.round((v / basic) * 100)}%`} onChange={(zoom) => onView({ ...view, zoom })} />
      <Slider label="Straighten" value={view.rot} min={-15} max={15} step={0.5} format={formatTurn} onChange={(rot) => onView({ ...view, rot })} />
    </div>
  );
}

export function EditStep(p: {
  edit: PhotoEdit;
  photo: Photo;
  drawn: Drawn;
  checks: { full: boolean; failed: Check[]; judged: Check[] };
  outputs: Outputs;
  busy: Busy;
  sizes: { frame: number; sheetW: number; sheetH: number };
  canRemove: boolean;
  error: string | null;
  /** The panel shown, kept while the checks step is looked at. */
  tab: 'background' | 'light';
  onTab(tab: 'background' | 'light'): void;
  onAnotherPhoto(): void;
  onChecks(): void;
}) {
  const { edit, photo, drawn, outputs, busy, sizes, canRemove, error, tab } = p;
  const { doc, view, unfilled, measured } = edit;
  const { full, failed, judged } = p.checks;
  return (
    <div className="pw-passport__edit" data-testid="passport-edit">
      <div className="pw-passport__frame-column">
        <EditFrame doc={doc} width={sizes.frame} drawn={drawn} photoW={photo.w} photoH={photo.h} onView={edit.setView} />
        <FrameNotice
          full={full}
          autoFilled={edit.autoFilled}
          background={edit.background}
          shouldersCut={edit.shouldersCut(view)}
          canFit={!!unfilled}
          onFit={() => unfilled && edit.setView(unfilled.view)}
          fillColour={canRemove ? doc.backgrounds[0] : null}
          onFill={() => void edit.chooseColour(doc.backgrounds[0])}
        />
        <FrameSliders doc={doc} photo={photo} view={view} onView={edit.setView} />
        <button type="button" className="pw-passport__link" onClick={p.onAnotherPhoto}>
          Use another photo
        </button>
        {error && <p className="pw-passport__error" role="alert">{error}</p>}
      </div>
      <div className="pw-passport__side">
        <div className="pw-passport__side-top">
          <DocumentPicker value={edit.docId} onChange={edit.changeDocument} />
          {measured && (
            <button
              type="button"
              className={clsx('pw-passport__tally pw-press', failed.length === 0 ? 'is-ok' : 'is-warn')}
              onClick={p.onChecks}
            >
              {`${judged.length - failed.length}/${judged.length} checks`}
            </button>
          )}
        </div>
        <div className="pw-passport__adjust">
          <div role="tablist" aria-label="Adjust" className="pw-passport__tabs">
            {(['background', 'light'] as const).map((t) => (
              <button key={t} type="button" role="tab" aria-selected={tab === t} onClick={() => p.onTab(t)}>
                {t === 'background' ? 'Background' : 'Light'}
              </button>
            ))}
          </div>
          {tab === 'background' ? (
            <BackgroundPanel
              doc={doc}
              background={edit.background}
              canRemove={canRemove}
              busy={busy === 'bg'}
              error={edit.bgError}
              onOriginal={edit.chooseOriginal}
              onColour={(c) => void edit.chooseColour(c)}
            />
          ) : (
            <LightPanel doc={doc} light={edit.light} onLight={edit.setLight} onStudio={edit.studio} />
          )}
        </div>
        <PrintPanel
          doc={doc}
          paper={outputs.paper}
          onPaper={outputs.setPaper}
          layout={outputs.layout}
          drawn={drawn}
          full={full}
          busy={busy}
          box={{ w: sizes.sheetW, h: sizes.sheetH }}
          pixels={outputs.pixels}
          onSavePhoto={outputs.savePhoto}
          onSaveSheet={outputs.saveSheet}
          onPrint={outputs.print}
          failure={outputs.failure}
        />
      </div>
    </div>
  );
}
