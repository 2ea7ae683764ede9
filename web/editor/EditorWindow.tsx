// The page of window "quickdrop-editor".
export function EditorWindow() {
  return <div className="pw-empty-window" data-testid="screen-quickdrop-editor" />;
}
