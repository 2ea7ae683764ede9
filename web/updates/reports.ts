// The failed-conversion report: what gets gathered, shown and sent to the maker's site.
import type { ToolInfoDto } from '../bindings';
import { formatFileSize } from '../common/numbers';
import { MAKER_SITE } from './site';

export interface ErrorReportInput {
  from: string;
  to: string;
  sizeBytes: number;
  error: string;
  log?: string;
}

export interface Gathered {
  appVersion: string;
  osVersion: string;
  tools: string;
}

export const NOTE_MAX = 4000;
export const EMAIL_MAX = 254;

export function toolLines(tools: ToolInfoDto[]): string {
  return tools
    .map((t) => (t.available ? `${t.name}: ${t.version || 'yes'} (${t.source})` : `${t.name}: missing`))
    .join('\n');
}

/** Exactly what the report carries, as the user sees it before sending. */
export function reportPreview(input: ErrorReportInput, gathered: Gathered | null): string {
  const to = input.to ? input.to.toUpperCase() : '?';
  const app = gathered ? gathered.appVersion : '…';
  const os = gathered ? gathered.osVersion : '…';
  const lines = [`${input.from.toUpperCase()} → ${to}, ${formatFileSize(input.sizeBytes)}`, `Plexiwander ${app}, Linux ${os}`, '', input.error || 'Conversion failed'];
  if (input.log) lines.push(input.log);
  lines.push('', gathered?.tools ?? '');
  return lines.join('\n').trimEnd();
}

/** True when the site accepted the report. */
export async function sendErrorReport(input: ErrorReportInput, gathered: Gathered, note: string, email: string): Promise<boolean> {
  const body = {
    from: input.from,
    to: input.to,
    sizeBytes: input.sizeBytes,
    error: input.error || 'Conversion failed',
    log: input.log ?? '',
    appVersion: gathered.appVersion,
    osVersion: gathered.osVersion,
    tools: gathered.tools,
    platform: 'linux',
    note: note.slice(0, NOTE_MAX),
    email: email.trim().slice(0, EMAIL_MAX),
  };
  try {
    const res = await fetch(`${MAKER_SITE}/api/error-report`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    return res.ok;
  } catch {
    return false;
  }
}
