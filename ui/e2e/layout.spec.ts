import type { Page } from '@playwright/test';
import { test, expect, toast, signedIn, screenshot, TOKEN, DEVICE, SETTINGS, BUILD } from './fixture';

test.describe('sidebar and user menu', () => {
  const users: [string, string, string, string][] = [
    ['ada king lovelace', 'ada@example.com', 'AK', 'ada@example.com'],
    ['Grace Hopper', 'grace@example.com', 'GH', 'grace@example.com'],
    ['', '', 'U', 'user@norvane.example'],
  ];
  for (const [name, email, initials, shownEmail] of users) {
    test(`user "${name}" shows initials ${initials}`, async ({ page, bridge }) => {
      await bridge.open(signedIn({ get_stored_token: { value: { ...TOKEN, user_name: name, user_email: email } } }));
      const menu = page.getByTestId('user-menu');
      await expect(menu).toContainText(initials);
      await expect(menu).toContainText(name || 'User');
      await expect(menu).toContainText(shownEmail);
    });
  }

  test('page buttons follow the current page, Logs included', async ({ page, bridge }) => {
    await bridge.open(signedIn());
    const nav = (name: string) => page.getByRole('button', { name, exact: true });
    for (const [button, heading] of [
      ['Notifications', 'Notification Settings'],
      ['Settings', 'Settings'],
      ['Logs', 'Logs'],
      ['Connection', 'Connection Status'],
    ]) {
      await nav(button).click();
      await expect(page.getByRole('heading', { name: heading, exact: true })).toBeVisible();
      await expect(page.locator('nav[aria-label="breadcrumb"]')).toContainText(button);
      for (const other of ['Connection', 'Notifications', 'Settings', 'Logs']) {
        await expect(nav(other)).toHaveAttribute('data-active', String(other === button));
      }
    }
  });

  test('Log out signs out; a failed logout keeps everything', async ({ page, bridge }) => {
    await bridge.open(signedIn({ logout: { error: 'Failed to clear token: locked' } }));
    await bridge.ready();
    await page.getByTestId('user-menu').click();
    await page.getByRole('menuitem', { name: 'Log out' }).click();
    await expect(toast(page, 'Logout failed: Failed to clear token: locked')).toBeVisible();
    await expect(page.getByRole('heading', { name: 'Connection Status' })).toBeVisible();

    await bridge.answer('logout', { value: null });
    await page.getByTestId('user-menu').click();
    await page.getByRole('menuitem', { name: 'Log out' }).click();
    await expect(toast(page, 'Logged out successfully')).toBeVisible();
    await expect(page.getByRole('heading', { name: 'Activate your device' })).toBeVisible();
    expect((await bridge.trayIcons()).at(-1)).toBe('tray-disconnected');
  });

  test('Quit closes the application; a refused call says so', async ({ page, bridge }) => {
    await bridge.open(signedIn());
    await page.getByTestId('user-menu').click();
    await page.getByRole('menuitem', { name: 'Quit' }).click();
    await expect(toast(page, 'Application closing...')).toBeVisible();
    await bridge.answer('close_application', { error: 'Command close_application not allowed by ACL' });
    await page.getByTestId('user-menu').click();
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await expect(toast(page, 'Quit failed: Command close_application not allowed by ACL')).toBeVisible();
  });

  // The menu's library is not part of the first view: its code is held back here until the
  // user has reached for the menu, which must still open (or keep the focus) once it arrives.
  async function holdMenuCode(page: Page) {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    let asked = false;
    await page.route('**/UserMenuDropdown-*.js', async (route) => {
      asked = true;
      await held;
      await route.fallback();
    });
    return { release, asked: () => asked };
  }

  test('the first view shows without the menu code; a click before it arrives opens the menu', async ({ page, bridge }) => {
    const code = await holdMenuCode(page);
    await bridge.open(signedIn());
    await expect(page.getByTestId('status-badge')).toHaveText('Connected');
    await expect(page.getByTestId('user-menu')).toContainText('Ada Lovelace');
    await page.getByTestId('user-menu').click();
    await expect.poll(code.asked).toBe(true);
    await expect(page.getByRole('menuitem', { name: 'Quit' })).toHaveCount(0);
    code.release();
    await expect(page.getByRole('menuitem', { name: 'Quit' })).toBeVisible();
  });

  test('a keyboard focus on the user button stays on it when the menu code arrives', async ({ page, bridge }) => {
    const code = await holdMenuCode(page);
    await bridge.open(signedIn());
    await page.getByTestId('user-menu').focus();
    await expect.poll(code.asked).toBe(true);
    code.release();
    await expect(page.getByTestId('user-menu')).toHaveAttribute('data-state', 'closed');
    await expect(page.getByTestId('user-menu')).toBeFocused();
    await page.keyboard.press('Enter');
    await expect(page.getByRole('menuitem', { name: 'Log out' })).toBeVisible();
  });

  const phone: { name: string; answer: { value?: string; error?: string }; opened: string[]; toast?: string }[] = [
    { name: 'opens the stored Teams address', answer: { value: 'https://teams.example/app' }, opened: ['https://teams.example/app'] },
    { name: 'an empty address', answer: { value: '' }, opened: [], toast: 'Teams app URL not available' },
    { name: 'no address stored', answer: { error: 'No Teams app URL configured' }, opened: [], toast: 'Failed to open Teams app' },
  ];
  for (const c of phone) {
    test(`Open Phone: ${c.name}`, async ({ page, bridge }) => {
      await bridge.open(signedIn({ get_teams_app_url: c.answer }));
      await page.getByRole('button', { name: 'Open Phone' }).click();
      await bridge.waitFor('get_teams_app_url');
      if (c.toast) await expect(toast(page, c.toast)).toBeVisible();
      else await bridge.waitFor('open_url');
      expect((await bridge.callsOf('open_url')).map((a) => a?.url)).toEqual(c.opened);
    });
  }

  test('documentation links open their pages; a failure shows no toast', async ({ page, bridge }) => {
    await bridge.open(signedIn({ open_url: { error: 'no opener' } }));
    await page.getByRole('button', { name: 'User Manual' }).click();
    await page.getByRole('button', { name: 'Release Notes' }).click();
    await bridge.waitFor('open_url', 2);
    expect((await bridge.callsOf('open_url')).map((a) => a?.url)).toEqual([
      'https://norvane.example/docs/user-manual',
      'https://norvane.example/docs/release-notes',
    ]);
    await expect(page.locator('[data-sonner-toast]')).toHaveCount(0);
  });

  test('the version line', async ({ page, bridge }) => {
    await bridge.open(signedIn());
    await expect(page.getByText(`Version ${BUILD.version}`)).toBeVisible();
  });
});

