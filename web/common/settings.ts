// The page's copy of "settings.json": the table of keys and defaults, store access and state.
import { create } from 'zustand';
import { renameWatchApply, storeGet, storeLoad, storeSet, type StoreRid } from '../bindings';

export interface ScreenshotShortcuts {
  area: string;
  window: string;
  screen: string;
}

export interface ReviewAsk {
  successes: number;
  firstSuccessAt: number | null;
  lastAskAt: number | null;
  asks: number;
  dismissals: number;
  done: boolean;
}

export const SETTINGS_DEFAULTS = {
  // general and behaviour
  theme: 'system' as string,
  reduceMotion: false,
  toolRailCollapsed: false,
  defaultOutputDir: null as string | null,
  autoOverwrite: false,
  afterConversionAction: 'nothing' as string,
  maxParallelConversions: 5,
  telemetryEnabled: false,
  keepRunningInBackground: true,
  launchAtLogin: false,
  quickDropEnabled: true,
  // conversion defaults
  defaultImageQuality: 80,
  defaultVideoCrf: 23,
  defaultAudioBitrate: '192k',
  defaultPixelFormat: '',
  defaultVideoFilters: '',
  defaultFfmpegCustomArgs: '',
  defaultVideoCodec: '',
  defaultPreset: '',
  defaultVideoBitrate: '',
  defaultTwoPass: false,
  defaultFrameRate: '',
  defaultVideoResolution: '',
  defaultAspectRatio: '',
  defaultRemoveAudio: false,
  defaultStreamMapping: '',
  defaultStartTime: '',
  defaultDuration: '',
  defaultImageFilters: '',
  defaultImageMagickCustomArgs: '',
  defaultPandocCustomArgs: '',
  defaultPandocStandalone: true,
  defaultPandocCiteproc: false,
  defaultPandocMetadata: '',
  defaultPandocPdfEngine: '',
  defaultPandocNumberSections: false,
  defaultPandocHighlightStyle: '',
  defaultPandocTrackChanges: '',
  defaultPdfCompression: 80,
  defaultPdfAlphaHandling: '',
  defaultPdfColorSpace: '',
  defaultPdfResizeDimensions: '',
  defaultPdfPageSelection: '',
  defaultPdfFlatten: false,
  defaultPdfBackgroundColor: '',
  defaultPdfExtractPageSelection: '',
  defaultPdfExtractPreserveHeadings: true,
  defaultPdfExtractPreserveFormatting: true,
  defaultPdfExtractDetectHeadersFooters: true,
  defaultPdfExtractOcrFallback: false,
  defaultOcrLang: 'eng',
  transcribeLang: '',
  useLastOpenedLocation: true,
  chooseSaveLocation: false,
  // desktop integration
  renameWatchEnabled: false,
  renameWatchFolders: [] as string[],
  renameWatchTrashOriginal: false,
  renameWatchSound: true,
  screenshotShortcuts: { area: '', window: '', screen: '' } as ScreenshotShortcuts,
  screenshotSaveFormat: 'png',
  markupPrefs: {} as Record<string, unknown>,
  // onboarding and prompts
  welcomeComplete: false,
  sourceComplete: false,
  wheelIntroComplete: false,
  setupComplete: false,
  attributionSource: null as string | null,
  attributionDetail: null as string | null,
  walkthroughComplete: false,
  whatsNewSeen: '',
  reviewAsk: {
    successes: 0,
    firstSuccessAt: null,
    lastAskAt: null,
    asks: 0,
    dismissals: 0,
    done: false,
  } as ReviewAsk,
};

export type Settings = typeof SETTINGS_DEFAULTS;
export type SettingKey = keyof Settings;

const SETTINGS_FILE = 'settings.json';
const METRICS_FILE = 'metrics.json';
const LEGACY_FFMPEG_ARGS = 'defaultCustomArgs';

function cloneDefaults(): Settings {
  return structuredClone(SETTINGS_DEFAULTS);
}

// One handle per file for the page's life; a failed load is not kept, so a later access retries.
const handles = new Map<string, Promise<StoreRid>>();
function openStore(file: string, defaults: Record<string, unknown>): Promise<StoreRid> {
  let handle = handles.get(file);
  if (!handle) {
    handle = storeLoad(file, defaults);
    handle.catch(() => handles.delete(file));
    handles.set(file, handle);
  }
  return handle;
}

const settingsStore = () => openStore(SETTINGS_FILE, SETTINGS_DEFAULTS);

const finite = (v: unknown, fallback: number | null) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

export function normaliseReviewAsk(value: unknown): ReviewAsk {
  const v = value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  return {
    successes: finite(v.successes, 0) as number,
    firstSuccessAt: finite(v.firstSuccessAt, null),
    lastAskAt: finite(v.lastAskAt, null),
    asks: finite(v.asks, 0) as number,
    dismissals: finite(v.dismissals, 0) as number,
    done: v.done === true,
  };
}

const kindOf = (v: unknown) => (Array.isArray(v) ? 'list' : typeof v);

