// Sends the user to the first onboarding step not done; renders the home when all are.
import type { ReactNode } from 'react';
import { Navigate } from 'react-router';
import { useOnboarding } from '../common/onboarding';
import { Spinner } from '../common/ui';

export type StepPath = '/welcome' | '/wheel';

export function openStep(s: { welcomeComplete: boolean; wheelIntroComplete: boolean }): StepPath | null {
  if (!s.welcomeComplete) return '/welcome';
  if (!s.wheelIntroComplete) return '/wheel';
  return null;
}

export function OnboardingGate({ step, children }: { step?: StepPath; children: ReactNode }) {
  const loaded = useOnboarding((s) => s.loaded);
  const open = useOnboarding((s) => openStep(s));
  if (!loaded) {
    return (
      <div className="pw-fullscreen-center">
        <Spinner />
      </div>
    );
  }
  if (step) {
    if (open === step) return <>{children}</>;
    return <Navigate to={open ?? '/'} replace />;
  }
  if (open) return <Navigate to={open} replace />;
  return <>{children}</>;
}
