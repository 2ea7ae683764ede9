// The full-screen preview dialog and the hooks the converter cards use to get their previews.
import { Maximize2, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { formatFileSize } from '../common/numbers';
import { shortenFileName } from '../common/names';
import { Button, Tooltip } from '../common/ui';
import { inputPreview, outputPreview, type OutputInfo, type PreviewKind, type PreviewSource } from './sources';
import { FilePreview } from './Views';

/** Hides every other top-level element from input and assistive tools while the dialog is open. */
function useIsolate(layer: HTMLElement | null) {
  useEffect(() => {
    if (!layer) return;
    const hidden: Element[] = [];
    for (const el of Array.from(document.body.children)) {
      if (el === layer || el.contains(layer) || el.hasAttribute('inert')) continue;
      el.setAttribute('inert', '');
      el.setAttribute('aria-hidden', 'true');
      hidden.push(el);
    }
    return () => {
      for (const el of hidden) {
        el.removeAttribute('inert');
        el.removeAttribute('aria-hidden');
      }
    };
  }, [layer]);
}

export interface FullScreenPreviewProps {
  kind: PreviewKind;
  source: PreviewSource | null | undefined;
  name: string;
  size: number;
  onClose: () => void;
  /** Shown in place of the file itself (an edited picture). */
  content?: React.ReactNode;
}

export function FullScreenPreview({ kind, source, name, size, onClose, content }: FullScreenPreviewProps) {
  const [layer, setLayer] = useState<HTMLDivElement | null>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useIsolate(layer);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      e.preventDefault();
      e.stopPropagation();
      closeRef.current();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
  useEffect(() => {
    layer?.querySelector<HTMLButtonElement>('.pw-pv-full__close')?.focus();
  }, [layer]);
  return createPortal(
    <div
      ref={setLayer}
      className="pw-pv-full"
      role="dialog"
      aria-modal="true"
      aria-label="File preview"
      data-testid="preview-dialog"
      onMouseDown={(e) => {
        const t = e.target as HTMLElement;
        if (t === e.currentTarget || t.classList.contains('pw-pv-full__body')) onClose();
      }}
    >
      <header className="pw-pv-full__head">
        <span className="pw-pv-full__name" title={name}>{shortenFileName(name)}</span>
        <span className="pw-pv-full__size">{formatFileSize(size)}</span>
        <button type="button" className="pw-pv-full__close" aria-label="Close preview" onClick={onClose}>
          <X size={18} />
        </button>
      </header>
      <div className="pw-pv-full__body">
        <div className={`pw-pv-full__content is-${kind}`}>
          {content ?? <FilePreview kind={kind} source={source} name={name} size={size} full />}
        </div>
      </div>
    </div>,
    document.body,
  );
}

/** The "View {name} full screen" button with its dialog. */
export function FullScreenButton(props: Omit<FullScreenPreviewProps, 'onClose'>) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <Tooltip content="Full screen">
        <Button variant="ghost" size="icon-sm" className="pw-pv-fullbtn" aria-label={`View ${props.name} full screen`} onClick={() => setOpen(true)}>
          <Maximize2 size={14} />
        </Button>
      </Tooltip>
      {open && <FullScreenPreview {...props} onClose={() => setOpen(false)} />}
    </>
  );
}

function usePromised(make: (() => Promise<PreviewSource | null>) | null, key: string): PreviewSource | null | undefined {
  const [state, setState] = useState<{ key: string; value: PreviewSource | null } | null>(null);
  useEffect(() => {
    if (!make) return;
    let live = true;
    make().then((value) => live && setState({ key, value }));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  if (!make) return null;
  return state?.key === key ? state.value : undefined;
}

/** The single staged file's preview source; `wanted` false skips kinds that show only an icon. */
export function useInputPreview(path: string, name: string, size: number, wanted: boolean) {
  return usePromised(wanted ? () => inputPreview(path, name, size) : null, `${wanted}|${path}|${size}`);
}

export function useOutputPreview(out: OutputInfo | null, wanted: boolean) {
  const key = out ? `${wanted}|${out.outputPath}|${out.completedAt ?? ''}|${out.blob ? out.blob.size : '-'}` : 'none';
  return usePromised(out && wanted ? () => outputPreview(out) : null, key);
}
