// The wheel window and the editor window arrive with their own screens.
export function WheelWindow() {
  return <div className="pw-empty-window" data-testid="screen-quickdrop" />;
}

export function EditorWindow() {
  return <div className="pw-empty-window" data-testid="screen-quickdrop-editor" />;
}
