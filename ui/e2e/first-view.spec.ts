// The first view of a start is the right one: the page draws nothing until it knows whether a
// sign-in is stored. A recorder installed before any page script notes every view that is
// ever attached to the document, however briefly.
import { test, expect, signedIn, signedOut, type Answer } from './fixture';
import type { Page } from '@playwright/test';

function recordViews() {
  const seen: string[] = [];
  (window as unknown as { __views: string[] }).__views = seen;
  const note = () => {
    const views: [string, string][] = [
      ['activation', 'h1'],
      ['signed-in', '[data-testid="status-badge"]'],
      ['unknown', '[data-testid="sign-in-unknown"]'],
    ];
    for (const [name, selector] of views) {
      const el = document.querySelector(selector);
      const found = name !== 'activation' ? el !== null : el?.textContent === 'Activate your device';
      if (found && seen.at(-1) !== name) seen.push(name);
    }
  };
  new MutationObserver(note).observe(document, { childList: true, subtree: true, characterData: true });
}

const views = (page: Page) => page.evaluate(() => (window as unknown as { __views: string[] }).__views);

test.describe('first view', () => {
  const cases: { name: string; answers: Record<string, Answer | Answer[]>; out?: boolean; expected: string[] }[] = [
    { name: 'signed in: only the signed-in page', answers: {}, expected: ['signed-in'] },
    { name: 'signed out: only the activation form', answers: {}, out: true, expected: ['activation'] },
    {
      name: 'a secret store that cannot answer: neither page',
      answers: { get_stored_token: { error: 'Failed to get token: Keyring locked: unlock it to connect' } },
      expected: ['unknown'],
    },
  ];
  for (const c of cases) {
    test(c.name, async ({ page, bridge }) => {
      await page.addInitScript(recordViews);
      await bridge.open(c.out ? signedOut(c.answers) : signedIn(c.answers));
      await bridge.waitFor('get_connection_status', c.out ? 2 : 1);
      await page.waitForTimeout(300);
      expect(await views(page)).toEqual(c.expected);
    });
  }

  test('a slow secret store: nothing is drawn until it answers, then the signed-in page', async ({ page, bridge }) => {
    await page.addInitScript(recordViews);
    await bridge.open(signedIn({ get_stored_token: { hold: true } }));
    await bridge.waitFor('get_stored_token');
    await page.waitForTimeout(300);
    expect(await views(page)).toEqual([]);
    await bridge.release('get_stored_token', { value: (await import('./fixture')).TOKEN });
    await expect(page.getByTestId('status-badge')).toHaveText('Connected');
    expect(await views(page)).toEqual(['signed-in']);
  });

  test('a locked store that answers after the window gains focus shows the signed-in page', async ({ page, bridge }) => {
    await bridge.open(signedIn({ get_stored_token: [{ error: 'Keyring locked: unlock it to connect' }, { value: (await import('./fixture')).TOKEN }] }));
    await expect(page.getByTestId('sign-in-unknown')).toBeVisible();
    await bridge.ready();
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expect(page.getByTestId('status-badge')).toBeVisible();
    await expect(page.getByRole('heading', { name: 'Activate your device' })).toHaveCount(0);
  });
});
