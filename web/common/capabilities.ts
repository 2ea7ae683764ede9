import { useEffect, useState } from 'react';
import { transcribeStatus } from '../bindings';

/** Editors the home can open; their catalog tools show. */
const EDITORS = ['editor:crop', 'editor:combine', 'editor:document', 'editor:audio', 'editor:video'];

/** The tool rail's capability words: the editors, and "transcribe" once transcription is available. */
export function useCapabilities(): ReadonlySet<string> {
  const [caps, setCaps] = useState<ReadonlySet<string>>(() => new Set(EDITORS));
  useEffect(() => {
    let live = true;
    transcribeStatus().then((s) => {
      if (live && s.available) setCaps(new Set([...EDITORS, 'transcribe']));
    });
    return () => {
      live = false;
    };
  }, []);
  return caps;
}
