// The privacy statement, crash reports and clearing the temporary files.
import { ShieldCheck } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { clearConversionCache } from '../bindings';
import { useSettings } from '../common/settings';
import { Button } from '../common/ui';
import { Row, Section, Switch } from './controls';
import { cacheMessage } from './logic';

export function PrivacySection() {
  const telemetry = useSettings((s) => s.telemetryEnabled);
  const update = useSettings((s) => s.update);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const clear = async () => {
    setBusy(true);
    clearTimeout(timer.current);
    const result = await clearConversionCache().then(
      (n) => (typeof n === 'number' ? n : 0),
      () => new Error('failed'),
    );
    setMessage(cacheMessage(result));
    setBusy(false);
    timer.current = setTimeout(() => setMessage(null), 3000);
  };
  return (
    <Section>
      <Row
        label={
          <span className="pw-tool-label">
            <ShieldCheck size={16} aria-hidden /> Files never leave your device
          </span>
        }
        description="All conversions run locally. No files, metadata, or previews are sent to any server."
      />
      <Row
        label="Crash reports"
        description="Send anonymous crash data to help fix bugs. No file content is included."
        control={<Switch label="Crash reports" checked={telemetry} onChange={(v) => void update('telemetryEnabled', v)} />}
      />
      <Row
        label="Clear app cache"
        description={message ?? 'Remove temporary files created during conversions'}
        control={
          <Button size="sm" variant="outline" disabled={busy} onClick={() => void clear()}>
            {busy ? 'Clearing...' : 'Clear'}
          </Button>
        }
      />
    </Section>
  );
}
