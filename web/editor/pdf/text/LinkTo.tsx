// "Link to": the address of a link already made, changed on Apply, Enter or leaving the field, by the
// same rules as a new link's.
import { useRef, useState } from 'react';
import { linkAddress, LINK_PLACEHOLDER } from './links';

export function LinkTo({ address, onChange }: { address: string; onChange(uri: string): void }) {
  const [typed, setTyped] = useState(address);
  // What was last handed on: Enter and then leaving the field change the link once.
  const sent = useRef(address);
  const uri = linkAddress(typed);
  const apply = () => {
    if (!uri || uri === sent.current) return;
    sent.current = uri;
    onChange(uri);
  };
  return (
    <span className="pw-text-controls__link-to" role="group" aria-label="Link to">
      <label className="pw-text-controls__field">
        <span>Link to</span>
        <input
          type="url"
          aria-label="Link to"
          placeholder={LINK_PLACEHOLDER}
          value={typed}
          aria-invalid={!uri}
          onChange={(e) => setTyped(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              apply();
            }
          }}
          // An address that cannot be a link goes back to the one the link has.
          onBlur={() => (uri ? apply() : setTyped(address))}
        />
      </label>
      <button type="button" disabled={!uri || uri === address} onClick={apply}>
        Apply
      </button>
    </span>
  );
}
