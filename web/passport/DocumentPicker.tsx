// The document picker: the documents in their groups, each with its flag and size.
import { Check, ChevronDown, Image as PhotoIcon } from 'lucide-react';
import { useEffect, useId, useRef, useState, type ReactElement } from 'react';
import type { DocumentSpec } from './document';
import { DOCUMENT_FLAGS, DOCUMENT_GROUPS, documentById, sizeText, type Flag } from './documents';

const W = 21;
const H = 14;

/** Simplified national flags, drawn small. */
const FLAGS: Record<Exclude<Flag, 'photo'>, ReactElement> = {
  us: (
    <>
      <rect width={W} height={H} fill="#b22234" />
      {Array.from({ length: 6 }, (_, i) => (
        <rect key={i} y={(i * 2 + 1) * (H / 13)} width={W} height={H / 13} fill="#fff" />
      ))}
      <rect width={9} height={(7 * H) / 13} fill="#3c3b6e" />
    </>
  ),
  gb: (
    <>
      <rect width={W} height={H} fill="#012169" />
      <path d={`M0 0L${W} ${H}M${W} 0L0 ${H}`} stroke="#fff" strokeWidth={3} />
      <path d={`M0 0L${W} ${H}M${W} 0L0 ${H}`} stroke="#c8102e" strokeWidth={1} />
      <path d={`M${W / 2} 0V${H}M0 ${H / 2}H${W}`} stroke="#fff" strokeWidth={4} />
      <path d={`M${W / 2} 0V${H}M0 ${H / 2}H${W}`} stroke="#c8102e" strokeWidth={2} />
    </>
  ),
  eu: (
    <>
      <rect width={W} height={H} fill="#003399" />
      {Array.from({ length: 12 }, (_, i) => {
        const a = (i / 12) * 2 * Math.PI;
        return <circle key={i} cx={W / 2 + 4.2 * Math.sin(a)} cy={H / 2 - 4.2 * Math.cos(a)} r={0.7} fill="#ffcc00" />;
      })}
    </>
  ),
  de: (
    <>
      <rect width={W} height={H / 3} fill="#000" />
      <rect y={H / 3} width={W} height={H / 3} fill="#dd0000" />
      <rect y={(2 * H) / 3} width={W} height={H / 3} fill="#ffce00" />
    </>
  ),
  in: (
    <>
      <rect width={W} height={H / 3} fill="#ff9933" />
      <rect y={H / 3} width={W} height={H / 3} fill="#fff" />
      <rect y={(2 * H) / 3} width={W} height={H / 3} fill="#138808" />
      <circle cx={W / 2} cy={H / 2} r={1.8} fill="none" stroke="#000080" strokeWidth={0.6} />
    </>
  ),
  cn: (
    <>
      <rect width={W} height={H} fill="#de2910" />
      <path d="M4 2.2l.9 2.6h2.7l-2.2 1.6.8 2.6-2.2-1.6-2.2 1.6.8-2.6L.4 4.8h2.7z" fill="#ffde00" />
    </>
  ),
  vn: (
    <>
      <rect width={W} height={H} fill="#da251d" />
      <path d="M10.5 3.5l1 3h3.2l-2.6 1.9 1 3-2.6-1.9-2.6 1.9 1-3-2.6-1.9h3.2z" fill="#ffff00" />
    </>
  ),
  th: (
    <>
      <rect width={W} height={H} fill="#a51931" />
      <rect y={H / 6} width={W} height={(2 * H) / 3} fill="#f4f5f8" />
      <rect y={H / 3} width={W} height={H / 3} fill="#2d2a4a" />
    </>
  ),
  id: (
    <>
      <rect width={W} height={H / 2} fill="#ce1126" />
      <rect y={H / 2} width={W} height={H / 2} fill="#fff" />
    </>
  ),
};

export function DocumentMark({ doc }: { doc: DocumentSpec }) {
  const flag = DOCUMENT_FLAGS[doc.id] ?? 'photo';
  if (flag === 'photo') return <PhotoIcon className="pw-passport__flag pw-passport__flag--icon" size={16} aria-hidden />;
  return (
    <svg className="pw-passport__flag" width={W} height={H} viewBox={`0 0 ${W} ${H}`} aria-hidden>
      {FLAGS[flag]}
      <rect width={W} height={H} fill="none" stroke="rgba(0,0,0,.15)" strokeWidth={1} />
    </svg>
  );
}

export function DocumentPicker({ value, onChange }: { value: string; onChange: (id: string) => void }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const labelId = useId();
  const listId = useId();
  const doc = documentById(value);

  useEffect(() => {
    if (!open) return;
    const away = (e: PointerEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', away);
    list.current?.querySelector<HTMLElement>('[aria-selected=true]')?.focus();
    return () => document.removeEventListener('pointerdown', away);
  }, [open]);

  const pick = (id: string) => {
    setOpen(false);
    if (id !== value) onChange(id);
  };
  const onKey = (e: React.KeyboardEvent) => {
    const options = [...(list.current?.querySelectorAll<HTMLElement>('[role=option]') ?? [])];
    const at = options.indexOf(document.activeElement as HTMLElement);
    if (e.key === 'Escape') {
      e.preventDefault();
      setOpen(false);
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      options[(at + (e.key === 'ArrowDown' ? 1 : options.length - 1)) % options.length]?.focus();
    }
  };

  return (
    <div className="pw-passport__picker" ref={box}>
      <span id={labelId} className="pw-passport__picker-label">
        Document
      </span>
      <button
        type="button"
        className="pw-passport__picker-button"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-labelledby={labelId}
        aria-controls={open ? listId : undefined}
        onClick={() => setOpen((v) => !v)}
      >
        <DocumentMark doc={doc} />
        <span className="pw-passport__picker-name">{doc.label}</span>
        <span className="pw-passport__picker-size">{sizeText(doc)}</span>
        <ChevronDown size={14} aria-hidden />
      </button>
      {open && (
        <div className="pw-passport__picker-list" role="listbox" id={listId} aria-labelledby={labelId} ref={list} onKeyDown={onKey}>
          {DOCUMENT_GROUPS.map((g) => (
            <div key={g.label} role="group" aria-label={g.label}>
              <div className="pw-passport__picker-group" aria-hidden>
                {g.label}
              </div>
              {g.ids.map((id) => {
                const d = documentById(id);
                return (
                  <div
                    key={id}
                    role="option"
                    tabIndex={-1}
                    aria-selected={id === value}
                    data-id={id}
                    className="pw-passport__picker-option"
                    onClick={() => pick(id)}
                    onKeyDown={(e) => {
                      if (e.key === 'Enter' || e.key === ' ') {
                        e.preventDefault();
                        pick(id);
                      }
                    }}
                  >
                    <DocumentMark doc={d} />
                    <span className="pw-passport__picker-name">{d.label}</span>
                    <span className="pw-passport__picker-size">{sizeText(d)}</span>
                    {id === value && <Check size={14} aria-hidden />}
                  </div>
                );
              })}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
