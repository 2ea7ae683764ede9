// The page of window "quickdrop-editor": takes the pending edit request and saves without the main window.
import { useEffect } from 'react';
import { onEvent, windowStartDragging } from '../bindings';
import { ImageEditor } from './ImageEditor';
import { useEditorWindow } from './store';
import './editor.css';

const NO_DRAG = 'button, a, input, select, textarea, label, [role=tab], [role=slider], [role=listbox], [contenteditable=true]';

const nameOf = (p: string) => p.split('/').pop() ?? p;

export function EditorWindow() {
  const s = useEditorWindow();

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
    const header = (e.currentTarget as HTMLElement).querySelector('.pw-editor__header');
    const t = e.target as HTMLElement;
    if (header && header.contains(t) && !t.closest(NO_DRAG)) void windowStartDragging().catch(() => {});
  };

  const { stage, request, source, sourceError } = s;
  let body: React.ReactNode = null;
  if (stage.kind === 'editing' && request) {
    if (source) {
      body = (
        <div onPointerDown={startDrag} className="pw-editor__host">
          <ImageEditor
            key={s.generation}
            source={source}
            tab={request.tab}
            screenshot={!!request.saveDir}
            onApply={(edit) => void (request.saveDir ? s.copy(edit) : s.apply(edit))}
            onSave={(edit, f) => void s.save(edit, f)}
            onMoreFormats={(edit) => void s.moreFormats(edit)}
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
  } else if (stage.kind === 'converting') {
    body = (
      <div className="pw-editor-card" role="status" data-testid="editor-card">
        <div className="pw-editor-card__title">{stage.caption}…</div>
        <progress max={100} value={stage.progress} aria-label={stage.caption} />
        <div className="pw-editor-card__buttons">
          <button onClick={() => void s.cancel()}>Cancel</button>
        </div>
      </div>
    );
  } else if (stage.kind === 'done') {
    body = (
      <div className="pw-editor-card" role="status" data-testid="editor-card">
        <div className="pw-editor-card__title">Saved {nameOf(stage.outputPath)}</div>
        <div className="pw-editor-card__buttons">
          <button onClick={() => void s.openInApp()}>Open in Plexiwander</button>
          <button onClick={s.close}>Close</button>
        </div>
      </div>
    );
  } else if (stage.kind === 'error') {
    body = (
      <div className="pw-editor-card" role="alert" data-testid="editor-card">
        <div className="pw-editor-card__title">Could not save your edits</div>
        <div className="pw-editor-card__text">{stage.message}</div>
        <div className="pw-editor-card__buttons">
          <button onClick={() => void s.openInApp()}>Open in Plexiwander</button>
          <button onClick={s.close}>Close</button>
        </div>
      </div>
    );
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
