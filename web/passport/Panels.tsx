// The edit step's panels: the background, the light, and the print sheet with its saves; and the
// spinner, slider and colour names the steps share.
import clsx from 'clsx';
import { Check, Loader2 } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { formatNumber } from '../common/numbers';
import type { BackgroundColour, DocumentSpec } from './document';
import { BACKGROUND_CHOICES, documentPhrase, PAPERS, type Paper } from './documents';
import type { Drawn } from './Frame';
import { isNeutral, NEUTRAL_LIGHT, type Light } from './light';
import type { OutputFailure } from './outputs';
import type { Busy } from './photoEdit';
import { drawSheet, type sheetLayout } from './sheet';
import { renderView } from './view';

/** A colour's name as it reads inside a sentence. */
export const lower = (c: BackgroundColour) => c.name.toLowerCase();

export function Spinning() {
  return <Loader2 className="pw-passport__spin" size={14} aria-hidden />;
}

export function Slider(p: { label: string; value: number; min: number; max: number; step: number; format: (v: number) => string; onChange: (v: number) => void }) {
  return (
    <label className="pw-passport__slider">
      <span className="pw-passport__slider-head">
        <span>{p.label}</span>
        <output>{p.format(p.value)}</output>
      </span>
      <input type="range" aria-label={p.label} min={p.min} max={p.max} step={p.step} value={p.value} onChange={(e) => p.onChange(Number(e.target.value))} />
    </label>
  );
}

export function BackgroundPanel(p: {
  doc: DocumentSpec;
  background: BackgroundColour | null;
  canRemove: boolean;
  busy: boolean;
  error: string | null;
  onOriginal: () => void;
  onColour: (c: BackgroundColour) => void;
}) {
  const { doc } = p;
  if (!p.canRemove)
    return (
      <div className="pw-passport__panel" role="tabpanel" aria-label="Background">
        <p>{`Stand in front of a plain ${lower(doc.backgrounds[0])} wall.`}</p>
      </div>
    );
  const accepted = (c: BackgroundColour) => doc.backgrounds.some((b) => b.hex === c.hex);
  return (
    <div className="pw-passport__panel" role="tabpanel" aria-label="Background">
      <div role="radiogroup" aria-label="Background" className="pw-passport__swatches">
        <button type="button" role="radio" aria-checked={!p.background} className="pw-passport__swatch pw-passport__swatch--original" disabled={p.busy} onClick={p.onOriginal}>
          Original
        </button>
        {BACKGROUND_CHOICES.map((c) => (
          <button
            key={c.hex}
            type="button"
            role="radio"
            aria-checked={p.background?.hex === c.hex}
            className="pw-passport__swatch"
            disabled={p.busy}
            onClick={() => p.onColour(c)}
          >
            <span className="pw-passport__chip" style={{ background: c.hex }} aria-hidden />
            <span>{c.name}</span>
            {accepted(c) && <Check size={12} className="pw-passport__accepted" aria-label={`accepted for ${doc.label}`} />}
          </button>
        ))}
      </div>
      {p.busy && (
        <p className="pw-passport__busy" role="status">
          <Spinning /> Cutting you out
        </p>
      )}
      {p.error && (
        <p className="pw-passport__error" role="alert">
          {p.error}
        </p>
      )}
      <p className="pw-passport__note">
        <Check size={12} aria-hidden />
        {` accepted for ${documentPhrase(doc)}.${doc.bgEditBanned && p.background ? ' This office prefers an unedited photo, so a plain wall is safer.' : ''}`}
      </p>
    </div>
  );
}

export function LightPanel({ doc, light, onLight, onStudio }: { doc: DocumentSpec; light: Light; onLight: (l: Light) => void; onStudio: () => void }) {
  const neutral = isNeutral(light);
  const set = (k: 'brightness' | 'contrast' | 'warmth' | 'fill') => (v: number) => onLight({ ...light, [k]: v });
  const fmt = (v: number) => `${v > 0 ? '+' : ''}${formatNumber(v, { min: 2 })}`;
  return (
    <div className="pw-passport__panel" role="tabpanel" aria-label="Light">
      <Slider label="Brightness" value={light.brightness} min={-1} max={1} step={0.01} format={fmt} onChange={set('brightness')} />
      <Slider label="Contrast" value={light.contrast} min={-1} max={1} step={0.01} format={fmt} onChange={set('contrast')} />
      <Slider label="Warmth" value={light.warmth} min={-1} max={1} step={0.01} format={fmt} onChange={set('warmth')} />
      <Slider label="Fill light" value={light.fill} min={0} max={1} step={0.01} format={(v) => formatNumber(v, { min: 2 })} onChange={set('fill')} />
      <div className="pw-passport__buttons">
        <button type="button" className={clsx('pw-passport__button pw-press', neutral && 'pw-passport__button--primary')} onClick={onStudio}>
          Studio light
        </button>
        <button type="button" className="pw-passport__button pw-press" disabled={neutral} onClick={() => onLight(NEUTRAL_LIGHT)}>
          Reset
        </button>
      </div>
      <p className="pw-passport__note">
        {`Fixes colour cast and dim light. Never smooths skin or changes your face.${doc.bgEditBanned && !neutral ? ' This office prefers an unedited photo, so keep it subtle.' : ''}`}
      </p>
    </div>
  );
}

