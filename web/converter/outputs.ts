// The output-list table of the home and the offer the picker builds from it.
import { create } from 'zustand';
import { getOutputFormats } from '../bindings';
import { extensionOf, FORMAT_FAMILIES, familyOf } from '../common/families';
import { hasTrait, sameFormat } from '../common/formats';
import type { StagedFile } from './store';

export interface OutputListState {
  lists: Record<string, string[]>;
  status: Record<string, 'loading' | 'ready'>;
}

export const useOutputLists = create<OutputListState>()(() => ({ lists: {}, status: {} }));

/** Asks once for every format that has no list and is not loading; a failure forgets the format. */
export function ensureOutputLists(formats: string[]): void {
  for (const raw of formats) {
    const format = raw.toLowerCase();
    if (!format) continue;
    const { status } = useOutputLists.getState();
    if (status[format]) continue;
    useOutputLists.setState({ status: { ...status, [format]: 'loading' } });
    getOutputFormats(format).then(
      (list) => {
        if (!Array.isArray(list)) throw 'no list';
        const s = useOutputLists.getState();
        useOutputLists.setState({
          lists: { ...s.lists, [format]: list.map((f) => String(f).toLowerCase()) },
          status: { ...s.status, [format]: 'ready' },
        });
      },
    ).catch(
      () => {
        const { [format]: _gone, ...status } = useOutputLists.getState().status;
        useOutputLists.setState({ status });
      },
    );
  }
}

export const fileFormat = (f: Pick<StagedFile, 'format' | 'name'>) => (f.format || extensionOf(f.name)).toLowerCase();

/** The format's output list has come and is empty: nothing converts it. */
export const noOutputs = (format: string, { lists, status }: OutputListState) => status[format] === 'ready' && (lists[format] ?? []).length === 0;

/** Formats every staged file can become, in the order of the first file's list. */
export function sharedOutputs(files: StagedFile[], lists: Record<string, string[]>): string[] {
  if (files.length === 0) return [];
  const all = files.map((f) => lists[fileFormat(f)] ?? []);
  return all[0].filter((fmt) => all.every((l) => l.includes(fmt)));
}

export interface PickerFamily {
  family: string;
  formats: string[];
}

/** Families that hold offered formats, in family order; formats outside every family are never shown. */
export function pickerFamilies(offered: string[]): PickerFamily[] {
  const set = new Set(offered.map((f) => f.toLowerCase()));
  return Object.entries(FORMAT_FAMILIES)
    .map(([family, formats]) => ({ family, formats: formats.filter((f) => set.has(f)) }))
    .filter((g) => g.formats.length > 0);
}

export function searchFormats(offered: string[], query: string): string[] {
  const q = query.trim().toLowerCase();
  return pickerFamilies(offered)
    .flatMap((g) => g.formats)
    .filter((f) => f.includes(q));
}

export function initialFamily(families: PickerFamily[], inputFormat: string): string | null {
  const own = familyOf(inputFormat);
  return families.find((g) => g.family === own)?.family ?? families[0]?.family ?? null;
}


/** The same-format output that "Compress" picks, or null when compress mode is not offered. */
export function compressTarget(inputExt: string, offered: string[]): string | null {
  const ext = inputExt.toLowerCase();
  if (!hasTrait(ext, 'compressible')) return null;
  return offered.find((f) => sameFormat(f, ext)) ?? null;
}

/** The batch's format: the one every file that has one agrees on. */
export function batchSelectedFormat(files: StagedFile[]): string | null {
  const chosen = files.map((f) => f.outputFormat).filter((f): f is string => !!f);
  if (chosen.length === 0) return null;
  return chosen.every((f) => f === chosen[0]) ? chosen[0] : null;
}

/** Where the files without the batch's format stand: those to give it now, those whose list is still to come, those that cannot become it. */
export interface BatchFormatPlan {
  format: string | null;
  take: string[];
  waiting: string[];
  cannot: string[];
}

/** Files added to a batch that has a format take it once their list is in and offers it. */
export function batchFormatPlan(files: StagedFile[], { lists, status }: OutputListState): BatchFormatPlan {
  const format = batchSelectedFormat(files);
  const plan: BatchFormatPlan = { format, take: [], waiting: [], cannot: [] };
  if (!format) return plan;
  for (const f of files) {
    if (f.outputFormat) continue;
    const input = fileFormat(f);
    if (status[input] !== 'ready') plan.waiting.push(f.path);
    else if ((lists[input] ?? []).includes(format)) plan.take.push(f.path);
    else plan.cannot.push(f.path);
  }
  return plan;
}