test.describe('status badge', () => {
  const rows: [string, string, string, boolean][] = [
    ['connected', 'Connected', 'bg-green-500', true],
    ['reconnecting', 'Connecting...', 'bg-blue-500', true],
    ['disconnected', 'Disconnected', 'bg-red-500', false],
    ['expired', 'Session Expired', 'bg-orange-500', false],
  ];
  for (const [answer, label, colour, pulse] of rows) {
    test(`native "${answer}" shows ${label}`, async ({ page, bridge }) => {
      await bridge.open(signedIn({ get_connection_status: { value: answer }, reconnect_websocket: { error: 'No token stored' } }));
      const badge = page.getByTestId('status-badge');
      await expect(badge).toHaveText(label);
      await expect(badge.locator(`span.${colour}`)).toHaveCount(2);
      await expect(badge.locator('.animate-pulse')).toHaveCount(pulse ? 1 : 0);
    });
  }
});

test.describe('connection view', () => {
  test('shows the account and device from the stores', async ({ page, bridge }) => {
    await bridge.open(signedIn({ get_settings: { value: { ...SETTINGS, backend_url: '' } } }));
    await expect(page.getByTestId('account-name')).toHaveText(TOKEN.user_name);
    await expect(page.getByTestId('account-email')).toHaveText(TOKEN.user_email);
    await expect(page.getByTestId('device-name')).toHaveText(DEVICE.device_name);
    await expect(page.getByTestId('device-id')).toHaveText('01234567...');
    await expect(page.getByTestId('server-url')).toHaveText(BUILD.default_backend_url);
  });

  test('Reconnect: one request at a time, then a re-check three seconds later', async ({ page, bridge }) => {
    await page.clock.install();
    await bridge.open(signedIn({ reconnect_websocket: { hold: true } }));
    await bridge.ready();
    // The start read, the monitor's first check and the start's own check.
    await bridge.waitFor('get_connection_status', 3);
    // Stop the page clock so only runFor moves it, a second ahead; a machine so busy that the
    // second passed before the pause arrived tries again.
    for (let tries = 0; ; tries++) {
      try {
        await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
        break;
      } catch (e) {
        if (tries >= 10 || !String(e).includes('fast-forward to the past')) throw e;
      }
    }
    const button = page.getByRole('button', { name: 'Reconnect' });
    await button.click();
    await expect(page.getByTestId('status-badge')).toHaveText('Connecting...');
    await expect(button).toBeDisabled();
    await button.click({ force: true });
    expect(await bridge.callsOf('reconnect_websocket')).toHaveLength(1);
    await bridge.release('reconnect_websocket', { value: null });
    await expect(toast(page, 'Reconnecting...')).toBeVisible();
    await page.clock.runFor(2_900);
    expect(await bridge.callsOf('get_connection_status')).toHaveLength(3);
    await page.clock.runFor(200);
    await bridge.waitFor('get_connection_status', 4);
    await expect(page.getByTestId('status-badge')).toHaveText('Connected');
  });

  test('a failed Reconnect shows the error and goes to disconnected', async ({ page, bridge }) => {
    await bridge.open(signedIn({ reconnect_websocket: { error: 'Token expired. Please reactivate.' } }));
    await bridge.ready();
    await page.getByRole('button', { name: 'Reconnect' }).click();
    await expect(toast(page, 'Reconnect failed: Token expired. Please reactivate.')).toBeVisible();
    await expect(page.getByTestId('status-badge')).toHaveText('Disconnected');
  });

  test('the account card logs out', async ({ page, bridge }) => {
    await bridge.open(signedIn());
    await page.getByRole('button', { name: 'Logout' }).click();
    await expect(toast(page, 'Logged out successfully')).toBeVisible();
    await expect(page.getByRole('heading', { name: 'Activate your device' })).toBeVisible();
  });

  test('an expired session shows only the expired card, and clearing it leads to activation', async ({ page, bridge }) => {
    await bridge.open(signedIn({ get_connection_status: { value: 'expired' } }));
    await expect(page.getByText('What happened?')).toBeVisible();
    // The status is also "expired" when the server refused the sign-in, before its own expiry:
    // the card names no date.
    await expect(page.getByText(/Your device authentication expires after 7 days for security reasons\. You'll need to reactivate your device from the Teams Calling tab to continue receiving notifications\./)).toBeVisible();
    await expect(page.getByText('expired on')).toHaveCount(0);
    await expect(page.getByText('Click "Activate App" to generate a new code')).toBeVisible();
    await expect(page.getByText('Account Information')).toHaveCount(0);
    await expect(page.getByTestId('device-id')).toHaveCount(0);
    await page.getByRole('button', { name: 'Clear Expired Session' }).click();
    await expect(page.getByRole('heading', { name: 'Activate your device' })).toBeVisible();
    expect(await bridge.callsOf('logout')).toHaveLength(1);
  });

  for (const theme of ['light', 'dark']) {
    test(`screenshot: connection, ${theme}`, async ({ page, bridge }) => {
      await bridge.open(signedIn({ get_settings: { value: { ...SETTINGS, theme } } }));
      await expect(page.getByTestId('device-name')).toHaveText(DEVICE.device_name);
      await screenshot(page, `connection-${theme}`);
      await page.getByTestId('user-menu').click();
      await expect(page.getByRole('menuitem', { name: 'Quit' })).toBeVisible();
      await screenshot(page, `user-menu-${theme}`);
    });
    test(`screenshot: expired session, ${theme}`, async ({ page, bridge }) => {
      await bridge.open(signedIn({ get_settings: { value: { ...SETTINGS, theme } }, get_connection_status: { value: 'expired' } }));
      await expect(page.getByText('What happened?')).toBeVisible();
      await page.locator('[data-sonner-toast]').first().waitFor();
      await screenshot(page, `expired-${theme}`);
    });
  }
});