export function PrintPanel(p: {
  doc: DocumentSpec;
  paper: Paper;
  onPaper: (id: Paper['id']) => void;
  layout: ReturnType<typeof sheetLayout>;
  drawn: Drawn;
  full: boolean;
  busy: Busy;
  box: { w: number; h: number };
  pixels: [number, number];
  onSavePhoto: () => void;
  onSaveSheet: () => void;
  onPrint: () => void;
  failure: OutputFailure | null;
}) {
  const { doc, layout, drawn } = p;
  const ref = useRef<HTMLCanvasElement>(null);
  // The preview at a third of the sheet's size, 120 ms after the last change.
  useEffect(() => {
    const t = setTimeout(() => {
      const c = ref.current;
      if (!c || !drawn.picture) return;
      const k = 1 / 3;
      c.width = Math.round(layout.width * k);
      c.height = Math.round(layout.height * k);
      const tile = renderView(drawn.picture, drawn.view, doc, Math.round(layout.tileW * k), Math.round(layout.tileH * k), drawn.background);
      const ctx = c.getContext('2d');
      if (!ctx) return;
      drawSheet(ctx, layout, tile, k);
      c.dataset.drawn = String(Number(c.dataset.drawn ?? 0) + 1);
    }, 120);
    return () => clearTimeout(t);
  }, [drawn, doc, layout]);
  const scale = Math.min(p.box.w / layout.width, p.box.h / layout.height);
  const disabled = !!p.busy || !p.full;
  const n = layout.count;
  return (
    <div className="pw-passport__print">
      <canvas
        ref={ref}
        className={clsx('pw-passport__sheet', !p.full && 'is-faded')}
        role="img"
        aria-label={`Your ${p.paper.label} print: ${n} photos with cut marks`}
        data-testid="passport-sheet"
        style={{ width: Math.round(layout.width * scale), height: Math.round(layout.height * scale) }}
      />
      <div className="pw-passport__print-side">
        <div role="radiogroup" aria-label="Print on" className="pw-passport__papers">
          <span className="pw-passport__papers-label">Print on</span>
          {PAPERS.map((paper) => (
            <button key={paper.id} type="button" role="radio" aria-checked={paper.id === p.paper.id} title={paper.hint} onClick={() => p.onPaper(paper.id)}>
              {paper.label}
            </button>
          ))}
        </div>
        <p className="pw-passport__note">{`${n} photos · ${p.paper.hint}`}</p>
        <div className="pw-passport__buttons">
          <button type="button" className="pw-passport__button pw-passport__button--primary pw-press" disabled={disabled} onClick={p.onSavePhoto}>
            {p.busy === 'photo' && <Spinning />}
            Save photo
          </button>
          <button type="button" className="pw-passport__button pw-press" disabled={disabled} onClick={p.onPrint}>
            {p.busy === 'print' && <Spinning />}
            {`Print ${n} photos`}
          </button>
        </div>
        <button type="button" className="pw-passport__link" disabled={disabled} onClick={p.onSaveSheet}>
          {p.busy === 'sheet' && <Spinning />}
          {p.paper.id === '4x6' ? 'Save JPEG for a kiosk' : 'Save PDF'}
        </button>
        {p.failure && (
          <div className="pw-passport__error" role="alert">
            <p>{p.failure.summary}</p>
            <details>
              <summary>Details</summary>
              {p.failure.detail}
            </details>
          </div>
        )}
        <p className="pw-passport__note">{`${p.pixels[0]} x ${p.pixels[1]} px${doc.kb ? `, under ${doc.kb[1]} KB` : ''}. Print at 100% and check the 1 inch bar.`}</p>
      </div>
    </div>
  );
}
