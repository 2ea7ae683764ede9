import type { ReactNode } from 'react';

/** Stands in for a screen that is still to be built; says what will be there. */
export function Placeholder({ title, children, testId }: { title: string; children?: ReactNode; testId?: string }) {
  return (
    <section className="pw-placeholder" data-testid={testId}>
      <h1>{title}</h1>
      {children}
    </section>
  );
}
