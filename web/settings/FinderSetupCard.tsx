// The file-manager check for rename to convert: polls until extensions show and change without a prompt.
import { Check } from 'lucide-react';
import { openFinder } from '../bindings';
import { setupReady, useFileManagerSetup } from './fileManagerSetup';
import { Button, Spinner } from '../common/ui';

export function FinderSetupCard() {
  // Same watcher as the onboarding step: fetch on mount and focus, poll until ready, stop on unmount.
  const { setup, apply, runApply } = useFileManagerSetup(true);

  if (setup === null) return null;
  if (setupReady(setup))
    return (
      <p className="pw-finder pw-finder--ready">
        <Check size={14} aria-hidden /> File manager is set up: extensions show and change without a prompt.
      </p>
    );
  const item = (done: boolean, text: string, hint: string) => (
    <li className={done ? 'is-done' : 'is-todo'}>
      <b>{done ? 'Done' : 'To do'}</b> {text}
      {!done && hint}
    </li>
  );
  return (
    <section className="pw-finder pw-card" role="region" aria-label="Set up the file manager for rename to convert">
      <h4>Set up the file manager once</h4>
      <p>Rename to convert needs two file manager settings. This list updates by itself.</p>
      <ul>
        {item(setup.showAllExtensions, 'Turn ON "Show all filename extensions"', ', so the .heic in photo.heic is there to change.')}
        {item(!setup.extensionWarning, 'Turn OFF "Show warning before changing an extension"', ', or the file manager stops every rename to ask.')}
      </ul>
      <div className="pw-finder__apply">
        <Button variant="brand" disabled={apply === 'busy'} onClick={runApply}>
          {apply === 'busy' && <Spinner label="Applying" />}Change these for me
        </Button>
        <span>The file manager restarts for a second and reopens its windows.</span>
      </div>
      {apply === 'failed' && <p role="alert">That didn’t work. Use the steps below instead.</p>}
      <p>Or do it yourself:</p>
      <ol>
        <li>
          <Button variant="link" size="xs" onClick={() => void openFinder().catch(() => {})}>
            Open the file manager
          </Button>
          , then open its preferences.
        </li>
        <li>Find the options for file names.</li>
        <li>Set the two boxes as listed above, then come back here.</li>
      </ol>
    </section>
  );
}
