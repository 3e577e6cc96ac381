import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, deferred, type FakeBridge } from '../test-bridge';

let fake: FakeBridge;

async function fresh() {
  vi.resetModules();
  fake = installFakeBridge();
  const settings = await import('./settings.svelte');
  const auth = await import('./auth.svelte');
  const page = await import('./page.svelte');
  const connection = await import('./connection.svelte');
  return { settings, auth, page, connection };
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('stores are read-only', () => {
  it.each(['appSettings', 'authToken', 'deviceInfo', 'currentPage', 'connectionStatus'])('%s.value cannot be assigned', async (name) => {
    const m = await fresh();
    const all: Record<string, { value: unknown }> = { ...m.settings, ...m.auth, ...m.page, ...m.connection } as never;
    const store = all[name];
    const before = store.value;
    expect(() => {
      (store as { value: unknown }).value = 'changed';
    }).toThrow(TypeError);
    expect(store.value).toBe(before);
  });
});

describe('settings', () => {
  it('a failed load leaves exactly the eleven defaults, and the next change sends them plus the change', async () => {
    const { settings } = await fresh();
    fake.answer('get_settings', { error: 'Failed to read settings: broken' });
    await settings.loadSettings();
    expect(settings.appSettings.value).toEqual(settings.defaultSettings);
    expect(Object.keys(settings.appSettings.value)).toHaveLength(11);

    await settings.updateSetting('theme', 'light');
    expect(fake.calls.at(-1)).toEqual({
      cmd: 'update_settings',
      args: { newSettings: { ...settings.defaultSettings, theme: 'light' } },
    });
  });

  it('merges over the current record, and the store changes only once the save is accepted', async () => {
    const { settings } = await fresh();
    const stored = { theme: 'dark', ringtone_volume: 0.5, audio_device: 'device_2' };
    fake.answer('get_settings', { value: stored });
    await settings.loadSettings();

    const hold = deferred();
    fake.answer('update_settings', () => hold.promise);
    const saving = settings.updateSettings({ ringtone_volume: 0.8 });
    await vi.waitFor(() => expect(fake.commands()).toContain('update_settings'));
    expect(settings.appSettings.value).toEqual(stored);
    hold.resolve(null);
    await saving;
    expect(settings.appSettings.value).toEqual({ ...stored, ringtone_volume: 0.8 });
  });

  it('a refused save rejects with the command text and keeps the store', async () => {
    const { settings } = await fresh();
    fake.answer('get_settings', { value: { theme: 'dark' } });
    await settings.loadSettings();
    fake.answer('update_settings', { error: 'Failed to save settings: disk full' });
    await expect(settings.updateSetting('theme', 'light')).rejects.toBe('Failed to save settings: disk full');
    expect(settings.appSettings.value).toEqual({ theme: 'dark' });
  });

  it('changes made while a save is in flight go out together in the next save, carrying the first change', async () => {
    const { settings } = await fresh();
    fake.answer('get_settings', { value: { theme: 'dark', ringtone_volume: 0.5, notification_scale: 1 } });
    await settings.loadSettings();
    const first = deferred();
    fake.answer('update_settings', () => first.promise, { value: null });

    const a = settings.updateSetting('theme', 'light');
    const b = settings.updateSetting('ringtone_volume', 0.6);
    const c = settings.updateSetting('ringtone_volume', 0.7);
    const d = settings.updateSetting('notification_scale', 1.2);
    await vi.waitFor(() => expect(fake.commands()).toEqual(['get_settings', 'update_settings']));
    first.resolve(null);
    await Promise.all([a, b, c, d]);

    const sent = fake.calls.filter((x) => x.cmd === 'update_settings').map((x) => x.args?.newSettings);
    expect(sent).toEqual([
      { theme: 'light', ringtone_volume: 0.5, notification_scale: 1 },
      { theme: 'light', ringtone_volume: 0.7, notification_scale: 1.2 },
    ]);
    expect(settings.appSettings.value).toEqual(sent[1]);
  });

  it('a failed save does not leak into the save queued behind it', async () => {
    const { settings } = await fresh();
    fake.answer('get_settings', { value: { theme: 'dark', auto_start: false } });
    await settings.loadSettings();
    const first = deferred();
    fake.answer('update_settings', () => first.promise, { value: null });
    const a = settings.updateSetting('theme', 'light');
    const b = settings.updateSetting('auto_start', true);
    await vi.waitFor(() => expect(fake.commands()).toContain('update_settings'));
    first.reject('Failed to save settings: denied');
    await expect(a).rejects.toBe('Failed to save settings: denied');
    await b;
    expect(fake.calls.at(-1)?.args).toEqual({ newSettings: { theme: 'dark', auto_start: true } });
    expect(settings.appSettings.value).toEqual({ theme: 'dark', auto_start: true });
  });
});

describe('auth', () => {
  const token = { token: 't', websocket_url: 'wss://x', user_id: 1, user_name: 'Ann', user_email: 'a@x', expires_at: '2030-01-01T00:00:00Z' };

  // What the page knows after the start read: a store that cannot answer is never "signed out".
  it.each([
    { name: 'both answer', device: { value: { device_id: 'd1', device_name: 'host' } }, stored: { value: token }, signedIn: token, known: true },
    { name: 'nothing stored', device: { value: { device_id: 'd1', device_name: 'host' } }, stored: { value: null }, signedIn: null, known: true },
    { name: 'the device fails, the sign-in still reads', device: { error: 'Failed to get device id: x' }, stored: { value: token }, signedIn: token, known: true },
    { name: 'a locked store leaves the sign-in unknown', device: { value: { device_id: 'd1', device_name: 'host' } }, stored: { error: 'Keyring locked: unlock it to connect' }, signedIn: null, known: false },
  ])('$name', async ({ device, stored, signedIn, known }) => {
    const { auth } = await fresh();
    fake.answer('get_device_info', device);
    fake.answer('get_stored_token', stored);
    await auth.initAuth();
    expect(fake.commands()).toEqual(['get_device_info', 'get_stored_token']);
    expect(auth.authToken.value).toEqual(signedIn);
    expect(auth.signInKnown.value).toBe(known);
  });

  it('the two reads go out together: the token is not held back by the device', async () => {
    const { auth } = await fresh();
    const device = deferred<unknown>();
    fake.answer('get_device_info', () => device.promise);
    fake.answer('get_stored_token', { value: token });
    const done = auth.initAuth();
    expect(fake.commands()).toEqual(['get_device_info', 'get_stored_token']);
    device.resolve({ device_id: 'd1', device_name: 'host' });
    await done;
    expect(auth.authToken.value).toEqual(token);
  });

  // Later reads (a link, a reconnect, an unlock): the page keeps its sign-in through a store
  // that cannot answer, and only an answer makes the sign-in known again.
  it('a re-read the store cannot answer keeps the sign-in but makes it unknown, until it answers', async () => {
    const { auth } = await fresh();
    fake.answer('get_stored_token', { value: token }, { error: 'Keyring locked: unlock it to connect' }, { value: null });
    await auth.initAuth();
    expect([auth.authToken.value, auth.signInKnown.value]).toEqual([token, true]);
    expect(await auth.readSignIn()).toBe('unreadable');
    expect([auth.authToken.value, auth.signInKnown.value]).toEqual([token, false]);
    expect(await auth.readSignIn()).toBe('read');
    expect([auth.authToken.value, auth.signInKnown.value]).toEqual([null, true]);
  });

  it('set and clear change only the page store, and make the sign-in known', async () => {
    const { auth } = await fresh();
    expect(auth.signInKnown.value).toBe(false);
    auth.setAuthToken(token);
    expect(auth.authToken.value).toEqual(token);
    auth.clearAuthToken();
    expect(auth.authToken.value).toBeNull();
    expect(auth.signInKnown.value).toBe(true);
    expect(fake.calls).toEqual([]);
  });
});

describe('start state', () => {
  const token = { token: 't', websocket_url: 'wss://x', user_id: 1, user_name: 'Ann', user_email: 'a@x', expires_at: '2030-01-01T00:00:00Z' };

  // The badge of the first frame: a live connection shows at once, a dead one is the monitor's.
  it.each([
    ['connected', 'connected'],
    ['reconnecting', 'connecting'],
    ['disconnected', 'disconnected'],
    ['expired', 'disconnected'],
  ])('native status %s starts the page as %s', async (answer, shown) => {
    const m = await fresh();
    fake.answer('get_stored_token', { value: token });
    fake.answer('get_connection_status', { value: answer });
    const start = await import('./start');
    await start.loadStartState();
    expect(fake.commands().filter((c) => c !== 'update_tray_icon')).toEqual(['get_device_info', 'get_stored_token', 'get_settings', 'get_connection_status']);
    expect(m.connection.connectionStatus.value).toBe(shown);
  });

  it('is read once per page, however often it is asked for', async () => {
    await fresh();
    const start = await import('./start');
    await Promise.all([start.loadStartState(), start.loadStartState()]);
    await start.loadStartState();
    expect(fake.commands().filter((c) => c === 'get_stored_token')).toHaveLength(1);
  });
});

describe('tray icon', () => {
  it.each([
    ['connected', 'tray-connected'],
    ['connecting', 'tray-connecting'],
    ['reconnecting', 'tray-connecting'],
    ['expired', 'tray-expired'],
    ['disconnected', 'tray-disconnected'],
    ['bogus', 'tray-disconnected'],
  ])('%s sends %s', async (status, icon) => {
    await fresh();
    const { updateTrayIcon } = await import('../commands');
    await updateTrayIcon(status);
    expect(fake.calls).toEqual([{ cmd: 'update_tray_icon', args: { iconName: icon } }]);
  });

  it('sends nothing and does not fail outside the shell, nor when the command fails', async () => {
    vi.resetModules();
    delete window.__NORVANE__;
    const outside = await import('../commands');
    await expect(outside.updateTrayIcon('connected')).resolves.toBeUndefined();

    await fresh();
    fake.answer('update_tray_icon', { error: 'no tray' });
    const { updateTrayIcon } = await import('../commands');
    await expect(updateTrayIcon('connected')).resolves.toBeUndefined();
  });
});
