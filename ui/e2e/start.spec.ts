import { test, expect, toast, signedIn, signedOut, TOKEN, SETTINGS, DEVICE } from './fixture';

const LISTENERS = [
  'listen:version-update-available',
  'listen:deep-link-activation',
  'listen:subscription-rejected',
  'listen:force-disconnect',
  'listen:force-logout',
  'listen:connection-retry-error',
  'listen:websocket-connected',
  'listen:websocket-disconnected',
  'listen:server-disconnect',
];
const notTray = (c: { cmd: string }) => c.cmd !== 'update_tray_icon';

test.describe('start sequence', () => {
  // The first four are read before the first frame; the status once more there, for the badge.
  test('with a stored token: device check, listeners, then two status queries', async ({ page, bridge }) => {
    await bridge.open(signedIn());
    await bridge.waitFor('get_connection_status', 3);
    expect(await bridge.commands(notTray)).toEqual([
      'get_device_info',
      'get_stored_token',
      'get_settings',
      'get_connection_status',
      'get_backend_url',
      'check_device_status',
      ...LISTENERS,
      'get_connection_status',
      'get_connection_status',
    ]);
    await expect(page.getByTestId('status-badge')).toHaveText('Connected');
    expect(await bridge.trayIcons()).toContain('tray-connected');
  });

  test('without a token: no device check, one status query, the activation view', async ({ page, bridge }) => {
    await bridge.open(signedOut());
    await bridge.waitFor('reconnect_websocket');
    expect(await bridge.commands(notTray)).toEqual([
      'get_device_info',
      'get_stored_token',
      'get_settings',
      'get_connection_status',
      ...LISTENERS,
      'get_connection_status',
      'reconnect_websocket',
    ]);
    await expect(page.getByRole('heading', { name: 'Activate your device' })).toBeVisible();
    await expect.poll(() => bridge.trayIcons()).toEqual(['tray-connecting', 'tray-disconnected']);
  });

  for (const error of ['Failed to check device: Device not found', 'Failed: Not authorized', 'not found and refused']) {
    test(`a deleted device (${error}) is logged out and stops the start`, async ({ page, bridge }) => {
      await bridge.open(signedIn({ check_device_status: { error } }));
      await expect(toast(page, 'Your device has been deleted. Please reactivate.')).toBeVisible();
      await expect(page.getByRole('heading', { name: 'Activate your device' })).toBeVisible();
      expect(await bridge.commands(notTray)).toEqual(['get_device_info', 'get_stored_token', 'get_settings', 'get_connection_status', 'get_backend_url', 'check_device_status', 'logout']);
    });
  }

  test('an unreachable backend: warning, disconnected, and only a delayed monitor', async ({ page, bridge }) => {
    await page.clock.install();
    await bridge.open(signedIn({ check_device_status: { error: 'Failed to send request: connection refused' }, get_connection_status: { value: 'disconnected' } }));
    await expect(toast(page, 'Cannot connect to backend server. The app will retry automatically.')).toBeVisible();
    await expect.poll(() => bridge.trayIcons()).toEqual(['tray-disconnected']);
    // Only the start read asks for the status until the monitor's first check.
    expect((await bridge.commands(notTray)).filter((c) => c === 'get_connection_status')).toHaveLength(1);
    await page.clock.runFor(30_000);
    await bridge.waitFor('get_connection_status', 2);
    expect((await bridge.commands()).filter((c) => c.startsWith('listen:'))).toEqual([]);
  });

  test('an inactive device shows the info toast and goes on', async ({ page, bridge }) => {
    await bridge.open(signedIn({ check_device_status: { value: { active: false } } }));
    await expect(toast(page, 'Device is inactive. The app will automatically reconnect.')).toBeVisible();
    await bridge.ready();
  });
});

