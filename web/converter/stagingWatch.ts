// The home keeps the staging in step with what the back end answers: the files' output lists and progress,
// a batch of the wrong family, files added to a batch that has a format, a file that nothing converts, and a
// missing tool that has come.
import { useEffect, useState } from 'react';
import { useBackendEvent } from '../bindings';
import { extensionOf } from '../common/families';
import { warningToast } from '../common/toasts';
import type { FormatRequest } from './FormatRequestDialog';
import { ensureOutputLists, fileFormat, noOutputs, useOutputLists } from './outputs';
import { carryBatchFormat, resetStaging, retryAll } from './staging';
import { applyProgress, useConversion } from './store';
import { useTools } from './tools';

/** Answers the format to ask the user for, once a lone staged file turned out to have no outputs (and was taken off). */
export function useStagingWatch(dropHomeState: () => void): [FormatRequest | null, (request: FormatRequest | null) => void] {
  const files = useConversion((s) => s.files);
  const mixed = useConversion((s) => s.mixedFamilyError);
  const toolRequired = useConversion((s) => s.toolRequiredForConversion);
  const outputs = useOutputLists();
  const tools = useTools((s) => s.tools);
  const [formatRequest, setFormatRequest] = useState<FormatRequest | null>(null);

  useEffect(() => useTools.getState().init(), []);

  useEffect(() => {
    ensureOutputLists(files.map(fileFormat));
  }, [files]);

  useEffect(() => carryBatchFormat(files, outputs), [files, outputs]);

  useEffect(() => {
    if (!mixed) return;
    const family = mixed.expectedFamily.toLowerCase();
    warningToast('Wrong file type', `This batch is ${family}. Drop only ${family} files, or clear it first.`, 6000);
    useConversion.getState().clearMixedFamilyError();
  }, [mixed]);

  // One staged file whose outputs loaded empty: ask for the format and start again.
  useEffect(() => {
    if (files.length !== 1) return;
    const f = files[0];
    if (noOutputs(fileFormat(f), outputs)) {
      setFormatRequest({ name: f.name, ext: extensionOf(f.name) });
      resetStaging(dropHomeState, false);
    }
  }, [files, outputs]);

  // Once the missing tool is reported available, the failed conversion runs again by itself.
  useEffect(() => {
    if (!toolRequired) return;
    if (tools.find((t) => t.name === toolRequired.tool)?.available) retryAll();
  }, [tools, toolRequired]);

  useBackendEvent('conversion-progress', (p) => {
    if (p && typeof p.filePath === 'string') applyProgress(p.filePath, Number(p.progress));
  });

  return [formatRequest, setFormatRequest];
}
