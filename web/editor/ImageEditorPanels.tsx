// The image editor's settings panels: light and colour on the Adjust tab, the subject, fill, frame and backdrop on
// the Background tab, and the watermark's text, place and look.
import { Spinner } from '../common/ui';
import { GRADIENT_PRESETS, gradientSwatchCss, WALLPAPERS, wallpaperSwatch } from './backdrops';
import { DEFAULT_FRAME, sameFrame, type Adjust, type ImageFrame, type Watermark, type WatermarkPosition } from './edit';
import type { Snapshot } from './editorState';
import { Slider } from './ImageEditorControls';

const FRAME_STYLES: { id: string; label: string; frame: ImageFrame | null }[] = [
  { id: 'none', label: 'None', frame: null },
  { id: 'rounded', label: 'Rounded', frame: { padding: 0, background: 'none', radius: 0.03, shadow: 0 } },
  { id: 'card', label: 'Card', frame: DEFAULT_FRAME },
  { id: 'bold', label: 'Bold', frame: { padding: 0.14, background: 'wp:aurora', radius: 0.035, shadow: 0.9 } },
];

const FILL_SWATCHES: [string, string][] = [
  ['#ffffff', 'White'],
  ['#000000', 'Black'],
  ['#f5f5f7', 'Light grey'],
  ['#0a84ff', 'Blue'],
  ['#e44234', 'Red'],
];
const BACKDROP_COLOURS: [string, string][] = [
  ['#ffffff', 'White'],
  ['#f5f5f7', 'Light grey'],
  ['#1d1d1f', 'Black'],
];
const POSITIONS: [WatermarkPosition, string][] = [
  ['tl', 'Top left'],
  ['tc', 'Top'],
  ['tr', 'Top right'],
  ['ml', 'Left'],
  ['mc', 'Centre'],
  ['mr', 'Right'],
  ['bl', 'Bottom left'],
  ['bc', 'Bottom'],
  ['br', 'Bottom right'],
];

const signed = (v: number) => (v > 0 ? `+${v}` : `${v}`);

function Swatch({ color, label, selected, css, onPick }: { color: string; label: string; selected: boolean; css?: string; onPick(): void }) {
  return <button type="button" role="radio" aria-checked={selected} aria-label={label} title={label} className="pw-ie__swatch" style={{ background: css ?? color }} onClick={onPick} />;
}

function AdjustSlider({ label, k, adjust, disabled, onChange }: { label: string; k: 'brightness' | 'contrast' | 'saturation' | 'warmth'; adjust: Adjust; disabled?: boolean; onChange(a: Adjust, key: string): void }) {
  return <Slider label={label} min={-100} max={100} reset={0} disabled={disabled} value={adjust[k] ?? 0} format={signed} onChange={(v) => onChange({ ...adjust, [k]: v }, k)} />;
}

/** The adjust tab's panel: light, colour and their reset. */
export function AdjustPanel({ adjust, onAutoEnhance, onChange }: { adjust: Adjust; onAutoEnhance(): void; onChange(a: Adjust, key?: string): void }) {
  return (
    <>
      <fieldset>
        <legend>Light</legend>
        <button type="button" onClick={onAutoEnhance}>
          Auto enhance
        </button>
        <AdjustSlider label="Brightness" k="brightness" adjust={adjust} onChange={onChange} />
        <AdjustSlider label="Contrast" k="contrast" adjust={adjust} onChange={onChange} />
      </fieldset>
      <fieldset>
        <legend>Colour</legend>
        <AdjustSlider label="Saturation" k="saturation" disabled={adjust.mono} adjust={adjust} onChange={onChange} />
        <AdjustSlider label="Warmth" k="warmth" adjust={adjust} onChange={onChange} />
        <label className="pw-ie__check">
          <input type="checkbox" checked={!!adjust.mono} onChange={(e) => onChange({ ...adjust, mono: e.target.checked || undefined })} />
          Black and white
        </label>
      </fieldset>
      <button type="button" onClick={() => onChange({})}>
        Reset light and colour
      </button>
    </>
  );
}

