// The first step: the document and its facts, the photo to choose or drop, and an example of what the
// tool makes of a phone photo.
import { useEffect, useMemo, useState } from 'react';
import { outputPixels, type DocumentSpec } from './document';
import { sizeText } from './documents';
import { DocumentPicker } from './DocumentPicker';
import { FinishedPhoto, type Drawn } from './Frame';
import { frame } from './framing';

export interface PassportExample {
  before: string;
  cutout: string;
  crown: number;
  chin: number;
  cx: number;
}

export const APP_EXAMPLE: PassportExample = {
  before: '/passport-example-before.jpg',
  cutout: '/passport-example-cutout.png',
  crown: 250.5,
  chin: 587.5,
  cx: 301,
};

function useLoadedPicture(url: string | undefined): HTMLImageElement | null {
  const [img, setImg] = useState<HTMLImageElement | null>(null);
  useEffect(() => {
    if (!url) return;
    let live = true;
    const i = new Image();
    i.onload = () => live && setImg(i);
    i.src = url;
    return () => {
      live = false;
    };
  }, [url]);
  return img;
}

export function ChooseStep(p: {
  doc: DocumentSpec;
  onDocument: (id: string) => void;
  onChoose: () => void;
  onDropFile: (f: File) => void;
  error: string | null;
  example: PassportExample;
  exampleWidth: number;
}) {
  const { doc, example } = p;
  const [w, h] = outputPixels(doc);
  const cut = useLoadedPicture(example.cutout);
  const after = useMemo<Drawn | null>(() => {
    if (!cut) return null;
    const f = frame({ crown: example.crown, chin: example.chin, cx: example.cx, roll: 0 }, cut.naturalWidth, cut.naturalHeight, doc, false, () => false);
    return { picture: cut, view: f.view, background: doc.backgrounds[0].hex };
  }, [cut, doc, example]);
  const exampleHeight = Math.round((p.exampleWidth * doc.heightMm) / doc.widthMm);
  return (
    <div
      className="pw-passport__choose"
      data-testid="passport-choose"
      onDragOver={(e) => e.preventDefault()}
      onDrop={(e) => {
        const f = [...(e.dataTransfer?.files ?? [])].find((x) => x.type.startsWith('image/'));
        if (!f) return;
        e.preventDefault();
        p.onDropFile(f);
      }}
    >
      <div className="pw-passport__choose-main">
        <h2>Choose your document</h2>
        <DocumentPicker value={doc.id} onChange={p.onDocument} />
        <dl className="pw-passport__facts">
          <dt>Size</dt>
          <dd>{sizeText(doc)}</dd>
          <dt>Digital file</dt>
          <dd>{`${w} x ${h} px${doc.kb ? `, up to ${doc.kb[1]} KB` : ''}`}</dd>
          <dt>Head height</dt>
          <dd>{`${doc.headMm[0]} to ${doc.headMm[1]} mm`}</dd>
          <dt>Background</dt>
          <dd>{doc.backgrounds.map((b) => b.name).join(' or ')}</dd>
        </dl>
        <button type="button" className="pw-passport__button pw-passport__button--primary pw-press" onClick={p.onChoose}>
          Choose your photo
        </button>
        <p className="pw-passport__note">Or drop it here. It stays on this device: nothing is uploaded anywhere.</p>
        {p.error && (
          <p className="pw-passport__error" role="alert">
            {p.error}
          </p>
        )}
      </div>
      <aside className="pw-passport__example" aria-label="Example">
        <div className="pw-passport__example-pair">
          <figure>
            <figcaption>Before</figcaption>
            <img src={example.before} alt="A phone photo taken against a wall at home" style={{ width: p.exampleWidth, height: exampleHeight }} />
          </figure>
          <figure>
            <figcaption>After</figcaption>
            {after ? <FinishedPhoto doc={doc} width={p.exampleWidth} drawn={after} headPx={example.chin - example.crown} /> : <div style={{ width: p.exampleWidth, height: exampleHeight }} />}
          </figure>
        </div>
        <ul className="pw-passport__tips">
          <li>Face a window, with a plain light wall about a metre behind you.</li>
          <li>Ask someone to take it from 1.5 m away, phone at eye level, zoomed to 2x.</li>
          <li>Shoulders in the shot, face the camera, mouth closed.</li>
        </ul>
      </aside>
    </div>
  );
}
