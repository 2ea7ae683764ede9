// Crash reports and the feedback form of the page, through the error-reporting client bundled from npm.
// Error events leave the page only while the person has allowed crash reports; sent feedback always goes.
import * as Sentry from '@sentry/react';
import type { ErrorEvent } from '@sentry/react';
import { setCrashReporting as sendCrashReportingSwitch } from '../bindings';

const env = import.meta.env as Record<string, string | undefined>;

/** The service address (DSN) is a build setting; empty means nothing is ever sent. */
export const CRASH_DSN: string = env.VITE_CRASH_DSN ?? '';

export const SCREENSHOT_REFUSED =
  'No screenshot taken. Click Add a screenshot to try again. If your desktop does not ask, allow screen sharing for Plexiwander in its privacy settings.';

// The page's opt-in flag; false until the main window's settings say otherwise.
let allowed = false;
let started = false;

export function crashReportsAllowed(): boolean {
  return allowed;
}

/** Drops every error event while crash reports are not allowed. */
export function keepIfAllowed(event: ErrorEvent): ErrorEvent | null {
  return allowed ? event : null;
}

export interface CrashClientOptions {
  dsn?: string;
  /** Tests hand in a transport that records what would be sent. */
  transport?: NonNullable<Parameters<typeof Sentry.init>[0]>['transport'];
}

/** Starts the client once per page. */
export function startCrashReporting(options: CrashClientOptions = {}): void {
  if (started) return;
  started = true;
  const dsn = options.dsn ?? CRASH_DSN;
  Sentry.init({
    dsn: dsn || undefined,
    environment: 'production',
    // No personal data: no user fields, cookies, headers or query strings.
    dataCollection: { userInfo: false, cookies: false, httpHeaders: false, urlQueryParams: false },
    tracesSampleRate: 0,
    // The defaults without session tracking, plus the feedback form (opened on demand only).
    integrations: (defaults) => [...defaults.filter((i) => i.name !== 'BrowserSession'), feedback()],
    beforeSend: keepIfAllowed,
    ...(options.transport ? { transport: options.transport } : {}),
  });
  guardScreenshotRequest();
}

function feedback() {
  return Sentry.feedbackIntegration({
    autoInject: false,
    showBranding: false,
    showName: true,
    showEmail: true,
    colorScheme: 'system',
    formTitle: 'Report a bug or send feedback',
    messagePlaceholder: 'What happened? What did you expect?',
    submitButtonLabel: 'Send',
    themeLight: { accentBackground: '#0071E3', accentForeground: '#FFFFFF' },
    themeDark: { accentBackground: '#0071E3', accentForeground: '#FFFFFF' },
  });
}

// The form's optional screenshot asks the page for a screen capture; a refusal gets a sentence that says
// what to do instead of the engine's own text.
function guardScreenshotRequest(): void {
  const media = typeof navigator === 'undefined' ? undefined : navigator.mediaDevices;
  if (!media || typeof media.getDisplayMedia !== 'function') return;
  const request = media.getDisplayMedia.bind(media);
  media.getDisplayMedia = async (constraints?: DisplayMediaStreamOptions) => {
    try {
      return await request(constraints);
    } catch (err) {
      if (err instanceof Error && err.name === 'NotAllowedError') throw new Error(SCREENSHOT_REFUSED);
      throw err;
    }
  };
}

/** The page's opt-in flag and the back end's switch; only the main window calls this. */
export function setCrashReporting(enabled: boolean): void {
  allowed = enabled;
  void sendCrashReportingSwitch(enabled);
}

/** An error caught by the screen boundary, with the component stack as extra data. */
export function reportScreenError(error: unknown, componentStack: string): void {
  Sentry.captureException(error, { extra: { componentStack } });
}

/** Opens the client's feedback form; false when there is no form to open (no service address). */
export async function openFeedbackForm(): Promise<boolean> {
  if (!Sentry.getClient()?.getDsn()) return false;
  const widget = Sentry.getFeedback();
  if (!widget) return false;
  const form = await widget.createForm();
  form.appendToDom();
  form.open();
  return true;
}
