// Which onboarding steps are done, mirrored from the settings store.
import { create } from 'zustand';
import { loadAll, set } from './settings';

export interface Attribution {
  source: string;
  detail?: string;
}

interface OnboardingState {
  loaded: boolean;
  welcomeComplete: boolean;
  sourceComplete: boolean;
  wheelIntroComplete: boolean;
  init(): Promise<void>;
  completeWelcome(attribution: Attribution | null): Promise<void>;
  completeWheelIntro(): Promise<void>;
  replay(): Promise<void>;
}

function legacyFlag(key: string): boolean {
  try {
    return globalThis.localStorage?.getItem(key) === 'true';
  } catch {
    return false;
  }
}

const logFailure = (err: unknown) => console.error('Failed to save onboarding progress:', err);

export const useOnboarding = create<OnboardingState>()((setState) => ({
  loaded: false,
  welcomeComplete: false,
  sourceComplete: false,
  wheelIntroComplete: false,
  async init() {
    let s;
    try {
      s = await loadAll();
    } catch (err) {
      console.error('Failed to load onboarding state:', err);
      return;
    }
    let { welcomeComplete, setupComplete, sourceComplete, wheelIntroComplete } = s;
    if (!welcomeComplete && legacyFlag('plexiwander-welcome-complete')) {
      welcomeComplete = true;
      setupComplete = legacyFlag('plexiwander-setup-complete');
      set('welcomeComplete', true).catch(logFailure);
      set('setupComplete', setupComplete).catch(logFailure);
    }
    if (setupComplete && !sourceComplete) {
      sourceComplete = true;
      set('sourceComplete', true).catch(logFailure);
    }
    if (sourceComplete && !wheelIntroComplete) {
      wheelIntroComplete = true;
      set('wheelIntroComplete', true).catch(logFailure);
    }
    setState({ welcomeComplete, sourceComplete, wheelIntroComplete, loaded: true });
  },
  // Only the answer is awaited: the flags are written in the background and the state moves on
  // even when a write fails, so a broken store never keeps the user inside the onboarding.
  async completeWelcome(attribution) {
    try {
      await set('attributionSource', attribution?.source ?? null);
      await set('attributionDetail', attribution?.detail ?? null);
    } catch (err) {
      logFailure(err);
    }
    set('welcomeComplete', true).catch(logFailure);
    set('sourceComplete', true).catch(logFailure);
    setState({ welcomeComplete: true, sourceComplete: true });
  },
  async completeWheelIntro() {
    setState({ wheelIntroComplete: true });
    await set('wheelIntroComplete', true).catch(logFailure);
  },
  async replay() {
    setState({ wheelIntroComplete: false });
    await set('wheelIntroComplete', false).catch(logFailure);
  },
}));
