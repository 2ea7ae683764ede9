import { convertFileSrc } from './bridge';

/** Asset-protocol URL of a local file; `version` (a completion time) defeats stale copies. */
export function assetUrl(path: string, version?: number | null): string {
  const url = convertFileSrc(path, 'asset');
  return version === undefined || version === null ? url : `${url}?v=${version}`;
}