test.describe('app events', () => {
  const cases: { event: string; payload: unknown; status: string; icon: string; toast?: string; signedOut?: boolean }[] = [
    { event: 'websocket-connected', payload: {}, status: 'Connected', icon: 'tray-connected' },
    { event: 'websocket-disconnected', payload: {}, status: 'Disconnected', icon: 'tray-disconnected' },
    { event: 'subscription-rejected', payload: { message: 'Rejected by <b>server</b>' }, status: 'Disconnected', icon: 'tray-disconnected', toast: 'Rejected by <b>server</b>' },
    { event: 'subscription-rejected', payload: { message: '' }, status: 'Disconnected', icon: 'tray-disconnected', toast: 'Device connection rejected. Will retry automatically.' },
    { event: 'force-disconnect', payload: { message: 'Maintenance' }, status: 'Disconnected', icon: 'tray-disconnected', toast: 'Maintenance' },
    { event: 'force-disconnect', payload: {}, status: 'Disconnected', icon: 'tray-disconnected', toast: 'Disconnected by server' },
    { event: 'force-logout', payload: { message: null }, status: '', icon: 'tray-disconnected', toast: 'Device removed. Please reactivate.', signedOut: true },
    { event: 'server-disconnect', payload: { reason: 'x' }, status: 'Connected', icon: '', toast: 'Server disconnected the connection' },
  ];
  for (const c of cases) {
    test(`${c.event} ${JSON.stringify(c.payload)}`, async ({ page, bridge }) => {
      await bridge.open(signedIn());
      await bridge.ready();
      await expect(page.getByTestId('status-badge')).toHaveText('Connected');
      const before = (await bridge.trayIcons()).length;
      await bridge.emit(c.event, c.payload);
      if (c.toast) await expect(toast(page, c.toast)).toBeVisible();
      if (c.signedOut) await expect(page.getByRole('heading', { name: 'Activate your device' })).toBeVisible();
      else await expect(page.getByTestId('status-badge')).toHaveText(c.status);
      const after = (await bridge.trayIcons()).slice(before);
      expect(after).toEqual(c.icon ? [c.icon] : []);
    });
  }

  test('the expiry toast shows on each entry into expired, and Reactivate opens the Connection page', async ({ page, bridge }) => {
    await page.clock.install();
    await bridge.open(signedIn({ get_connection_status: { value: 'expired' } }));
    const expiry = toast(page, 'Your session has expired. Please reactivate your device.');
    await expect(expiry).toHaveCount(1);
    await page.getByRole('button', { name: 'Notifications', exact: true }).click();
    await expiry.getByRole('button', { name: 'Reactivate' }).click();
    await expect(expiry).toHaveCount(0);
    await expect(page.getByRole('heading', { name: 'Connection Status' })).toBeVisible();
    await expect(page.getByText('Session Expired', { exact: true }).first()).toBeVisible();

    // Further "expired" answers show nothing new.
    await page.clock.runFor(30_000);
    await bridge.waitFor('get_connection_status', 3);
    await expect(expiry).toHaveCount(0);

    await bridge.emit('websocket-connected', {});
    await expect(page.getByTestId('status-badge')).toHaveText('Connected');
    await page.clock.runFor(30_000);
    await expect(expiry).toHaveCount(1);
  });

  test('the update toast stays; Download opens the address, Dismiss dismisses the version', async ({ page, bridge }) => {
    await page.clock.install();
    await bridge.open(signedIn());
    await bridge.ready();
    const info = { available: true, latest_version: '1.6.0', current_version: '1.5.0', download_url: 'https://dl.example/1.6.0' };
    await bridge.emit('version-update-available', info);
    const update = toast(page, 'Update available: v1.6.0');
    await expect(update).toBeVisible();
    await page.clock.runFor(60_000);
    await expect(update).toBeVisible();
    await update.getByRole('button', { name: 'Download' }).click();
    await expect(update).toHaveCount(0);
    expect(await bridge.callsOf('open_url')).toEqual([{ url: 'https://dl.example/1.6.0' }]);

    await bridge.emit('version-update-available', info);
    await update.getByRole('button', { name: 'Dismiss' }).click();
    await expect(update).toHaveCount(0);
    await bridge.waitFor('dismiss_update');
    expect(await bridge.callsOf('dismiss_update')).toEqual([{ version: '1.6.0' }]);
  });
});

