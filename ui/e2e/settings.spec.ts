import { test, expect, toast, signedIn, screenshot, SETTINGS, type Bridge } from './fixture';
import type { Page } from '@playwright/test';

async function openPage(page: Page, bridge: Bridge, settings: Record<string, unknown> = {}, overrides: Parameters<typeof signedIn>[0] = {}) {
  await bridge.open(signedIn({ get_settings: { value: { ...SETTINGS, ...settings } }, ...overrides }));
  await bridge.ready();
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await expect(page.getByRole('heading', { name: 'Settings', exact: true })).toBeVisible();
}

async function choose(page: Page, selectId: string, option: string) {
  await page.locator(`#${selectId}`).click();
  await page.getByRole('option', { name: option, exact: true }).click();
}

const controls: { name: string; act: (p: Page) => Promise<void>; change: Record<string, unknown>; ok: string; fail: string; switchId?: string }[] = [
  { name: 'Appearance', act: (p) => choose(p, 'theme', 'Follow System'), change: { theme: 'system' }, ok: 'Theme changed to Follow System', fail: 'Failed to update theme: ' },
  { name: 'Launch at startup', act: (p) => p.locator('#auto-start').click(), change: { auto_start: true }, ok: 'Setting updated successfully', fail: 'Failed to update setting: ', switchId: 'auto-start' },
  { name: 'Enable screen pop', act: (p) => p.locator('#auto-open-action-url').click(), change: { auto_open_action_url: false }, ok: 'Setting updated successfully', fail: 'Failed to update setting: ', switchId: 'auto-open-action-url' },
  { name: 'Pop trigger', act: (p) => choose(p, 'trigger', 'After Call Established'), change: { auto_open_trigger: 'after_established' }, ok: 'Trigger changed to After Call Established', fail: 'Failed to update trigger: ' },
  { name: 'Pop delay', act: (p) => p.locator('#delay').fill('7'), change: { auto_open_delay_seconds: 7 }, ok: 'Setting updated successfully', fail: 'Failed to update setting: ' },
];

test.describe('settings view', () => {
  for (const c of controls) {
    test(`${c.name} saves the whole record`, async ({ page, bridge }) => {
      await openPage(page, bridge);
      await c.act(page);
      await expect(toast(page, c.ok)).toBeVisible();
      expect(await bridge.callsOf('update_settings')).toEqual([{ newSettings: { ...SETTINGS, ...c.change } }]);
    });
    test(`${c.name} failure shows the command's text`, async ({ page, bridge }) => {
      await openPage(page, bridge, {}, { update_settings: { error: 'Failed to save settings: <denied>' } });
      await c.act(page);
      await expect(toast(page, c.fail + 'Failed to save settings: <denied>')).toBeVisible();
      // A switch shows the stored value, which a failed save leaves as it was.
      if (c.switchId) {
        const key = Object.keys(c.change)[0];
        await expect(page.locator(`#${c.switchId}`)).toHaveAttribute('data-state', SETTINGS[key as keyof typeof SETTINGS] ? 'checked' : 'unchecked');
      }
    });
  }

  test('initial state and labels of unusual stored values', async ({ page, bridge }) => {
    await openPage(page, bridge, { theme: 'sepia', auto_open_trigger: '', auto_open_delay_seconds: 0, auto_start: true });
    await expect(page.locator('#theme')).toHaveText('Follow System');
    await expect(page.locator('#trigger')).toHaveText('After Accept');
    await expect(page.locator('#delay')).toHaveValue('0');
    await expect(page.locator('#auto-start')).toHaveAttribute('data-state', 'checked');
    await expect(page.locator('html')).not.toHaveClass(/dark/);
  });

  test('typing into the delay saves each accepted value and ignores the rest', async ({ page, bridge }) => {
    await openPage(page, bridge);
    const delay = page.locator('#delay');
    await delay.fill('');
    await delay.pressSequentially('45');
    await expect(delay).toHaveValue('45');
    await delay.fill('');
    await delay.pressSequentially('15');
    for (const v of ['-1', '31', '12.9']) await delay.fill(v);
    await expect.poll(async () => (await bridge.callsOf('update_settings')).map((a) => (a?.newSettings as { auto_open_delay_seconds: number }).auto_open_delay_seconds)).toEqual([4, 1, 15, 12]);
    await expect(toast(page, 'Setting updated successfully')).not.toHaveCount(0);
  });

  test('quick changes while a save is in flight keep every change', async ({ page, bridge }) => {
    await openPage(page, bridge, {}, { update_settings: [{ hold: true }, { value: null }] });
    await page.locator('#auto-start').click();
    await bridge.waitFor('update_settings');
    await page.locator('#delay').fill('9');
    await choose(page, 'trigger', 'Immediately');
    await bridge.release('update_settings', { value: null });
    await bridge.waitFor('update_settings', 2);
    await expect(toast(page, 'Trigger changed to Immediately')).toBeVisible();
    expect((await bridge.callsOf('update_settings')).map((a) => a?.newSettings)).toEqual([
      { ...SETTINGS, auto_start: true },
      { ...SETTINGS, auto_start: true, auto_open_delay_seconds: 9, auto_open_trigger: 'immediately' },
    ]);
  });

  test('choosing Light rebuilds the page in the light theme', async ({ page, bridge }) => {
    await openPage(page, bridge);
    await expect(page.locator('html')).toHaveClass(/dark/);
    await choose(page, 'theme', 'Light');
    await expect(toast(page, 'Theme changed to Light')).toBeVisible();
    await expect(page.locator('html')).not.toHaveClass(/dark/);
    await expect(page.locator('#theme')).toHaveText('Light');
  });

  test('keyboard: the theme select opens with Enter and chooses with arrows', async ({ page, bridge }) => {
    await openPage(page, bridge);
    await page.locator('#theme').focus();
    await page.keyboard.press('Enter');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    await bridge.waitFor('update_settings');
    expect((await bridge.callsOf('update_settings'))[0]?.newSettings).toMatchObject({ theme: 'light' });
    await page.locator('#auto-start').focus();
    await page.keyboard.press('Tab');
    await expect(page.locator('#auto-open-action-url')).toBeFocused();
    await page.keyboard.press('Enter');
    await bridge.waitFor('update_settings', 2);
  });

  for (const theme of ['light', 'dark']) {
    test(`screenshot: settings, ${theme}`, async ({ page, bridge }) => {
      await openPage(page, bridge, { theme });
      await screenshot(page, `settings-${theme}`);
    });
  }
});
