// The page of window "quickdrop-editor": takes the pending edit request and saves without the main window.
import { useEffect, useRef, useState } from 'react';
import { getPdfPageCount, onEvent, readFile, removeBackgroundPreview, renderPdfPage, windowStartDragging } from '../bindings';
import { cutOutBackground } from '../bindings/media';
import { useSettings } from '../common/settings';
import { isTypingTarget } from '../common/shortcuts';
import { DocumentEditorModal } from './document/DocumentEditorModal';
import type { ImageEdit } from './edit';
import { ImageEditorModal } from './ImageEditorModal';
import { AudioEditorModal } from './audio/AudioEditorModal';
import { VideoEditorModal } from './video/VideoEditorModal';
import { Card, type CardActions } from '../common/WindowCard';
import { SAVE_FORMATS, saveFormatOf, shortError, useEditorWindow, type SaveFormat } from './store';
import './editor.css';

const NO_DRAG = 'button, a, input, select, textarea, label, [role=tab], [role=slider], [role=listbox], [contenteditable=true]';

const nameOf = (p: string) => p.split('/').pop() ?? p;

/** One blob per document read, so renders do not copy the bytes again. */
const blobs = new WeakMap<Uint8Array, Blob>();
const blobOf = (bytes: Uint8Array) => {
  let blob = blobs.get(bytes);
  if (!blob) blobs.set(bytes, (blob = new Blob([bytes as BlobPart], { type: 'application/pdf' })));
  return blob;
};

/** "Save as" with its format menu, for screenshots; Ctrl+S saves in the current format. */
function SaveAs({ edit, onSave, onMoreFormats }: { edit: ImageEdit; onSave(edit: ImageEdit, f: SaveFormat): void; onMoreFormats(edit: ImageEdit): void }) {
  const format = saveFormatOf(useSettings((s) => s.screenshotSaveFormat));
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (open && e.key === 'Escape') {
        e.preventDefault();
        setOpen(false);
      } else if ((e.ctrlKey || e.metaKey) && !e.shiftKey && e.key.toLowerCase() === 's' && !isTypingTarget(e.target)) {
        e.preventDefault();
        onSave(edit, format);
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  });
  return (
    <div className="pw-editor__save">
      <button type="button" onClick={() => onSave(edit, format)}>
        Save as {SAVE_FORMATS.find((f) => f.id === format)!.label}
      </button>
      <button type="button" aria-label="Choose a format" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        ▾
      </button>
      {open && (
        <>
          <div className="pw-editor__scrim" onPointerDown={() => setOpen(false)} />
          <div role="menu" aria-label="Save as" className="pw-editor__menu">
            <div className="pw-editor__menu-heading">Save as</div>
            {SAVE_FORMATS.map((f) => (
              <button
                key={f.id}
                type="button"
                role="menuitemradio"
                aria-checked={f.id === format}
                onClick={() => {
                  setOpen(false);
                  onSave(edit, f.id);
                }}
              >
                {f.label}
              </button>
            ))}
            <hr />
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setOpen(false);
                onMoreFormats(edit);
              }}
            >
              More formats…
            </button>
          </div>
        </>
      )}
    </div>
  );
}

/** The Background tab's cut-out of the file being edited, made by the back end once asked for. */
function useCutout(path: string | null) {
  const [state, setState] = useState<{ url: string | null; busy: boolean; error: string | null }>({ url: null, busy: false, error: null });
  const live = useRef(path);
  live.current = path;
  useEffect(() => () => void (state.url && URL.revokeObjectURL(state.url)), [state.url]);
  useEffect(() => setState({ url: null, busy: false, error: null }), [path]);
  const request = () => {
    if (!path) return;
    setState({ url: null, busy: true, error: null });
    (async () => {
      const made = await removeBackgroundPreview(path);
      return URL.createObjectURL(new Blob([(await readFile(made)) as BlobPart], { type: 'image/png' }));
    })().then(
      (url) => (live.current === path ? setState({ url, busy: false, error: null }) : URL.revokeObjectURL(url)),
      (err) => live.current === path && setState({ url: null, busy: false, error: shortError(err) }),
    );
  };
  return { ...state, request };
}