test.describe('deep-link activation', () => {
  test('a code alone is prefilled with a toast', async ({ page, bridge }) => {
    await bridge.open(signedOut());
    await bridge.ready();
    await bridge.emit('deep-link-activation', { code: 'abcd1234' });
    await expect(toast(page, 'Activation code received: abcd1234')).toBeVisible();
    await expect(page.locator('#activation-code')).toHaveValue('ABCD1234');
    expect(await bridge.callsOf('activate_device')).toEqual([]);
  });

  test('a code for the configured server activates at once and opens Settings', async ({ page, bridge }) => {
    await bridge.open(signedOut({ activate_device: { value: 'Device activated successfully for Ada Lovelace' } }));
    await bridge.ready();
    // The link reads the store first (still signed out), the activation then reads its sign-in.
    await bridge.answer('get_stored_token', [{ value: null }, { value: TOKEN }]);
    await bridge.emit('deep-link-activation', { code: 'abcd1234', server: SETTINGS.backend_url });
    await expect(toast(page, 'Device activated successfully for Ada Lovelace')).toBeVisible();
    await expect(page.getByRole('heading', { name: 'Settings', exact: true })).toBeVisible();
    expect(await bridge.callsOf('activate_device')).toEqual([{ code: 'abcd1234', backend_url: SETTINGS.backend_url }]);
  });

  test('a code for another server is only prefilled, with that server, until the user activates', async ({ page, bridge }) => {
    await bridge.open(signedOut({ activate_device: { value: 'Device activated successfully for Ada Lovelace' } }));
    await bridge.ready();
    await bridge.emit('deep-link-activation', { code: 'WXYZ9876', server: 'https://evil.example' });
    await expect(page.locator('#activation-code')).toHaveValue('WXYZ9876');
    await expect(page.locator('#backend-url')).toHaveValue('https://evil.example');
    expect(await bridge.callsOf('activate_device')).toEqual([]);
    await page.getByRole('button', { name: 'Activate Device' }).click();
    await bridge.waitFor('activate_device');
    expect(await bridge.callsOf('activate_device')).toEqual([{ code: 'WXYZ9876', backend_url: 'https://evil.example' }]);
  });

  test('while signed in, a code for the configured server only fills in the form', async ({ page, bridge }) => {
    await bridge.open(signedIn());
    await bridge.ready();
    await bridge.emit('deep-link-activation', { code: 'abcd1234', server: SETTINGS.backend_url });
    await expect(toast(page, 'Activation code received: abcd1234. This device is already signed in: log out to activate with it.')).toBeVisible();
    expect(await bridge.callsOf('activate_device')).toEqual([]);
    await expect(page.getByTestId('status-badge')).toHaveText('Connected');
    // After a logout the form holds the code, for the configured server, and waits for the user.
    await bridge.emit('force-logout', { message: 'Device removed' });
    await expect(page.locator('#activation-code')).toHaveValue('ABCD1234');
    await page.getByRole('button', { name: 'Advanced' }).click();
    await expect(page.locator('#backend-url')).toHaveValue(SETTINGS.backend_url);
    expect(await bridge.callsOf('activate_device')).toEqual([]);
  });

  test('a sign-in that cannot be read is never taken for signed out', async ({ page, bridge }) => {
    const locked = { error: 'Failed to get token: Key not found in storage (keyring locked: The default keyring is locked)' };
    // Locked from the start: a link naming the configured server only fills in the form.
    await bridge.open(signedOut({ get_stored_token: locked, activate_device: { value: 'Device activated successfully for Ada Lovelace' } }));
    await bridge.ready();
    await expect(page.getByTestId('sign-in-unknown')).toBeVisible();
    await bridge.emit('deep-link-activation', { code: 'abcd1234', server: SETTINGS.backend_url });
    await expect(toast(page, 'Activation code received: abcd1234. The keyring is locked: unlock it, then activate.')).toBeVisible();
    await expect(page.locator('#activation-code')).toHaveValue('ABCD1234');
    expect(await bridge.callsOf('activate_device')).toEqual([]);
  });

  test('a keyring locked while signed in keeps the page signed in', async ({ page, bridge }) => {
    await bridge.open(signedIn());
    await bridge.ready();
    await bridge.answer('get_stored_token', { error: 'Failed to get token: keyring locked' });
    await bridge.emit('websocket-disconnected', { message: 'closed' });
    await bridge.emit('deep-link-activation', { code: 'abcd1234', server: SETTINGS.backend_url });
    await expect(toast(page, 'Activation code received: abcd1234. This device is already signed in: log out to activate with it.')).toBeVisible();
    await expect(page.getByText('Account Information')).toBeVisible();
    expect(await bridge.callsOf('activate_device')).toEqual([]);
  });

  test("a link's server does not outlive the activation it was for", async ({ page, bridge }) => {
    await bridge.open(signedOut({ activate_device: { value: 'Device activated successfully for Ada Lovelace' } }));
    await bridge.ready();
    await bridge.emit('deep-link-activation', { code: 'WXYZ9876', server: 'https://other.example' });
    await expect(page.locator('#backend-url')).toHaveValue('https://other.example');
    await bridge.answer('get_stored_token', { value: TOKEN });
    await page.getByRole('button', { name: 'Activate Device' }).click();
    await expect(page.getByRole('heading', { name: 'Settings', exact: true })).toBeVisible();
    await bridge.emit('force-logout', { message: 'Device removed' });
    await page.getByRole('button', { name: 'Advanced' }).click();
    await expect(page.locator('#backend-url')).toHaveValue(SETTINGS.backend_url);
  });

  test("editing the address drops the link's server", async ({ page, bridge }) => {
    await page.emulateMedia({ colorScheme: 'light' });
    await bridge.open(signedOut({ get_settings: { value: { ...SETTINGS, theme: 'system' } } }));
    await bridge.ready();
    await bridge.emit('deep-link-activation', { code: 'WXYZ9876', server: 'https://other.example' });
    await expect(page.locator('#backend-url')).toHaveValue('https://other.example');
    await page.locator('#backend-url').fill('https://mine.example');
    // A theme switch rebuilds the view: the link's server must not come back.
    await page.emulateMedia({ colorScheme: 'dark' });
    await expect(page.locator('html')).toHaveClass(/dark/);
    await page.getByRole('button', { name: 'Advanced' }).click();
    await expect(page.locator('#backend-url')).toHaveValue(SETTINGS.backend_url);
    expect(await bridge.callsOf('activate_device')).toEqual([]);
  });

  test('a failed auto-activation leaves the code prefilled', async ({ page, bridge }) => {
    await bridge.open(signedOut({ activate_device: { error: 'Activation failed: invalid code' } }));
    await bridge.ready();
    await bridge.emit('deep-link-activation', { code: 'abcd1234', server: SETTINGS.backend_url });
    await expect(toast(page, 'Activation failed: invalid code')).toBeVisible();
    await expect(page.locator('#activation-code')).toHaveValue('ABCD1234');
  });
});