export function WatermarkPanel({ watermark, onChange }: { watermark: Watermark; onChange(w: Watermark, key?: string): void }) {
  const set = (patch: Partial<Watermark>, key?: string) => onChange({ ...watermark, ...patch }, key);
  return (
    <>
      <fieldset>
        <legend>Text</legend>
        <input type="text" aria-label="Watermark text" placeholder="© Your name" maxLength={120} value={watermark.text} onChange={(e) => set({ text: e.target.value }, 'wm-text')} />
        <button type="button" onClick={() => set({ text: '' })} disabled={!watermark.text}>
          Remove watermark
        </button>
      </fieldset>
      <fieldset>
        <legend>Position</legend>
        <div role="radiogroup" aria-label="Watermark position" className="pw-ie__grid">
          {POSITIONS.map(([id, label]) => (
            <button key={id} type="button" role="radio" aria-checked={watermark.position === id} aria-label={label} title={label} className={`is-${id}`} onClick={() => set({ position: id })}>
              <span aria-hidden />
            </button>
          ))}
        </div>
        <label className="pw-ie__check">
          <input type="checkbox" role="switch" aria-label="Tile" checked={watermark.position === 'tile'} onChange={(e) => set({ position: e.target.checked ? 'tile' : 'br' })} />
          Tile <span className="pw-ie__hint">Repeat it across the picture.</span>
        </label>
      </fieldset>
      <fieldset>
        <legend>Look</legend>
        <Slider label="Size" min={10} max={120} reset={35} value={Math.round(watermark.size * 1000)} onChange={(v) => set({ size: v / 1000 }, 'wm-size')} />
        <Slider label="Opacity" min={5} max={100} reset={60} value={Math.round(watermark.opacity * 100)} format={(v) => `${v} %`} onChange={(v) => set({ opacity: v / 100 }, 'wm-opacity')} />
        <div role="radiogroup" aria-label="Watermark colour" className="pw-ie__row">
          <Swatch color="#ffffff" label="White" selected={watermark.color === '#ffffff'} onPick={() => set({ color: '#ffffff' })} />
          <Swatch color="#000000" label="Black" selected={watermark.color === '#000000'} onPick={() => set({ color: '#000000' })} />
          <input type="color" aria-label="Any colour" value={/^#[0-9a-f]{6}$/i.test(watermark.color) ? watermark.color : '#ffffff'} onChange={(e) => set({ color: e.target.value }, 'wm-color')} />
        </div>
      </fieldset>
    </>
  );
}

export interface BackgroundPanelProps {
  snap: Snapshot;
  busy: boolean;
  error: string | null;
  live: boolean;
  backdropError: string | null;
  onRemoveBg(on: boolean): void;
  onFill(fill: string | undefined): void;
  onFrame(frame: ImageFrame | null): void;
  onFramePatch(patch: Partial<ImageFrame>, key?: string): void;
  onOwnPicture(file: File | undefined): void;
}

export function BackgroundPanel({ snap, busy, error, live, backdropError, onRemoveBg, onFill, onFrame, onFramePatch, onOwnPicture }: BackgroundPanelProps) {
  const frame = snap.frame;
  const bg = frame?.background;
  const showFill = snap.removeBg || snap.aspect === 'circle' || !!snap.fill;
  return (
    <>
      <fieldset>
        <legend>Subject</legend>
        <label className="pw-ie__check">
          <input type="checkbox" role="switch" checked={snap.removeBg} onChange={(e) => onRemoveBg(e.target.checked)} aria-busy={busy} />
          Remove background
          {busy && <Spinner label="Removing the background" />}
        </label>
        {error && <p className="pw-ie__error" role="alert">{error}</p>}
        {snap.removeBg && !live && <p className="pw-ie__hint">The background comes out when you convert.</p>}
      </fieldset>
      {showFill && (
        <fieldset>
          <legend>Fill the see-through parts</legend>
          <div role="radiogroup" aria-label="Fill the see-through parts" className="pw-ie__row">
            {FILL_SWATCHES.map(([c, label]) => (
              <Swatch key={c} color={c} label={label} selected={snap.fill === c} onPick={() => onFill(c)} />
            ))}
            <Swatch color="transparent" label="None, see-through" selected={!snap.fill} css="repeating-conic-gradient(#ccc 0 25%, #fff 0 50%) 0 0 / 8px 8px" onPick={() => onFill(undefined)} />
            <input type="color" aria-label="Any fill colour" value={snap.fill && /^#[0-9a-f]{6}$/i.test(snap.fill) ? snap.fill : '#ffffff'} onChange={(e) => onFill(e.target.value)} />
          </div>
        </fieldset>
      )}
      <fieldset>
        <legend>Frame</legend>
        <div role="radiogroup" aria-label="Frame style" className="pw-ie__choices">
          {FRAME_STYLES.map((s) => (
            <button key={s.id} type="button" role="radio" aria-checked={s.frame === null ? !frame : !!frame && sameFrame(frame, s.frame)} onClick={() => onFrame(s.frame)}>
              {s.label}
            </button>
          ))}
        </div>
      </fieldset>
      <fieldset>
        <legend>Backdrop</legend>
        <div role="radiogroup" aria-label="Wallpapers" className="pw-ie__wallpapers">
          {WALLPAPERS.map((w) => (
            <button key={w.id} type="button" role="radio" aria-checked={bg === `wp:${w.id}`} aria-label={w.label} title={w.label} className="pw-ie__wallpaper" onClick={() => onFramePatch({ background: `wp:${w.id}` })}>
              <img src={wallpaperSwatch(w.id)} alt="" width={80} height={55} />
            </button>
          ))}
        </div>
        <label className="pw-ie__own">
          <span>Your own picture, such as a desktop wallpaper</span>
          <input type="file" accept="image/*,.heic,.heif" aria-label="Use your own picture as the backdrop" onChange={(e) => onOwnPicture(e.target.files?.[0])} />
          <span className="pw-ie__own-button" aria-hidden>
            Choose a picture…
          </span>
        </label>
        {backdropError && <p className="pw-ie__error" role="alert">{backdropError}</p>}
        <div role="radiogroup" aria-label="Backdrop colour" className="pw-ie__row">
          {BACKDROP_COLOURS.map(([c, label]) => (
            <Swatch key={c} color={c} label={label} selected={bg === c} onPick={() => onFramePatch({ background: c })} />
          ))}
          {GRADIENT_PRESETS.map((g) => (
            <Swatch key={g.id} color={g.id} label={g.label} css={gradientSwatchCss(g.id)} selected={bg === g.id} onPick={() => onFramePatch({ background: g.id })} />
          ))}
          <Swatch color="none" label="None" css="repeating-conic-gradient(#ccc 0 25%, #fff 0 50%) 0 0 / 8px 8px" selected={bg === 'none'} onPick={() => onFramePatch({ background: 'none' })} />
          <input type="color" aria-label="Any backdrop colour" value={bg && /^#[0-9a-f]{6}$/i.test(bg) ? bg : '#ffffff'} onChange={(e) => onFramePatch({ background: e.target.value }, 'backdrop-colour')} />
        </div>
      </fieldset>
      <fieldset>
        <legend>Shape</legend>
        <Slider label="Padding" min={0} max={25} reset={8} value={Math.round((frame?.padding ?? DEFAULT_FRAME.padding) * 100)} format={(v) => `${v} %`} onChange={(v) => onFramePatch({ padding: v / 100 }, 'padding')} />
        <Slider label="Corners" min={0} max={100} reset={25} value={Math.round((frame?.radius ?? DEFAULT_FRAME.radius) * 1000)} onChange={(v) => onFramePatch({ radius: v / 1000 }, 'corners')} />
        <Slider label="Shadow" min={0} max={100} reset={50} disabled={(frame?.padding ?? DEFAULT_FRAME.padding) === 0} value={Math.round((frame?.shadow ?? DEFAULT_FRAME.shadow) * 100)} format={(v) => `${v} %`} onChange={(v) => onFramePatch({ shadow: v / 100 }, 'shadow')} />
      </fieldset>
    </>
  );
}
