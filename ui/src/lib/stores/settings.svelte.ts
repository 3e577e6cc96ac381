import { ownedStore } from './store.svelte';
import { getSettings, sendSettings } from '../commands';
import { errorText } from '../bridge';
import { DEFAULT_BACKEND_URL } from '../constants';
import type { Settings } from '../types';

/** What the page falls back to when the native settings cannot be read. */
export const defaultSettings: Readonly<Settings> = Object.freeze({
  auto_start: false,
  sound_enabled: true,
  notification_position: 'bottom_right',
  backend_url: DEFAULT_BACKEND_URL,
  theme: 'dark',
  auto_open_action_url: true,
  allow_backend_sync: true,
  auto_open_trigger: 'after_accept',
  auto_open_delay_seconds: 0,
  ringtone_enabled: true,
  notification_scale: 1,
});

const settings = ownedStore<Settings>({ ...defaultSettings });
export const appSettings = settings.store;

export async function loadSettings(): Promise<void> {
  try {
    settings.set(await getSettings());
  } catch (error) {
    console.error('Failed to load settings:', errorText(error));
    settings.set({ ...defaultSettings });
  }
}

// Saves are serialised: the native side answers overlapping saves in no fixed order, so a
// change made while a save is in flight waits and is merged into the next save. Each save
// carries the whole record as last accepted plus every change waiting for it; quick changes
// of one key (a slider drag) collapse into one save of the last value.
interface Waiter {
  resolve: () => void;
  reject: (error: unknown) => void;
}
let pending: { changes: Settings; waiters: Waiter[] } | null = null;
let sending = false;

async function drain(): Promise<void> {
  sending = true;
  while (pending) {
    const batch = pending;
    pending = null;
    const next: Settings = { ...settings.store.value, ...batch.changes };
    try {
      await sendSettings(next);
      settings.set(next);
      for (const w of batch.waiters) w.resolve();
    } catch (error) {
      console.error('Failed to update settings:', errorText(error));
      for (const w of batch.waiters) w.reject(error);
    }
  }
  sending = false;
}

/** Merges the changes over the current settings, sends the whole record and stores it once accepted. */
export function updateSettings(changes: Partial<Settings>): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    if (!pending) pending = { changes: {}, waiters: [] };
    Object.assign(pending.changes, changes);
    pending.waiters.push({ resolve, reject });
    if (!sending) void drain();
  });
}

export function updateSetting<K extends keyof Settings>(key: K, value: Settings[K]): Promise<void> {
  return updateSettings({ [key]: value } as Partial<Settings>);
}
