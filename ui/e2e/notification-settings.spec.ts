import { test, expect, toast, signedIn, screenshot, SETTINGS, type Bridge } from './fixture';
import type { Page } from '@playwright/test';

async function openPage(page: Page, bridge: Bridge, overrides: Parameters<typeof signedIn>[0] = {}, platform?: string) {
  const config = signedIn(overrides);
  if (platform) config.platform = platform;
  await bridge.open(config);
  await bridge.ready();
  await page.getByRole('button', { name: 'Notifications', exact: true }).click();
  await expect(page.getByRole('heading', { name: 'Notification Settings' })).toBeVisible();
  await bridge.waitFor('get_audio_devices');
}

async function choose(page: Page, selectId: string, option: string) {
  await page.locator(`#${selectId}`).click();
  await page.getByRole('option', { name: option, exact: true }).click();
}

// `failedSwitch`: the switch's state after a failed save (the stored value, or the page's own choice).
const controls: { name: string; act: (p: Page) => Promise<void>; change: Record<string, unknown>; ok?: string; fail?: string; failedSwitch?: [string, string] }[] = [
  { name: 'Enable sounds off', act: (p) => p.locator('#sound-enabled').click(), change: { sound_enabled: false }, ok: 'Sounds disabled', fail: 'Failed to update sound settings', failedSwitch: ['sound-enabled', 'checked'] },
  { name: 'Ringtone', act: (p) => choose(p, 'ringtone-select', 'Chime'), change: { ringtone_path: '/sounds/chime.mp3' }, ok: 'Ringtone updated', fail: 'Failed to update ringtone' },
  { name: 'Audio output device', act: (p) => choose(p, 'audio-device-select', 'USB Headset'), change: { audio_device: 'device_1' }, ok: 'Audio device updated', fail: 'Failed to update audio device' },
  {
    name: 'Volume (keyboard)',
    act: async (p) => {
      await p.getByRole('slider', { name: 'Volume' }).focus();
      await p.keyboard.press('ArrowRight');
    },
    change: { ringtone_volume: 0.55 },
    fail: 'Failed to update volume: Failed to save settings: read-only',
  },
  { name: 'Native notifications on', act: (p) => p.locator('#native-notifications').click(), change: { use_native_notifications: true }, ok: 'System notifications enabled', fail: 'Failed to update setting', failedSwitch: ['native-notifications', 'checked'] },
  { name: 'Screen position', act: (p) => choose(p, 'position-select', 'Top Left'), change: { notification_position: 'top_left' }, ok: 'Notification position updated', fail: 'Failed to update position' },
  {
    name: 'Notification size (keyboard)',
    act: async (p) => {
      await p.getByRole('slider', { name: 'Notification size' }).focus();
      await p.keyboard.press('ArrowLeft');
    },
    change: { notification_scale: 0.9 },
    fail: 'Failed to update notification size',
  },
];

