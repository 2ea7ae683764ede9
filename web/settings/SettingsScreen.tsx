// The settings screen.
import { Placeholder } from '../shell/Placeholder';

export function SettingsScreen() {
  return (
    <Placeholder title="Settings" testId="screen-settings">
      <p>Appearance, conversion defaults, the Convert Wheel, rename-to-convert, screenshots, tools and About will be set here.</p>
    </Placeholder>
  );
}
