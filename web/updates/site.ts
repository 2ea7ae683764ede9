// Addresses of the maker's site and the pages opened in the browser (build settings).
import { openLink } from '../bindings';
import { openFeedbackForm } from './crash';

const env = import.meta.env as Record<string, string | undefined>;

export const MAKER_SITE: string = env.VITE_MAKER_SITE ?? 'https://plexiwander.app';
export const CHANGELOG_PAGE: string = env.VITE_CHANGELOG_PAGE ?? `${MAKER_SITE}/changelog`;
export const REVIEW_PAGE: string = env.VITE_REVIEW_PAGE ?? 'https://www.producthunt.com/products/plexiwander/reviews/new';
export const SHARE_PAGE: string =
  env.VITE_SHARE_PAGE ??
  `https://x.com/intent/post?text=${encodeURIComponent('I convert files with Plexiwander, a small desktop converter.')}&url=${encodeURIComponent(MAKER_SITE)}`;
export const FEEDBACK_ADDRESS: string = env.VITE_FEEDBACK_ADDRESS ?? 'feedback@plexiwander.app';

export function openPage(url: string): void {
  openLink(url).catch((err) => console.error('Could not open the link:', err));
}

/** The error-reporting client's feedback form; without one (no service address), a mail message. */
export function openFeedback(): void {
  openFeedbackForm().then(
    (opened) => opened || openFeedbackMail(),
    () => openFeedbackMail(),
  );
}

function openFeedbackMail(): void {
  openPage(`mailto:${FEEDBACK_ADDRESS}?subject=${encodeURIComponent('Plexiwander feedback')}`);
}