test.describe('notification settings: every control saves the whole record at once', () => {
  for (const c of controls) {
    test(`${c.name}: success`, async ({ page, bridge }) => {
      await openPage(page, bridge);
      await c.act(page);
      await bridge.waitFor('update_settings');
      expect(await bridge.callsOf('update_settings')).toEqual([{ newSettings: { ...SETTINGS, ...c.change } }]);
      if (c.ok) await expect(toast(page, c.ok)).toBeVisible();
      else await expect(page.locator('[data-sonner-toast]')).toHaveCount(0);
    });
    test(`${c.name}: failure`, async ({ page, bridge }) => {
      await openPage(page, bridge, { update_settings: { error: 'Failed to save settings: read-only' } });
      await c.act(page);
      await bridge.waitFor('update_settings');
      if (c.fail) await expect(toast(page, c.fail)).toBeVisible();
      else await expect(page.locator('[data-sonner-toast]')).toHaveCount(0);
      if (c.failedSwitch) await expect(page.locator(`#${c.failedSwitch[0]}`)).toHaveAttribute('data-state', c.failedSwitch[1]);
    });
  }

  test('the initial state comes from the stored settings and both lists', async ({ page, bridge }) => {
    await openPage(page, bridge, { get_settings: { value: { ...SETTINGS, ringtone_volume: 0.37, notification_scale: 0, notification_position: 'middle', audio_device: 'device_9' } } });
    await expect(page.locator('#ringtone-select')).toHaveText('Classic');
    await expect(page.locator('#audio-device-select')).toHaveText('System Default');
    await expect(page.locator('#position-select')).toHaveText('Bottom Right');
    await expect(page.getByTestId('volume-text')).toHaveText('37%');
    await expect(page.getByTestId('scale-text')).toHaveText('100%');
    await expect(page.locator('#sound-enabled')).toHaveAttribute('data-state', 'checked');
    await page.locator('#audio-device-select').click();
    await expect(page.getByRole('option')).toHaveText(['System Default', 'Speakers', 'USB Headset']);
    // Opening the page saves nothing, not even the off-grid volume snapped by the slider.
    expect(await bridge.callsOf('update_settings')).toEqual([]);
  });

  test('failing lists show their toasts; an unknown ringtone reads "Select a ringtone"', async ({ page, bridge }) => {
    await openPage(page, bridge, {
      get_default_ringtones: { error: 'x' },
      get_audio_devices: { error: 'y' },
    });
    await expect(toast(page, 'Failed to load available ringtones')).toBeVisible();
    await expect(toast(page, 'Failed to load audio devices')).toBeVisible();
    await expect(page.locator('#ringtone-select')).toHaveText('Select a ringtone');
  });

  test('no ringtone stored: the select names the built-in ring that plays', async ({ page, bridge }) => {
    await openPage(page, bridge, { get_settings: { value: { ...SETTINGS, ringtone_path: null } } });
    await expect(page.locator('#ringtone-select')).toHaveText('Default ring');
  });

  test('sounds off hides the sound controls and the Test button', async ({ page, bridge }) => {
    await openPage(page, bridge, { get_settings: { value: { ...SETTINGS, sound_enabled: false } } });
    await expect(page.locator('#sound-enabled')).toHaveAttribute('data-state', 'unchecked');
    for (const id of ['ringtone-select', 'audio-device-select', 'volume-slider']) await expect(page.locator(`#${id}`)).toHaveCount(0);
    await expect(page.getByRole('button', { name: 'Test' })).toHaveCount(0);
  });

  test('on macOS the native switch is left out', async ({ page, bridge }) => {
    await openPage(page, bridge, {}, 'macos');
    await expect(page.locator('#position-select')).toBeVisible();
    await expect(page.locator('#native-notifications')).toHaveCount(0);
  });

  test('a slider drag while a save is in flight ends with its last value stored, other keys intact', async ({ page, bridge }) => {
    await openPage(page, bridge, { update_settings: [{ hold: true }, { value: null }] });
    await choose(page, 'position-select', 'Top Right');
    await bridge.waitFor('update_settings');
    const slider = page.getByRole('slider', { name: 'Volume' });
    await slider.focus();
    for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowRight');
    await bridge.release('update_settings', { value: null });
    await bridge.waitFor('update_settings', 2);
    await expect(page.getByTestId('volume-text')).toHaveText('70%');
    const sent = (await bridge.callsOf('update_settings')).map((a) => a?.newSettings);
    expect(sent).toEqual([
      { ...SETTINGS, notification_position: 'top_right' },
      { ...SETTINGS, notification_position: 'top_right', ringtone_volume: 0.7 },
    ]);
  });
});

