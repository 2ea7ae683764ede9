// Whether the What's new dialog of this version shows, is only marked seen, or stays away.
import record from './whats-new.json';
import { compareVersions } from './versions';

export interface WhatsNewRecord {
  version: string;
  title: string;
  bullets: string[];
  hero?: string;
  cta?: string;
  ctaLabel?: string;
}

export const WHATS_NEW: WhatsNewRecord | null = record as WhatsNewRecord;

export type WhatsNewDecision = 'none' | 'show' | 'mark';

export function decideWhatsNew(rec: WhatsNewRecord, seen: string, onboardingDone: boolean, available: boolean): WhatsNewDecision {
  if (seen && compareVersions(seen, rec.version) >= 0) return 'none';
  if (!available) return 'mark';
  return onboardingDone ? 'show' : 'mark';
}
