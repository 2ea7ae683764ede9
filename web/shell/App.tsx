// The main window's application: routes, watchers for the page's life, error boundary, toasts.
import { useEffect, useRef } from 'react';
import { HashRouter, Route, Routes, useLocation, useNavigate } from 'react-router';
import {
  onWindowResized,
  releaseWhenReady,
  setOnboardingWindow,
  startupReady,
  useBackendEvent,
  windowIsFullscreen,
} from '../bindings';
import { ConverterHome } from '../converter/Home';
import { useConversion } from '../converter/store';
import { useOnboarding } from '../common/onboarding';
import { WelcomeStep, WheelStep } from '../onboarding/Steps';
import { SettingsScreen } from '../settings/SettingsScreen';
import { ErrorBoundary } from './ErrorBoundary';
import { MainLayout } from './MainLayout';
import { OnboardingGate, openStep } from './OnboardingGate';
import { useSettings } from '../common/settings';
import { applyAppearance, applyReduceMotion } from '../common/theme';
import { Toaster } from '../common/toasts';
import { reportScreenError, setCrashReporting } from '../updates/crash';
import { requestReview } from '../updates/review';
import { ReviewPrompt } from '../updates/ReviewPrompt';
import { openFeedback } from '../updates/site';
import { UpdateBanner } from '../updates/UpdateBanner';
import { useUpdater } from '../updates/updater';
import { WhatsNew } from '../updates/WhatsNewDialog';
import { TooltipProvider } from '../common/ui';

let readySent = false;

function useTitleBarWatcher(): void {
  useEffect(() => {
    const root = document.documentElement;
    if (root.getAttribute('data-titlebar') !== 'overlay') return;
    const pending = onWindowResized(() => {
      windowIsFullscreen().then(
        (full) => (full ? root.removeAttribute('data-titlebar') : root.setAttribute('data-titlebar', 'overlay')),
        () => {},
      );
    });
    pending.catch(() => {});
    return () => releaseWhenReady(pending);
  }, []);
}

function useSettingsWatchers(): void {
  const loaded = useSettings((s) => s.loaded);
  const telemetry = useSettings((s) => s.telemetryEnabled);
  const reduceMotion = useSettings((s) => s.reduceMotion);
  const theme = useSettings((s) => s.theme);
  useEffect(() => {
    if (loaded) setCrashReporting(telemetry);
  }, [loaded, telemetry]);
  useEffect(() => {
    if (loaded) applyReduceMotion(reduceMotion);
  }, [loaded, reduceMotion]);
  useEffect(() => {
    if (loaded) return applyAppearance(theme);
  }, [loaded, theme]);
  useBackendEvent('quickdrop-enabled-changed', (on) => useSettings.getState().setState({ quickDropEnabled: on === true }));
  useBackendEvent('launch-at-login-changed', (on) => useSettings.getState().setState({ launchAtLogin: on === true }));
}

function useOnboardingWindow(): void {
  const loaded = useOnboarding((s) => s.loaded);
  const active = useOnboarding((s) => openStep(s) !== null);
  useEffect(() => {
    if (loaded) void setOnboardingWindow(active);
  }, [loaded, active]);
}

function NavigationListeners() {
  const navigate = useNavigate();
  useBackendEvent('open-settings', () => navigate('/settings'));
  useBackendEvent('files-opened', () => navigate('/'));
  useBackendEvent('open-review', () => {
    if (requestReview()) navigate('/');
  });
  return null;
}

/** What belongs to the main layout's routes, not to the onboarding steps. */
function AppOverlays() {
  const { pathname } = useLocation();
  const inLayout = pathname !== '/welcome' && pathname !== '/wheel';
  useEffect(() => useUpdater.getState().init(), []);
  return (
    <>
      {inLayout && <UpdateBanner />}
      {inLayout && <ReviewPrompt list={useConversion} />}
      <WhatsNew />
    </>
  );
}

function Screens() {
  return (
    <Routes>
      <Route element={<MainLayout />}>
        <Route
          path="/"
          element={
            <OnboardingGate>
              <ConverterHome />
            </OnboardingGate>
          }
        />
        <Route path="/settings" element={<SettingsScreen />} />
      </Route>
      <Route
        path="/welcome"
        element={
          <OnboardingGate step="/welcome">
            <WelcomeStep />
          </OnboardingGate>
        }
      />
      <Route
        path="/wheel"
        element={
          <OnboardingGate step="/wheel">
            <WheelStep />
          </OnboardingGate>
        }
      />
      <Route
        path="*"
        element={
          <OnboardingGate>
            <ConverterHome />
          </OnboardingGate>
        }
      />
    </Routes>
  );
}

export function MainApp() {
  const mounted = useRef(false);
  useEffect(() => {
    if (mounted.current || readySent) return;
    mounted.current = true;
    readySent = true;
    void startupReady();
  }, []);
  useTitleBarWatcher();
  useSettingsWatchers();
  useOnboardingWindow();
  return (
    <TooltipProvider>
      <HashRouter>
        <NavigationListeners />
        <ErrorBoundary onReport={reportScreenError} onFeedback={openFeedback}>
          <Screens />
          <AppOverlays />
        </ErrorBoundary>
      </HashRouter>
      <Toaster />
    </TooltipProvider>
  );
}
