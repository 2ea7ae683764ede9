// Application shortcuts and the convert wheel's keys; read-only lists.
import { SHORTCUTS, shortcutCaps, type ShortcutId } from '../shell/shortcuts';
import { Kbd } from '../shell/ui';
import { isWayland, WHEEL_NEEDS_X11 } from '../shell/session';
import { Row, Section } from './controls';

const WHEEL_KEYS: Array<[string, string[]]> = [
  ['Open the convert wheel', ['Shift']],
  ['Open the tools wheel', ['Shift', 'Alt']],
  ['Switch between them', ['Alt']],
  ['Close the wheel', ['Esc']],
];

export function ShortcutsSection() {
  return (
    <>
      <Section title="Keyboard shortcuts">
        {(Object.keys(SHORTCUTS) as ShortcutId[]).map((id) => (
          <Row key={id} label={SHORTCUTS[id].label} control={<Kbd caps={shortcutCaps(id)} />} />
        ))}
      </Section>
      <Section title="Convert wheel">
        {isWayland() && <Row label="Not available in this session" description={WHEEL_NEEDS_X11} />}
        {WHEEL_KEYS.map(([label, caps]) => (
          <Row key={label} label={label} description="While dragging a file" control={<Kbd caps={caps} />} />
        ))}
      </Section>
    </>
  );
}
