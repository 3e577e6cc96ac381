import { test, expect, toast, signedOut, screenshot, TOKEN, SETTINGS, TEAMS_CONTEXT, BUILD } from './fixture';

test.describe('activation view', () => {
  test('typing is upper-cased, stops at eight characters, and a success opens Settings connected', async ({ page, bridge }) => {
    await bridge.open(signedOut({ activate_device: { hold: true } }));
    await bridge.ready();
    const field = page.locator('#activation-code');
    await field.pressSequentially('abcd12345678');
    await expect(field).toHaveValue('ABCD1234');
    await bridge.answer('get_stored_token', { value: TOKEN });
    await field.press('Enter');
    await bridge.waitFor('activate_device');
    await expect(page.getByRole('button', { name: 'Activating...' })).toBeDisabled();
    for (const name of ['Teams', 'Browser']) await expect(page.getByRole('button', { name })).toBeDisabled();
    await expect(field).toBeDisabled();
    await bridge.release('activate_device', { value: 'Device activated successfully for Ada Lovelace' });

    await expect(toast(page, 'Device activated successfully for Ada Lovelace')).toBeVisible();
    await expect(page.getByRole('heading', { name: 'Settings', exact: true })).toBeVisible();
    await expect(page.getByTestId('status-badge')).toHaveText('Connected');
    expect(await bridge.callsOf('activate_device')).toEqual([{ code: 'ABCD1234', backend_url: SETTINGS.backend_url }]);
    const after = (await bridge.commands()).slice((await bridge.commands()).indexOf('activate_device'));
    expect(after.filter((c) => ['get_settings', 'get_stored_token', 'update_tray_icon'].includes(c))).toEqual(['get_settings', 'get_stored_token', 'update_tray_icon']);
  });

  for (const [typed, why] of [['abc', 'too short'], ['   ', 'blank']] as const) {
    test(`a ${why} code is refused without a command`, async ({ page, bridge }) => {
      await bridge.open(signedOut());
      await page.locator('#activation-code').fill(typed);
      await page.getByRole('button', { name: 'Activate Device' }).click();
      await expect(toast(page, 'Please enter a valid 8-character activation code')).toBeVisible();
      expect(await bridge.callsOf('activate_device')).toEqual([]);
    });
  }

  test('an empty field is stopped by the browser, with no toast', async ({ page, bridge }) => {
    await bridge.open(signedOut());
    await page.getByRole('button', { name: 'Activate Device' }).click();
    expect(await page.locator('#activation-code').evaluate((el: HTMLInputElement) => el.validity.valueMissing)).toBe(true);
    await expect(page.locator('[data-sonner-toast]')).toHaveCount(0);
  });

  test('a refused code keeps the form and shows the error once, until dismissed', async ({ page, bridge }) => {
    await page.clock.install();
    await bridge.open(signedOut({ activate_device: { error: 'Activation failed: 404 - {"error":"Invalid code"}' } }));
    await page.locator('#activation-code').fill('zzzz9999');
    await page.getByRole('button', { name: 'Activate Device' }).click();
    const shown = toast(page, 'Activation failed: 404 - {"error":"Invalid code"}');
    await expect(shown).toBeVisible();
    await page.clock.runFor(60_000);   // a passing toast would be long gone
    await expect(shown).toBeVisible();
    await shown.getByRole('button', { name: 'Dismiss' }).click();
    await expect(shown).toHaveCount(0);
    await expect(page.locator('#activation-code')).toHaveValue('ZZZZ9999');
    await expect(page.getByRole('button', { name: 'Activate Device' })).toBeEnabled();
    await expect(page.getByRole('heading', { name: 'Activate your device' })).toBeVisible();
  });

  test('an error without the prefix gets it once', async ({ page, bridge }) => {
    await bridge.open(signedOut({ activate_device: { error: 'Failed to get device info: Failed to read the device ID: x' } }));
    await page.locator('#activation-code').fill('zzzz9999');
    await page.getByRole('button', { name: 'Activate Device' }).click();
    await expect(toast(page, 'Activation failed: Failed to get device info: Failed to read the device ID: x')).toBeVisible();
  });

  test('a prefilled code keeps its blanks and is trimmed on submit', async ({ page, bridge }) => {
    await bridge.open(signedOut({ activate_device: { error: 'x' } }), '/?code=' + encodeURIComponent(' abcd1234 '));
    await expect(page.locator('#activation-code')).toHaveValue(' ABCD1234 ');
    await page.getByRole('button', { name: 'Activate Device' }).click();
    await bridge.waitFor('activate_device');
    expect((await bridge.callsOf('activate_device'))[0]).toMatchObject({ code: 'ABCD1234' });
  });

  test('the advanced server address is sent as typed', async ({ page, bridge }) => {
    await bridge.open(signedOut({ activate_device: { error: 'x' } }));
    await page.getByRole('button', { name: 'Advanced' }).click();
    const server = page.locator('#backend-url');
    await expect(server).toHaveValue(SETTINGS.backend_url);
    await server.fill('https://staging.example.org/');
    await page.locator('#activation-code').fill('abcd1234');
    await page.getByRole('button', { name: 'Activate Device' }).click();
    await bridge.waitFor('activate_device');
    expect(await bridge.callsOf('activate_device')).toEqual([{ code: 'ABCD1234', backend_url: 'https://staging.example.org/' }]);
  });

  const quick: { name: string; server: string; button: string; url: string; ok: string; fail: string }[] = [
    {
      name: 'Teams with the production server',
      server: '',
      button: 'Teams',
      url: `msteams://teams.microsoft.com/l/entity/4f6a2c1e-7d3b-4e8a-9c5f-1b2d3e4f5a60/calling-tab?context=${TEAMS_CONTEXT}`,
      ok: 'Opening Teams Calling tab...',
      fail: 'Failed to open Teams',
    },
    {
      name: 'Teams with another server',
      server: 'https://staging.example.org',
      button: 'Teams',
      url: `msteams://teams.microsoft.com/l/entity/9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d/calling-tab?context=${TEAMS_CONTEXT}`,
      ok: 'Opening Teams Calling tab...',
      fail: 'Failed to open Teams',
    },
    {
      name: 'Teams with a production host in the path',
      server: 'https://proxy.example/app.norvane.example',
      button: 'Teams',
      url: `msteams://teams.microsoft.com/l/entity/4f6a2c1e-7d3b-4e8a-9c5f-1b2d3e4f5a60/calling-tab?context=${TEAMS_CONTEXT}`,
      ok: 'Opening Teams Calling tab...',
      fail: 'Failed to open Teams',
    },
    {
      name: 'Browser with a trailing slash',
      server: 'https://staging.example.org/',
      button: 'Browser',
      url: 'https://staging.example.org//norvane/connect',
      ok: 'Opening browser for activation...',
      fail: 'Failed to open browser',
    },
    {
      name: 'Browser with an empty setting',
      server: '',
      button: 'Browser',
      url: `${BUILD.default_backend_url}/norvane/connect`,
      ok: 'Opening browser for activation...',
      fail: 'Failed to open browser',
    },
  ];
  for (const c of quick) {
    test(`quick connect: ${c.name}`, async ({ page, bridge }) => {
      await bridge.open(signedOut({ get_settings: { value: { ...SETTINGS, backend_url: c.server } } }));
      await bridge.ready();
      await page.getByRole('button', { name: c.button, exact: true }).click();
      await expect(toast(page, c.ok)).toBeVisible();
      await bridge.answer('open_url', { error: 'refused' });
      await page.getByRole('button', { name: c.button, exact: true }).click();
      await expect(toast(page, c.fail)).toBeVisible();
      expect(await bridge.callsOf('open_url')).toEqual([{ url: c.url }, { url: c.url }]);
      expect(await bridge.callsOf('activate_device')).toEqual([]);
    });
  }

  for (const theme of ['light', 'dark']) {
    for (const width of [975, 1280]) {
      test(`screenshot: activation, ${theme}, ${width} px`, async ({ page, bridge }) => {
        await page.setViewportSize({ width, height: 700 });
        await bridge.open(signedOut({ get_settings: { value: { ...SETTINGS, theme } } }));
        await bridge.ready();
        await page.getByRole('button', { name: 'Advanced' }).click();
        // What the picture must show: the chosen theme and the opened server field.
        await expect(page.locator('html')).toHaveClass(theme === 'dark' ? /\bdark\b/ : /^(?!.*\bdark\b)/);
        await expect(page.locator('#backend-url')).toHaveValue(SETTINGS.backend_url);
        await screenshot(page, `activation-${theme}-${width}`);
      });
    }
  }
});
