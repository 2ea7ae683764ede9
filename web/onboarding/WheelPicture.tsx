// The gesture in a 10 s loop: drag a file, tap Shift, drop it on a wheel slot, get the converted file.
import type { ReactNode } from 'react';
import clsx from 'clsx';
import { ArrowLeft, FileImage, FileText, Film, MousePointer2 } from 'lucide-react';

const SLOTS = ['PNG', 'WEBP', 'PDF', 'HEIC', 'TIFF', 'MORE'];
const OUTER = 96;
const INNER = 36;
const C = 104; // half of the 208 px wheel

function point(r: number, deg: number): string {
  const a = (deg * Math.PI) / 180;
  return `${(C + r * Math.cos(a)).toFixed(2)} ${(C + r * Math.sin(a)).toFixed(2)}`;
}

// One ring sector per slot, the first centred at the top.
function sector(i: number): { d: string; label: [number, number] } {
  const gap = 1.5;
  const from = -120 + i * 60 + gap;
  const to = -60 + i * 60 - gap;
  const d = `M ${point(OUTER, from)} A ${OUTER} ${OUTER} 0 0 1 ${point(OUTER, to)} L ${point(INNER, to)} A ${INNER} ${INNER} 0 0 0 ${point(INNER, from)} Z`;
  const mid = ((-90 + i * 60) * Math.PI) / 180;
  const r = (OUTER + INNER) / 2;
  return { d, label: [C + r * Math.cos(mid), C + r * Math.sin(mid)] };
}

function Wheel() {
  return (
    <svg className="ob-wheel" width={208} height={208} viewBox="0 0 208 208" aria-hidden="true">
      {SLOTS.map((s, i) => {
        const { d, label } = sector(i);
        return (
          <g key={s}>
            <path d={d} className={clsx('ob-wheel__slot', `ob-wheel__slot--${s.toLowerCase()}`)} />
            <text x={label[0]} y={label[1]} className="ob-wheel__label" textAnchor="middle" dominantBaseline="central">
              {s}
            </text>
          </g>
        );
      })}
      <circle cx={C} cy={C} r={INNER - 6} className="ob-wheel__centre" />
      <text x={C} y={C} className="ob-wheel__label ob-wheel__label--centre" textAnchor="middle" dominantBaseline="central">
        JPG
      </text>
    </svg>
  );
}

function DesktopFile({ icon, name, className }: { icon: ReactNode; name: string; className?: string }) {
  return (
    <div className={clsx('ob-desk__file', className)}>
      <span className="ob-desk__icon">{icon}</span>
      <span className="ob-desk__name">{name}</span>
    </div>
  );
}

export function WheelPicture() {
  return (
    <div className="ob-gesture" role="img" aria-label="A file dragged onto the PNG slot of the convert wheel and converted next to the original">
      <div className="ob-desk">
        <div className="ob-desk__title">Desktop</div>
        <div className="ob-desk__grid">
          <DesktopFile icon={<FileImage size={22} />} name="sunset.jpg" className="is-selected" />
          <DesktopFile icon={<FileText size={22} />} name="notes.pdf" />
          <DesktopFile icon={<Film size={22} />} name="weekend.mov" />
          <div className="ob-desk__slot">
            <DesktopFile icon={<FileImage size={22} />} name="sunset.png" className="ob-new-file" />
            <ArrowLeft size={16} className="ob-new-arrow" />
          </div>
        </div>
      </div>
      <div className="ob-shift">
        <kbd className="ob-shift__cap">
          <span>⇧</span>
          <span className="ob-shift__word">shift</span>
        </kbd>
        <span className="ob-shift__tap">tap</span>
      </div>
      <div className="ob-wheel-wrap">
        <Wheel />
      </div>
      <div className="ob-dragged">
        <FileImage size={26} />
        <MousePointer2 size={16} className="ob-dragged__pointer" />
      </div>
      <div className="ob-converting">
        <span>Converting to PNG</span>
        <span className="ob-converting__track">
          <span className="ob-converting__bar" />
        </span>
      </div>
    </div>
  );
}
