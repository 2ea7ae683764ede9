import { useEffect, useState } from 'react';
import { transcribeStatus } from '../bindings';

/** The tool rail's capability words: "transcribe" once transcription is available. */
export function useCapabilities(): ReadonlySet<string> {
  const [caps, setCaps] = useState<ReadonlySet<string>>(() => new Set());
  useEffect(() => {
    let live = true;
    transcribeStatus().then((s) => {
      if (live && s.available) setCaps(new Set(['transcribe']));
    });
    return () => {
      live = false;
    };
  }, []);
  return caps;
}
