// The onboarding steps shown before the first use.
import { useNavigate } from 'react-router';
import { useOnboarding } from '../settings/onboarding';
import { Placeholder } from '../shell/Placeholder';
import { Button } from '../shell/ui';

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
