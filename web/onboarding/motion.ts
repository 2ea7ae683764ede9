// Whether pictures should stand still: the system preference or the app's own switch.
import { useEffect, useState } from 'react';

const QUERY = '(prefers-reduced-motion: reduce)';

function current(): boolean {
  const app = document.documentElement.getAttribute('data-reduce-motion') === 'true';
  return app || (typeof window.matchMedia === 'function' && window.matchMedia(QUERY).matches);
}

export function useReducedMotion(): boolean {
  const [still, setStill] = useState(current);
  useEffect(() => {
    const update = () => setStill(current());
    const observer = new MutationObserver(update);
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-reduce-motion'] });
    const mq = typeof window.matchMedia === 'function' ? window.matchMedia(QUERY) : null;
    mq?.addEventListener('change', update);
    return () => {
      observer.disconnect();
      mq?.removeEventListener('change', update);
    };
  }, []);
  return still;
}
