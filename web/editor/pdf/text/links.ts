// The web address a person types for a link: trimmed, https:// in front when it has no scheme, and
// only the web and mail schemes.
const ALLOWED = new Set(['http:', 'https:', 'mailto:']);
// "example.com:8080/x" starts like a scheme but is a host and port.
const HAS_SCHEME = /^[a-z][a-z0-9+.-]*:(?!\d)/i;

export function linkAddress(typed: string): string | null {
  const trimmed = typed.trim();
  if (!trimmed) return null;
  const withScheme = HAS_SCHEME.test(trimmed) ? trimmed : `https://${trimmed}`;
  let url: URL;
  try {
    url = new URL(withScheme);
  } catch {
    return null;
  }
  if (!ALLOWED.has(url.protocol)) return null;
  if (url.protocol !== 'mailto:' && !url.hostname) return null;
  if (url.protocol === 'mailto:' && !url.pathname) return null;
  return withScheme;
}

export const LINK_PLACEHOLDER = 'https://example.com';
