// The frame both onboarding steps share: drag strip, backdrop, step dots, content and footer.
import clsx from 'clsx';
import type { ReactNode } from 'react';
import './onboarding.css';

export function StepFrame({
  step,
  testId,
  footer,
  footerKey,
  children,
}: {
  step: 1 | 2;
  testId: string;
  footer: ReactNode;
  /** A new key gives the footer fresh buttons instead of morphing the old ones. */
  footerKey?: string;
  children: ReactNode;
}) {
  return (
    <main className="pw-onboarding ob-frame" data-testid={testId}>
      <div className="ob-drag" aria-hidden="true" />
      <div className="ob-backdrop" aria-hidden="true" />
      <div className="ob-dots" role="img" aria-label={`Step ${step} of 2`}>
        {[1, 2].map((n) => (
          <span key={n} className={clsx('ob-dot', n === step && 'is-current')} />
        ))}
      </div>
      <div className="ob-content">{children}</div>
      <footer className="ob-footer" key={footerKey}>{footer}</footer>
    </main>
  );
}
