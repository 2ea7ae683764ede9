// The web address a person types for a link: trimmed, https:// in front when it has no scheme, and
// only the web and mail schemes.
import { PdfActionType, PdfAnnotationSubtype, type PdfAnnotationObject, type PdfLinkAnnoObject } from '@embedpdf/models';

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

/** The web address a link annotation of the viewer leads to, or null for one that goes elsewhere. */
export function linkUri(annotation: PdfAnnotationObject): string | null {
  if (annotation.type !== PdfAnnotationSubtype.LINK) return null;
  const target = annotation.target;
  return target?.type === 'action' && target.action.type === PdfActionType.URI ? target.action.uri : null;
}

/** The viewer's patch that points a link annotation at `uri`. */
export const uriTarget = (uri: string): Partial<PdfLinkAnnoObject> => ({ target: { type: 'action', action: { type: PdfActionType.URI, uri } } });
