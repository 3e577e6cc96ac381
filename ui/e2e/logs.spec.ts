import { test, expect, toast, signedIn, screenshot, SETTINGS, type Bridge } from './fixture';
import type { Page } from '@playwright/test';

type Entry = { id?: string; timestamp?: string; type?: string; message?: string; data?: unknown };
const entry = (n: number, timestamp: string, type?: string, message?: string, data?: unknown): Entry => ({
  id: `id-${n}`,
  timestamp,
  ...(type === undefined ? {} : { type }),
  message: message ?? `message ${n}`,
  ...(data === undefined ? {} : { data }),
});

async function openLogs(page: Page, bridge: Bridge, stored: Entry[], overrides: Parameters<typeof signedIn>[0] = {}) {
  await bridge.open(signedIn({ get_debug_logs: { value: stored }, ...overrides }));
  await bridge.ready();
  await page.getByRole('button', { name: 'Logs', exact: true }).click();
  await expect(page.getByRole('heading', { name: 'Logs', exact: true })).toBeVisible();
  await bridge.waitFor('plugin:event|listen', 9);
}

const messages = (page: Page) => page.getByTestId('log-message').allTextContents();

test.describe('logs view', () => {
  test('stored entries newest first in file order, grouped by day, with types and data', async ({ page, bridge }) => {
    // File order, oldest first; the third entry is out of time order and stays where it is.
    const stored = [
      entry(1, '2026-03-01 09:00:00', 'success', 'first', { attempt: 1 }),
      entry(2, '2026-03-01 23:59:59', 'warning', 'second'),
      entry(3, '2026-02-28 08:00:00', 'error', 'third <script>x</script>', false),
      entry(4, '2026-03-02 00:00:01', undefined, 'fourth', 0),
      entry(5, '2026-03-02 10:00:00', 'custom', 'fifth', ''),
    ];
    await openLogs(page, bridge, stored);
    expect(await messages(page)).toEqual(['fifth', 'fourth', 'third <script>x</script>', 'second', 'first']);
    const rows = page.getByTestId('log-row');
    await expect(rows.nth(0)).toContainText('CUSTOM');
    await expect(rows.nth(0).locator('.text-gray-500')).toHaveText('CUSTOM');
    await expect(rows.nth(1).locator('.text-blue-500')).toHaveText('INFO');
    await expect(rows.nth(2).locator('.text-red-500')).toHaveText('ERROR');
    await expect(rows.nth(3).locator('.text-yellow-500')).toHaveText('WARNING');
    await expect(rows.nth(4).locator('.text-green-500')).toHaveText('SUCCESS');
    await expect(rows.nth(0)).toContainText('10:00:00');
    // Day changes: 03-02 → 02-28 → 03-01; none above the first entry.
    const separators = page.getByTestId('day-separator');
    await expect(separators).toHaveCount(2);
    await expect(separators.nth(0)).toContainText(/February 28, 2026/i);
    await expect(separators.nth(1)).toContainText(/March 1, 2026/i);
    await expect(page.getByText('{"attempt":1}')).toBeVisible();
    await expect(page.getByText('false', { exact: true })).toHaveCount(0);
    await expect(page.getByTestId('log-count')).toHaveText('5 events');
  });

  test('live entries arrive on top, the list keeps the newest 1000, and the page scrolls back up', async ({ page, bridge }) => {
    const stored = Array.from({ length: 1500 }, (_, i) => entry(i, '2026-03-01 10:00:00', 'info', `stored ${i}`));
    await openLogs(page, bridge, stored);
    await expect(page.getByTestId('log-count')).toHaveText('1500 events');
    const viewport = page.locator('[data-scroll-area-viewport]');
    await viewport.evaluate((el) => (el.scrollTop = 5000));
    await bridge.emit('debug-log', entry(9000, '2026-03-01 10:00:01', 'success', 'live one'));
    await expect(page.getByTestId('log-count')).toHaveText('1000 events');
    const all = await messages(page);
    expect(all[0]).toBe('live one');
    expect(all[1]).toBe('stored 1499');
    expect(all.at(-1)).toBe('stored 501');
    await expect.poll(() => viewport.evaluate((el) => el.scrollTop)).toBe(0);
  });

  test('entries with a repeated or missing id are all shown', async ({ page, bridge }) => {
    const twin = entry(1, '2026-03-01 10:00:00', 'info', 'twin');
    await openLogs(page, bridge, [twin, { ...twin, message: 'twin again' }, { timestamp: 'garbage', message: 'no id' }]);
    await bridge.emit('debug-log', { ...twin, message: 'live twin' });
    await expect(page.getByTestId('log-count')).toHaveText('4 events');
    expect(await messages(page)).toEqual(['live twin', 'no id', 'twin again', 'twin']);
  });

  test('one entry reads "1 events"; a failed load shows the empty page', async ({ page, bridge }) => {
    await openLogs(page, bridge, [], { get_debug_logs: { error: 'Failed to read debug log' } });
    await expect(page.getByText('No logs yet')).toBeVisible();
    await expect(page.getByRole('button', { name: 'Download' })).toBeDisabled();
    await bridge.emit('debug-log', entry(1, '2026-03-01 10:00:00', 'info', 'hello'));
    await expect(page.getByTestId('log-count')).toHaveText('1 events');
    await expect(page.locator('[data-sonner-toast]')).toHaveCount(0);
  });

  test('Clear empties the list; a failed clear keeps it', async ({ page, bridge }) => {
    await openLogs(page, bridge, [entry(1, '2026-03-01 10:00:00', 'info', 'keep me')], { clear_debug_logs: [{ error: 'busy' }, { value: null }] });
    await page.getByRole('button', { name: 'Clear' }).click();
    await expect(toast(page, 'Failed to clear logs')).toBeVisible();
    await expect(page.getByText('keep me')).toBeVisible();
    await page.getByRole('button', { name: 'Clear' }).click();
    await expect(toast(page, 'Logs cleared')).toBeVisible();
    await expect(page.getByText('No logs yet')).toBeVisible();
    await page.getByRole('button', { name: 'Clear' }).click();
    await bridge.waitFor('clear_debug_logs', 3);
  });

  test('leaving the page stops live entries', async ({ page, bridge }) => {
    await openLogs(page, bridge, []);
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await expect.poll(() => page.evaluate(() => ((window as never as { __fake: { listeners: Record<string, unknown[]> } }).__fake.listeners['debug-log'] ?? []).length)).toBe(0);
  });

  test('Download hands the shown entries to the native side and names where they went', async ({ page, bridge }) => {
    await openLogs(page, bridge, [
      entry(1, '2026-03-01 09:00:00', 'error', 'broken', { code: 7, detail: ['a'] }),
      entry(2, '2026-03-01 09:00:05', undefined, 'no type', null),
    ]);
    await bridge.answer('save_debug_logs', [
      { value: '/home/u/Downloads/vek-norvane-logs-2026-03-02T11-22-33.456Z.txt' },
      { error: 'Failed to save logs: /home/u/Downloads/x.txt: No space left on device' },
    ]);
    await page.getByRole('button', { name: 'Download' }).click();
    await expect(toast(page, 'Logs saved to /home/u/Downloads/vek-norvane-logs-2026-03-02T11-22-33.456Z.txt')).toBeVisible();
    expect(await bridge.callsOf('save_debug_logs')).toEqual([
      {
        text: '[2026-03-01 09:00:05] [INFO] no type\n\n[2026-03-01 09:00:00] [ERROR] broken\n{\n  "code": 7,\n  "detail": [\n    "a"\n  ]\n}',
      },
    ]);
    await page.getByRole('button', { name: 'Download' }).click();
    await expect(toast(page, 'Download failed: Failed to save logs: /home/u/Downloads/x.txt: No space left on device')).toBeVisible();
  });

  for (const theme of ['light', 'dark']) {
    test(`screenshot: logs, ${theme}`, async ({ page, bridge }) => {
      await bridge.open(signedIn({
        get_settings: { value: { ...SETTINGS, theme } },
        get_debug_logs: { value: [
          entry(1, '2026-03-01 09:00:00', 'info', 'Connecting to wss://api.norvane.example/cable'),
          entry(2, '2026-03-01 09:00:01', 'success', 'Subscribed to NotificationsChannel', { channel: 'NotificationsChannel' }),
          entry(3, '2026-03-02 08:15:00', 'warning', 'Heartbeat missed, reconnecting'),
          entry(4, '2026-03-02 08:15:03', 'error', 'Connection refused'),
        ] },
      }));
      await bridge.ready();
      await page.getByRole('button', { name: 'Logs', exact: true }).click();
      await expect(page.getByTestId('log-count')).toHaveText('4 events');
      await screenshot(page, `logs-${theme}`);
    });
  }
});
