// Output and behaviour settings.
import { useNavigate } from 'react-router';
import { disableAutostart, enableAutostart, openFolderDialog, quickdropSetEnabled, traySetLaunchAtLogin } from '../bindings';
import { useSettings } from '../common/settings';
import { Button, Tooltip } from '../common/ui';
import { Reveal, Row, Section, Segmented, Switch } from './controls';
import { FinderSetupCard } from './FinderSetupCard';
import { useOnboarding } from '../common/onboarding';
import { normaliseTheme, setLaunchAtLogin, watchFolderAdded, watchFolderRemoved } from './logic';

function OutputGroup() {
  const dir = useSettings((s) => s.defaultOutputDir);
  const overwrite = useSettings((s) => s.autoOverwrite);
  const update = useSettings((s) => s.update);
  const change = async () => {
    const folder = await openFolderDialog().catch(() => null);
    if (folder) void update('defaultOutputDir', folder);
  };
  return (
    <Section title="Output">
      <Row
        label="Output directory"
        description={dir ? <Tooltip content={dir}><span className="pw-set-path">{dir}</span></Tooltip> : 'Same as input file'}
        control={
          <div className="pw-set-buttons">
            {dir && <Button variant="ghost" size="sm" onClick={() => void update('defaultOutputDir', null)}>Reset</Button>}
            <Button variant="outline" size="sm" onClick={() => void change()}>Change</Button>
          </div>
        }
      />
      <Row
        label="Auto-overwrite"
        description="Overwrite existing output files without prompting"
        control={<Switch label="Auto-overwrite" checked={overwrite} onChange={(v) => void update('autoOverwrite', v)} />}
      />
    </Section>
  );
}

function RenameToConvert() {
  const enabled = useSettings((s) => s.renameWatchEnabled);
  const folders = useSettings((s) => s.renameWatchFolders);
  const trash = useSettings((s) => s.renameWatchTrashOriginal);
  const sound = useSettings((s) => s.renameWatchSound);
  const { applyRenameWatch, update } = useSettings.getState();
  const add = async () => {
    const folder = await openFolderDialog().catch(() => null);
    const next = folder ? watchFolderAdded(useSettings.getState().renameWatchFolders, folder) : null;
    if (next) void applyRenameWatch({ renameWatchFolders: next });
  };
  return (
    <>
      <Row
        label="Rename to convert"
        description="Rename photo.heic to photo.jpg in a watched folder and it converts."
        control={<Switch label="Rename to convert" checked={enabled} onChange={() => void applyRenameWatch({ renameWatchEnabled: !enabled })} />}
      >
        <Reveal open={enabled}>
          <FinderSetupCard />
          <div className="pw-set-folders" data-testid="watch-folders">
            {folders.length === 0 ? (
              <p className="pw-set-row__desc">Add a folder to start watching.</p>
            ) : (
              folders.map((f) => (
                <div key={f} className="pw-set-folder">
                  <Tooltip content={f}><span className="pw-set-path">{f}</span></Tooltip>
                  <Button variant="ghost" size="xs" onClick={() => void applyRenameWatch({ renameWatchFolders: watchFolderRemoved(folders, f) })}>
                    Remove
                  </Button>
                </div>
              ))
            )}
            <Button variant="outline" size="sm" onClick={() => void add()}>Add folder</Button>
          </div>
        </Reveal>
      </Row>
      <Reveal open={enabled}>
        <Row
          label="Move the original to the Trash"
          description="Off, you keep both files side by side."
          control={<Switch label="Move the original to the Trash" checked={trash} onChange={(v) => void update('renameWatchTrashOriginal', v)} />}
        />
        <Row
          label="Play a sound when it finishes"
          description="You are looking at the file manager, not at us."
          control={<Switch label="Play a sound when it finishes" checked={sound} onChange={(v) => void update('renameWatchSound', v)} />}
        />
      </Reveal>
    </>
  );
}

function ConvertWheel() {
  const enabled = useSettings((s) => s.quickDropEnabled);
  const toggle = (on: boolean) => {
    void useSettings.getState().update('quickDropEnabled', on);
    quickdropSetEnabled(on).catch((err) => console.error('Failed to switch the convert wheel:', err));
  };
  return (
    <Row
      label="Convert wheel"
      description="Tap Shift while dragging a file anywhere and drop it on the wheel to convert it in place"
      control={<Switch label="Convert wheel" checked={enabled} onChange={toggle} />}
    />
  );
}

function BehaviorGroup() {
  const keepRunning = useSettings((s) => s.keepRunningInBackground);
  const launchAtLogin = useSettings((s) => s.launchAtLogin);
  const theme = useSettings((s) => s.theme);
  const reduceMotion = useSettings((s) => s.reduceMotion);
  const after = useSettings((s) => s.afterConversionAction);
  const update = useSettings((s) => s.update);
  const navigate = useNavigate();
  const replay = async () => {
    await useOnboarding.getState().replay().catch((err) => console.error('Failed to replay the tutorial:', err));
    void useSettings.getState().setState({ wheelIntroComplete: false });
    navigate('/wheel');
  };
  return (
    <Section title="Behavior">
      <ConvertWheel />
      <RenameToConvert />
      <Row
        label="Keep running in background"
        description="Closing the window keeps the convert wheel available from the tray"
        control={<Switch label="Keep running in background" checked={keepRunning} onChange={(v) => void update('keepRunningInBackground', v)} />}
      />
      <Row
        label="Start at login"
        description="Open Plexiwander automatically when you log in, so the convert wheel is always ready"
        control={
          <Switch
            label="Start at login"
            checked={launchAtLogin}
            onChange={(v) => void setLaunchAtLogin(v, { update, enable: enableAutostart, disable: disableAutostart, tray: traySetLaunchAtLogin })}
          />
        }
      />
      <Row
        label="Appearance"
        description="System follows your desktop setting and keeps following it"
        control={
          <Segmented
            label="Appearance"
            value={normaliseTheme(theme)}
            options={[['system', 'System'], ['light', 'Light'], ['dark', 'Dark']]}
            onChange={(v) => void update('theme', v)}
          />
        }
      />
      <Row
        label="Reduce motion"
        description="Minimize animations and transitions throughout the app"
        control={<Switch label="Reduce motion" checked={reduceMotion} onChange={(v) => void update('reduceMotion', v)} />}
      />
      <Row
        label="After conversion"
        description="Action to take when all conversions finish"
        control={
          <Segmented
            label="After conversion"
            value={after === 'quit' ? 'quit' : 'nothing'}
            options={[['nothing', 'Do nothing'], ['quit', 'Quit app']]}
            onChange={(v) => void update('afterConversionAction', v)}
          />
        }
      />
      <Row
        label="Replay the tutorial"
        description="Learn the convert wheel and rename to convert again"
        control={<Button variant="outline" size="sm" onClick={() => void replay()}>Show</Button>}
      />
    </Section>
  );
}

export function GeneralSection() {
  return (
    <>
      <OutputGroup />
      <BehaviorGroup />
    </>
  );
}
