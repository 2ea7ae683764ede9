// Row controls shared by the settings sections.
import clsx from 'clsx';
import { MoreHorizontal } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Button } from '../common/ui';

export function Section({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <section className="pw-set-group">
      {title && <h3 className="pw-set-group__title">{title}</h3>}
      <div className="pw-set-group__rows">{children}</div>
    </section>
  );
}

export function Row({ label, description, control, children }: { label: ReactNode; description?: ReactNode; control?: ReactNode; children?: ReactNode }) {
  return (
    <div className="pw-set-row">
      <div className="pw-set-row__main">
        <div className="pw-set-row__text">
          <div className="pw-set-row__label">{label}</div>
          {description !== undefined && <div className="pw-set-row__desc">{description}</div>}
        </div>
        {control !== undefined && <div className="pw-set-row__control">{control}</div>}
      </div>
      {children}
    </div>
  );
}

export function Switch({ label, checked, onChange }: { label: string; checked: boolean; onChange(next: boolean): void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      className={clsx('pw-switch', checked && 'is-on')}
      onClick={() => onChange(!checked)}
    >
      <span className="pw-switch__thumb" />
    </button>
  );
}

export function Segmented<T extends string>({ label, value, options, onChange }: { label: string; value: T; options: Array<[T, string]>; onChange(v: T): void }) {
  return (
    <div role="radiogroup" aria-label={label} className="pw-segmented">
      {options.map(([v, text]) => (
        <button key={v} type="button" role="radio" aria-checked={v === value} className={clsx('pw-segmented__item', v === value && 'is-on')} onClick={() => onChange(v)}>
          {text}
        </button>
      ))}
    </div>
  );
}

export interface MenuItem {
  label: string;
  disabled?: boolean;
  run(): void;
}

export function ActionsMenu({ label, items }: { label: string; items: MenuItem[] }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('pointerdown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);
  return (
    <div className="pw-actions" ref={box}>
      <Button variant="ghost" size="icon-sm" aria-label={label} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <MoreHorizontal size={16} aria-hidden />
      </Button>
      {open && (
        <div role="menu" className="pw-actions__menu animate-popover-in">
          {items.map((item) => (
            <button
              key={item.label}
              type="button"
              role="menuitem"
              disabled={item.disabled}
              className="pw-actions__item"
              onClick={() => {
                setOpen(false);
                item.run();
              }}
            >
              {item.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

/** Opens and closes by height and opacity; closed content is hidden from assistive tech and not rendered. */
export function Reveal({ open, children }: { open: boolean; children: ReactNode }) {
  return (
    <div className={clsx('pw-reveal', open && 'is-open')} aria-hidden={!open}>
      <div className="pw-reveal__inner">{open && children}</div>
    </div>
  );
}
