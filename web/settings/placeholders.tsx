// Screens still to be built; each says what it will hold.
import { useNavigate } from 'react-router';
import { Placeholder } from '../shell/Placeholder';
import { Button } from '../shell/ui';
import { useOnboarding } from './onboarding';

export function SettingsScreen() {
  return (
    <Placeholder title="Settings" testId="screen-settings">
      <p>Appearance, conversion defaults, the Convert Wheel, rename-to-convert, screenshots, tools and About will be set here.</p>
    </Placeholder>
  );
}

export function WelcomeStep() {
  const navigate = useNavigate();
  const complete = useOnboarding((s) => s.completeWelcome);
  return (
    <main className="pw-onboarding" data-testid="screen-welcome">
      <Placeholder title="Step 1 of 2: Welcome">
        <p>The welcome step will greet you here and ask where you heard about Plexiwander.</p>
        <Button
          variant="brand"
          onClick={() => {
            void complete(null);
            navigate('/', { replace: true });
          }}
        >
          Skip
        </Button>
      </Placeholder>
    </main>
  );
}

export function WheelStep() {
  const complete = useOnboarding((s) => s.completeWheelIntro);
  return (
    <main className="pw-onboarding" data-testid="screen-wheel">
      <Placeholder title="Step 2 of 2: The Convert Wheel">
        <p>This step will teach the Convert Wheel gesture and offer rename-to-convert in a watched folder.</p>
        <Button variant="brand" onClick={() => void complete()}>
          Skip for now
        </Button>
      </Placeholder>
    </main>
  );
}
