// What the converter registry says about a format, for every screen. The
// rows come from the back end (bindings/formats.ts); names are lower case.

import { ENGINE_FAMILIES, FIT_TO_SIZE_OUTPUTS, FORMAT_SPELLINGS, FORMAT_TRAITS, type EngineFamily, type FormatTrait } from '../bindings/formats';

const BY_INPUT = new Map<string, EngineFamily>(ENGINE_FAMILIES.flatMap((f) => f.reads.map((r) => [r, f] as [string, EngineFamily])));

export const engineFamilyOf = (format: string): EngineFamily | undefined => BY_INPUT.get(format);

/** Whether the page renders this conversion itself (the back end answers it with the web-view text). */
export function rendersInPage(input: string, output: string): boolean {
  const family = BY_INPUT.get(input);
  return !!family && family.pageInputs.includes(input) && family.pageOutputs.includes(output);
}

/** The managed tool a format needs set up before it converts, or null. */
export const setupToolFor = (format: string): string | null => BY_INPUT.get(format)?.setupTool ?? null;

/** Outputs the fit-to-size pass can shrink. */
export const fitsToSize = (output: string): boolean => FIT_TO_SIZE_OUTPUTS.includes(output);

const TRAITS = new Map(Object.entries(FORMAT_TRAITS).map(([trait, formats]) => [trait, new Set(formats)]));

/** Whether the registry says `trait` of this exact lower-case format. */
export const hasTrait = (format: string, trait: FormatTrait): boolean => TRAITS.get(trait)!.has(format);

/** Whether two lower-case names spell one format ("jpg" and "jpeg"). */
export const sameFormat = (a: string, b: string): boolean => a === b || FORMAT_SPELLINGS.some((names) => names.includes(a) && names.includes(b));