test.describe('test and preview', () => {
  test('Test sends the stored values; Stop stops', async ({ page, bridge }) => {
    await openPage(page, bridge, { get_settings: { value: { ...SETTINGS, audio_device: 'device_1', ringtone_path: '/gone.mp3' } } });
    await expect(page.locator('#ringtone-select')).toHaveText('Select a ringtone');
    await page.getByRole('button', { name: 'Test' }).click();
    await expect(toast(page, 'Playing ringtone (click Stop to end)')).toBeVisible();
    expect(await bridge.callsOf('test_ringtone')).toEqual([{ ringtonePath: '/gone.mp3', volume: 0.5, deviceId: 'device_1' }]);
    await bridge.answer('stop_test_ringtone', { error: 'x' });
    await page.getByRole('button', { name: 'Stop' }).click();
    await expect(toast(page, 'Failed to stop ringtone')).toBeVisible();
    await bridge.answer('stop_test_ringtone', { value: null });
    await page.getByRole('button', { name: 'Stop' }).click();
    await expect(toast(page, 'Ringtone test stopped')).toBeVisible();
    await expect(page.getByRole('button', { name: 'Test' })).toBeVisible();
  });

  test('a one-shot test turns Stop back into Test when its sound has ended', async ({ page, bridge }) => {
    await openPage(page, bridge, { test_ringtone: { value: 0.3 } });
    await page.getByRole('button', { name: 'Test' }).click();
    await expect(page.getByRole('button', { name: 'Stop' })).toBeVisible();
    await expect(page.getByRole('button', { name: 'Test' })).toBeVisible();
    expect(await bridge.callsOf('stop_test_ringtone')).toEqual([]);
  });

  const NO_DEVICE =
    'No audio output device available. Check that a speaker or headset is connected and that the sound server (PipeWire or PulseAudio) is running.';
  const failures: [string, string][] = [
    ['Failed to play: audio device is no longer available', NO_DEVICE],
    ['headset unplugged', NO_DEVICE],
    ['Failed to open file: <missing>', 'Failed to play ringtone: Failed to open file: <missing>'],
  ];
  for (const [error, shown] of failures) {
    test(`a failed test (${error}) says so and allows another`, async ({ page, bridge }) => {
      await openPage(page, bridge, { test_ringtone: { error } });
      await page.getByRole('button', { name: 'Test' }).click();
      await expect(toast(page, shown)).toBeVisible();
      await expect(page.getByRole('button', { name: 'Test' })).toBeVisible();
    });
  }

  test('Preview reads "Creating..." while it runs, then reports', async ({ page, bridge }) => {
    await openPage(page, bridge, { create_test_notification: [{ hold: true }, { error: 'Failed to create window: no display' }] });
    await page.getByRole('button', { name: 'Preview' }).click();
    await expect(page.getByRole('button', { name: 'Creating...' })).toBeDisabled();
    await bridge.release('create_test_notification', { value: null });
    await expect(toast(page, 'Test notification created!')).toBeVisible();
    await page.getByRole('button', { name: 'Preview' }).click();
    await expect(toast(page, 'Failed to create test notification: Failed to create window: no display')).toBeVisible();
  });
});

test('keyboard: tab reaches the controls; Space toggles, Enter and arrows choose', async ({ page, bridge }) => {
  await openPage(page, bridge);
  await page.getByRole('button', { name: 'Test' }).focus();
  await page.keyboard.press('Tab');
  await expect(page.locator('#sound-enabled')).toBeFocused();
  await page.keyboard.press('Tab');
  await expect(page.locator('#ringtone-select')).toBeFocused();
  await page.keyboard.press('Enter');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await bridge.waitFor('update_settings');
  expect((await bridge.callsOf('update_settings'))[0]?.newSettings).toMatchObject({ ringtone_path: '/sounds/chime.mp3' });
  await page.keyboard.press('Tab');
  await expect(page.locator('#audio-device-select')).toBeFocused();
  await page.keyboard.press('Tab');
  await expect(page.getByRole('slider', { name: 'Volume' })).toBeFocused();
  await page.keyboard.press('End');
  await bridge.waitFor('update_settings', 2);
  await expect(page.getByTestId('volume-text')).toHaveText('100%');
  await page.locator('#sound-enabled').focus();
  await page.keyboard.press('Space');
  await bridge.waitFor('update_settings', 3);
  expect((await bridge.callsOf('update_settings'))[2]?.newSettings).toMatchObject({ sound_enabled: false, ringtone_volume: 1 });
});

for (const theme of ['light', 'dark']) {
  test(`screenshot: notification settings, ${theme}`, async ({ page, bridge }) => {
    await page.setViewportSize({ width: 975, height: 1000 });
    await openPage(page, bridge, { get_settings: { value: { ...SETTINGS, theme, use_native_notifications: true } } });
    await expect(page.locator('#ringtone-select')).toHaveText('Classic');
    await screenshot(page, `notification-settings-${theme}`);
    await page.locator('#position-select').click();
    await expect(page.getByRole('option', { name: 'Top Left' })).toBeVisible();
    await screenshot(page, `notification-settings-select-${theme}`);
  });
}