test('a keyring that cannot give up the sign-in says what to do, once, until connected', async ({ page, bridge }) => {
  await page.clock.install();
  await bridge.open(signedIn());
  await bridge.ready();
  for (let i = 0; i < 2; i++)
    await bridge.emit('connection-retry-error', { message: 'Keyring locked: unlock it to connect', terminal: false });
  const shown = toast(page, 'Keyring locked: unlock it to connect');
  await expect(shown).toHaveCount(1);
  await expect(shown).toContainText("Unlock the login keyring in the desktop's passwords tool");
  await page.clock.runFor(60_000);
  await expect(shown).toBeVisible();
  await bridge.emit('websocket-connected', { attempt_count: 0, message: 'WebSocket connected to ActionCable', phase: 'Connected' });
  await expect(shown).toHaveCount(0);
  // Other retries need nothing from the user.
  await bridge.emit('connection-retry-error', { message: 'Device is inactive on backend', terminal: false });
  await expect(page.locator('[data-sonner-toast]').filter({ hasText: 'Device is inactive on backend' })).toHaveCount(0);
});

test('device details that could not be read are read again when the connection comes up', async ({ page, bridge }) => {
  await bridge.open(signedIn({ get_device_info: { error: 'Failed to get device info: keyring locked' } }));
  await bridge.ready();
  await expect(page.getByTestId('device-name')).toHaveText('Loading...');
  await bridge.answer('get_device_info', { value: { ...DEVICE } });
  await bridge.emit('websocket-connected', { attempt_count: 0, message: 'WebSocket connected to ActionCable', phase: 'Connected' });
  await expect(page.getByTestId('device-name')).toHaveText(DEVICE.device_name);
  await expect(page.getByTestId('device-id')).toHaveText(DEVICE.device_id.slice(0, 8) + '...');
});

test('errors that stay until dismissed go once what they report is resolved', async ({ page, bridge }) => {
  await bridge.open(signedOut({ activate_device: [{ error: 'Activation failed: Invalid code' }, { value: 'Device activated successfully for Ada Lovelace' }] }));
  await bridge.ready();
  await page.locator('#activation-code').fill('abcd1234');
  await page.getByRole('button', { name: 'Activate Device' }).click();
  const failed = toast(page, 'Activation failed: Invalid code');
  await expect(failed).toBeVisible();
  await bridge.answer('get_stored_token', { value: TOKEN });
  await page.getByRole('button', { name: 'Activate Device' }).click();
  await expect(page.getByRole('heading', { name: 'Settings', exact: true })).toBeVisible();
  await expect(failed).toHaveCount(0);
  await expect(page.getByTestId('status-badge')).toBeVisible();

  // A failed Reconnect goes when the connection is back.
  await page.getByRole('button', { name: 'Connection', exact: true }).click();
  await bridge.answer('reconnect_websocket', { error: 'Failed to get token: keyring locked' });
  await page.getByRole('button', { name: 'Reconnect' }).click();
  const refused = toast(page, 'Reconnect failed: Failed to get token: keyring locked');
  await expect(refused).toBeVisible();
  await bridge.emit('websocket-connected', { attempt_count: 0, message: 'WebSocket connected to ActionCable', phase: 'Connected' });
  await expect(refused).toHaveCount(0);
});

test('the query key "code" prefills the activation form', async ({ page, bridge }) => {
  await bridge.open(signedOut(), '/?code=qq11ww22');
  await expect(page.locator('#activation-code')).toHaveValue('QQ11WW22');
});