export function EditorWindow() {
  const s = useEditorWindow();
  const cardActions: CardActions = {
    dismiss: s.close,
    cancel: () => void s.cancel(),
    showOutput: () => void s.showOutput(),
    openInApp: () => void s.openInApp(),
  };
  const cutout = useCutout(s.source ? s.request?.paths[0] ?? null : null);

  useEffect(() => {
    const state = useEditorWindow.getState();
    void state.takeRequest();
    const offs = [
      onEvent('quickdrop://edit', () => void useEditorWindow.getState().takeRequest()),
      onEvent('conversion-progress', (p) => p.progress !== null && useEditorWindow.getState().progress(p.filePath, p.progress)),
    ];
    return () => offs.forEach((o) => void o.then((off) => off()).catch(() => {}));
  }, []);

  const startDrag = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    const header = (e.currentTarget as HTMLElement).querySelector('[role=dialog] > :first-child');
    const t = e.target as HTMLElement;
    if (header && header.contains(t) && !t.closest(NO_DRAG)) void windowStartDragging().catch(() => {});
  };

  const { stage, request, source, audio, video, sourceError } = s;
  let body: React.ReactNode = null;
  if (stage.kind === 'editing' && request) {
    if (request.editor === 'document' && s.document) {
      // The editor's new bytes (and a locked PDF's password) wait here until Apply hands over the record.
      let annotated: Uint8Array | null = null;
      let password: string | undefined;
      body = (
        <div onPointerDown={startDrag} className="pw-editor__host">
          <DocumentEditorModal
            key={s.generation}
            fileName={nameOf(request.paths[0])}
            source={request.paths[0]}
            kind="pdf"
            outputFormat="pdf"
            initialPdfTab={request.tab ?? 'edit'}
            renderPage={renderPdfPage}
            getPageCount={getPdfPageCount}
            bytesSource={blobOf(s.document)}
            onApplyAnnotated={(b, p) => {
              annotated = b;
              password = p;
            }}
            onApply={(edit) => void s.applyDocument(edit, annotated, password)}
            onClose={s.close}
          />
        </div>
      );
    } else if (audio) {
      body = (
        <div onPointerDown={startDrag} className="pw-editor__host">
          <AudioEditorModal key={s.generation} fileName={nameOf(request.paths[0])} audio={audio} initialEdit={{}} initialTool={request.tab} onApply={(edit) => void s.applyAudio(edit)} onClose={s.close} />
        </div>
      );
    } else if (video) {
      body = (
        <div onPointerDown={startDrag} className="pw-editor__host">
          <VideoEditorModal
            key={s.generation}
            fileName={nameOf(request.paths[0])}
            source={video.source}
            estimateFor={s.videoRequest}
            initialEdit={{}}
            initialTab={request.tab}
            onApply={(edit) => void s.applyVideo(edit)}
            onClose={s.close}
          />
        </div>
      );
    } else if (source) {
      const screenshot = !!request.saveDir;
      body = (
        <div onPointerDown={startDrag} className="pw-editor__host">
          <ImageEditorModal
            key={s.generation}
            fileName={nameOf(request.paths[0])}
            imageUrl={source.url}
            size={{ width: source.width, height: source.height }}
            initialEdit={{}}
            initialTab={request.tab}
            cutoutUrl={cutout.url}
            cutoutBusy={cutout.busy}
            cutoutError={cutout.error}
            onRequestCutout={cutout.request}
            cutoutPicture={(picture) => cutOutBackground(picture)}
            applyLabel={screenshot ? 'Copy' : 'Apply'}
            shortcutLetter={screenshot ? 'c' : undefined}
            extraActions={screenshot ? (edit) => <SaveAs edit={edit} onSave={(e, f) => void s.save(e, f)} onMoreFormats={(e) => void s.moreFormats(e)} /> : undefined}
            onApply={(edit) => void (screenshot ? s.copy(edit) : s.apply(edit))}
            onClose={s.close}
          />
        </div>
      );
    } else {
      body = (
        <div className="pw-editor-card" role="status">
          <div className="pw-editor-card__name">{nameOf(request.paths[0])}</div>
          {sourceError ? (
            <>
              <div className="pw-editor-card__title">Could not open this file</div>
              <div className="pw-editor-card__text">{sourceError}</div>
              <div className="pw-editor-card__buttons">
                <button onClick={() => void s.openInApp()}>Open in Plexiwander</button>
                <button onClick={s.close}>Close</button>
              </div>
            </>
          ) : (
            <div className="pw-editor-card__title">Opening the editor</div>
          )}
        </div>
      );
    }
  } else if (stage.kind === 'converting' || stage.kind === 'done' || stage.kind === 'error') {
    body = <Card stage={stage.kind === 'done' ? { ...stage, replaced: false } : stage} actions={cardActions} />;
  } else if (stage.kind === 'note') {
    body = (
      <div className="pw-editor-note" role="status">
        <span aria-hidden="true">✓</span> {stage.message}
      </div>
    );
  }

  return (
    <div className="pw-editor-window" data-testid="screen-quickdrop-editor" data-stage={stage.kind}>
      {body}
    </div>
  );
}
