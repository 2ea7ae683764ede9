// The page of window "quickdrop".
export function WheelWindow() {
  return <div className="pw-empty-window" data-testid="screen-quickdrop" />;
}