function readValue<K extends SettingKey>(key: K, stored: unknown): Settings[K] {
  if (key === 'reviewAsk') return normaliseReviewAsk(stored) as Settings[K];
  const fallback = SETTINGS_DEFAULTS[key];
  if (stored === undefined || stored === null) return structuredClone(fallback);
  // A hand-edited file may hold a text where a list belongs: the screens would
  // break on it, so a value of another kind than its default reads as the default.
  if (fallback !== null && kindOf(stored) !== kindOf(fallback)) return structuredClone(fallback);
  return stored as Settings[K];
}

/** Every key, stored value or default, with the legacy migration applied. Writes nothing. */
export async function loadAll(): Promise<Settings> {
  const rid = await settingsStore();
  const result = cloneDefaults();
  const keys = Object.keys(SETTINGS_DEFAULTS) as SettingKey[];
  const [legacyArgs, ...values] = await Promise.all([
    storeGet(rid, LEGACY_FFMPEG_ARGS),
    ...keys.map((k) => storeGet(rid, k)),
  ]);
  keys.forEach((key, i) => {
    (result as Record<string, unknown>)[key] = readValue(key, values[i]);
  });
  if (result.defaultFfmpegCustomArgs === '' && legacyArgs !== undefined && legacyArgs !== null) {
    result.defaultFfmpegCustomArgs = legacyArgs as string;
  }
  return result;
}

export async function get<K extends SettingKey>(key: K): Promise<Settings[K]> {
  const rid = await settingsStore();
  return readValue(key, await storeGet(rid, key));
}

export async function set<K extends SettingKey>(key: K, value: Settings[K]): Promise<void> {
  const rid = await settingsStore();
  await storeSet(rid, key, value);
}

/** Parallel conversions for a batch: at least one, at most one per file. */
export function parallelLimit(setting: number, fileCount: number): number {
  const wanted = Number.isFinite(setting) ? Math.floor(setting) : 1;
  return Math.min(Math.max(1, wanted), Math.max(1, fileCount));
}

export interface SettingsState extends Settings {
  loaded: boolean;
  load(): Promise<void>;
  update<K extends SettingKey>(key: K, value: Settings[K]): Promise<void>;
  applyRenameWatch(patch: Partial<Pick<Settings, 'renameWatchEnabled' | 'renameWatchFolders'>>): Promise<void>;
  setState(partial: Partial<Settings>): void;
}

export const useSettings = create<SettingsState>()((setStore) => ({
  ...cloneDefaults(),
  loaded: false,
  async load() {
    try {
      const values = await loadAll();
      setStore({ ...values, loaded: true });
    } catch (err) {
      // Stays at the defaults with `loaded` false.
      console.error('Failed to load settings:', err);
    }
  },
  async update(key, value) {
    setStore({ [key]: value } as Partial<SettingsState>);
    try {
      await set(key, value);
    } catch (err) {
      console.error(`Failed to save setting "${String(key)}":`, err);
    }
  },
  async applyRenameWatch(patch) {
    setStore(patch as Partial<SettingsState>);
    try {
      await Promise.all(
        (Object.keys(patch) as Array<keyof typeof patch>).map((k) => set(k, patch[k] as never)),
      );
      await renameWatchApply();
    } catch (err) {
      console.error('Failed to apply the rename watcher:', err);
    }
  },
  setState(partial) {
    setStore(partial as Partial<SettingsState>);
  },
}));

// ---- "metrics.json": local counters, never sent

const metricsStore = () => openStore(METRICS_FILE, {});
const COUNT_KEY = 'conversions:count';
const BYTES_KEY = 'conversions:bytes';

const asCount = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// Each increment reads and writes both counters; batch conversions finish together, so the
// increments run one after another or two of them would read the same count.
let metricsWrites: Promise<void> = Promise.resolve();

export function incrementMetrics(inputSize: number): Promise<void> {
  const step = async () => {
    try {
      const rid = await metricsStore();
      const [count, bytes] = await Promise.all([storeGet(rid, COUNT_KEY), storeGet(rid, BYTES_KEY)]);
      await storeSet(rid, COUNT_KEY, asCount(count) + 1);
      await storeSet(rid, BYTES_KEY, asCount(bytes) + Math.max(0, Number.isFinite(inputSize) ? inputSize : 0));
    } catch {
      /* counters are best effort */
    }
  };
  metricsWrites = metricsWrites.then(step);
  return metricsWrites;
}

export async function readMetrics(): Promise<{ count: number; bytes: number }> {
  try {
    const rid = await metricsStore();
    const [count, bytes] = await Promise.all([storeGet(rid, COUNT_KEY), storeGet(rid, BYTES_KEY)]);
    return { count: asCount(count), bytes: asCount(bytes) };
  } catch {
    return { count: 0, bytes: 0 };
  }
}

/** The markup preferences of the editors live in the settings key `markupPrefs`. */
export const markupPrefsStorage = {
  load: (): Record<string, unknown> => useSettings.getState().markupPrefs,
  save: (prefs: Record<string, unknown>): void => void useSettings.getState().update('markupPrefs', prefs),
};
