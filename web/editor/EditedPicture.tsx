// A staged picture drawn with its edit (crop, turn, layers, cut-out), longest edge 1200 px.
import { useEffect, useRef, useState } from 'react';
import type { ImageEdit } from './edit';
import { context2d, loadLayerImages, renderEdit } from './render';
import { Unavailable } from '../previews/Views';

const FULL_EDGE = 3200;

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('not loaded'));
    img.src = url;
  });
}

/** `full`: the whole picture in the full-screen view, drawn larger. */
export function EditedPicture({ url, edit, cutoutUrl, full = false }: { url: string; edit: ImageEdit; cutoutUrl: string | null; full?: boolean }) {
  const ref = useRef<HTMLCanvasElement>(null);
  const [broken, setBroken] = useState(false);
  const key = JSON.stringify(edit);
  useEffect(() => {
    let live = true;
    (async () => {
      const picture = await loadImage(url);
      const cut = edit.removeBg && cutoutUrl ? await loadImage(cutoutUrl).catch(() => null) : null;
      const images = await loadLayerImages(edit);
      if (!live || !ref.current) return;
      const out = renderEdit({ image: cut ?? picture, width: picture.naturalWidth, height: picture.naturalHeight }, edit, { maxEdge: full ? FULL_EDGE : 1200, images });
      const c = ref.current;
      c.width = out.width;
      c.height = out.height;
      context2d(c).drawImage(out as CanvasImageSource, 0, 0);
      c.dataset.drawn = '1';
      out.width = 0;
      out.height = 0;
      setBroken(false);
    })().catch(() => live && setBroken(true));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [url, key, cutoutUrl, full]);
  if (broken) return <Unavailable />;
  return (
    <div className={full ? 'pw-pv-picture is-full' : 'pw-pv-picture'} data-testid="preview-edited-picture">
      <canvas ref={ref} className="pw-pv-picture__main" aria-label="Edited picture" />
    </div>
  );
}
