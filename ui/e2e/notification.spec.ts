import { test, expect, signedIn, screenshot, type FakeConfig } from './fixture';

const inWindow = (config: FakeConfig, label = 'notification_call-1'): FakeConfig => ({ ...config, windowLabel: label });
/**
 * The page a call window loads, with its query as the program writes it: caller_name, from, to
 * and call_id always (empty when the call has none), the optional fields, then the scale.
 */
const callPage = (fields: Record<string, string>) => {
  const { caller_name = '', from = '', call_id = '', ...optional } = fields;
  return '/notification.html?' + new URLSearchParams({ caller_name, from, to: '', call_id, ...optional, scale: '1' }).toString();
};
/** The main page in call mode, opened with a query alone. */
const mainPageCall = (query: Record<string, string>) => '/?' + new URLSearchParams(query).toString();
test.use({ viewport: { width: 500, height: 100 } });

const pageCommands = (c: { cmd: string }) =>
  ['accept_call', 'reject_call', 'close_notification_window', 'stop_test_ringtone', 'get_teams_app_url', 'open_url'].includes(c.cmd);

test.describe('notification page shows the caller', () => {
  const cases: { name: string; query: Record<string, string>; shown: string; initials?: string; details: string[] }[] = [
    {
      name: 'a named caller with company and number',
      query: { caller_name: 'Grace Hopper', from: '+1 555 0100', call_id: 'c1', company: 'Navy Labs' },
      shown: 'Grace Hopper',
      initials: 'GH',
      details: ['Navy Labs', '+1 555 0100'],
    },
    {
      name: 'three words with extra blanks',
      query: { caller_name: '  ada   king  lovelace ', from: '+44 20', call_id: 'c2' },
      shown: 'ada king lovelace',
      initials: 'AL',
      details: ['+44 20'],
    },
    { name: 'a one-word name', query: { caller_name: 'madonna', call_id: 'c3' }, shown: 'madonna', initials: 'MA', details: ['Anonymous'] },
    { name: 'a number only', query: { from: '+49 30 1234', call_id: 'c4' }, shown: '+49 30 1234', details: ['Incoming call'] },
    { name: 'a name made of phone characters', query: { caller_name: '+1 (555) 010-0', from: '123', call_id: 'c5' }, shown: '+1 (555) 010-0', details: ['Incoming call'] },
    { name: 'the test caller with an unknown number', query: { caller_name: 'Test Notification', from: 'Unknown', call_id: 'test_1' }, shown: 'Anonymous', details: ['Incoming call'] },
  ];
  for (const c of cases) {
    test(c.name, async ({ page, bridge, cspViolations }) => {
      await bridge.open(inWindow(signedIn()), callPage(c.query));
      await expect(page.locator('.caller-name')).toHaveText(c.shown);
      if (c.initials) {
        await expect(page.locator('.avatar-initials')).toHaveText(c.initials);
        await expect(page.locator('.teams-logo')).toHaveCount(0);
      } else {
        await expect(page.getByRole('img', { name: 'Teams' })).toBeVisible();
        await expect(page.locator('.avatar-bubble')).toHaveCount(0);
      }
      await expect(page.locator('.contact-details-column')).toHaveText(c.details.join(' '));
      expect(cspViolations).toEqual([]);
    });
  }

  test('a caller name with markup shows as text', async ({ page, bridge }) => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    await bridge.open(inWindow(signedIn()), callPage({ caller_name: evil, from: '+1', call_id: 'c9', company: '<b>Acme</b>' }));
    await expect(page.locator('.caller-name')).toHaveText(evil);
    await expect(page.getByText('<b>Acme</b>')).toBeVisible();
    expect(await page.locator('.notification-container img').count()).toBe(0);
    expect(await page.evaluate(() => (window as never as { __pwned?: number }).__pwned)).toBeUndefined();
  });

  test('the page is transparent and unscrollable, in the stored light theme', async ({ page, bridge }) => {
    await bridge.open(inWindow(signedIn({ get_settings: { value: { theme: 'light' } } })), callPage({ caller_name: 'Grace Hopper', call_id: 'c1' }));
    await expect(page.locator('.caller-name')).toHaveText('Grace Hopper');
    const html = page.locator('html');
    await expect(html).toHaveClass(/notification-mode/);
    await expect(html).not.toHaveClass(/dark/);
    const backgrounds = await page.evaluate(() => [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).backgroundColor, getComputedStyle(document.body).overflow]);
    expect(backgrounds).toEqual(['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)', 'hidden']);
  });

  test('a failing settings read gives the dark theme', async ({ page, bridge }) => {
    await bridge.open(inWindow(signedIn({ get_settings: { error: 'unreadable' } })), callPage({ call_id: 'c1' }));
    await expect(page.locator('.notification-container')).toBeVisible();
    await expect(page.locator('html')).toHaveClass(/dark/);
  });
});

test.describe('accept and reject', () => {
  const cases: { name: string; query: Record<string, string>; button: string; teamsUrl?: string; expected: [string, unknown][] }[] = [
    {
      name: 'accepting a real call',
      query: { caller_name: 'Grace', call_id: 'abc-1', action_url: 'https://crm.example/c/1' },
      button: 'Accept call',
      expected: [['accept_call', { callId: 'abc-1', actionUrl: 'https://crm.example/c/1' }], ['close_notification_window', null]],
    },
    {
      name: 'accepting without an action address',
      query: { caller_name: 'Grace', call_id: 'abc-2' },
      button: 'Accept call',
      expected: [['accept_call', { callId: 'abc-2', actionUrl: null }], ['close_notification_window', null]],
    },
    {
      name: 'accepting with an empty action address',
      query: { caller_name: 'Grace', call_id: 'x', action_url: '' },
      button: 'Accept call',
      expected: [['accept_call', { callId: 'x', actionUrl: '' }], ['close_notification_window', null]],
    },
    {
      name: 'rejecting a real call',
      query: { caller_name: 'Grace', call_id: 'abc-1' },
      button: 'Reject call',
      expected: [['reject_call', { callId: 'abc-1' }], ['close_notification_window', null]],
    },
    {
      name: 'accepting a test call opens Teams and tells the backend nothing',
      query: { caller_name: 'Test Notification', call_id: 'test_42' },
      button: 'Accept call',
      teamsUrl: 'https://teams.example/app',
      expected: [['stop_test_ringtone', null], ['get_teams_app_url', null], ['open_url', { url: 'https://teams.example/app' }], ['close_notification_window', null]],
    },
    {
      name: 'accepting a test call without a Teams address',
      query: { call_id: 'test_42' },
      button: 'Accept call',
      teamsUrl: '',
      expected: [['stop_test_ringtone', null], ['get_teams_app_url', null], ['close_notification_window', null]],
    },
    {
      name: 'rejecting a test call',
      query: { call_id: 'test_42' },
      button: 'Reject call',
      expected: [['stop_test_ringtone', null], ['close_notification_window', null]],
    },
  ];
  for (const c of cases) {
    test(c.name, async ({ page, bridge }) => {
      await bridge.open(inWindow(signedIn({ get_teams_app_url: { value: c.teamsUrl ?? '' } })), callPage(c.query));
      await page.getByRole('button', { name: c.button }).click();
      await bridge.waitFor('close_notification_window');
      const calls = (await bridge.calls()).filter(pageCommands).map((x) => [x.cmd, x.args]);
      expect(calls).toEqual(c.expected);
    });
  }

  test('every step runs even when the one before it fails', async ({ page, bridge }) => {
    await bridge.open(
      inWindow(signedIn({ accept_call: { error: 'WebSocket not connected' }, reject_call: { error: 'WebSocket not connected' }, close_notification_window: { error: 'gone' } })),
      callPage({ caller_name: 'Grace', call_id: 'c' }),
    );
    await page.getByRole('button', { name: 'Accept call' }).click();
    await bridge.waitFor('close_notification_window', 1);
    await page.getByRole('button', { name: 'Reject call' }).click();
    await bridge.waitFor('close_notification_window', 2);
    const calls = (await bridge.calls()).filter(pageCommands).map((x) => x.cmd);
    expect(calls).toEqual(['accept_call', 'close_notification_window', 'reject_call', 'close_notification_window']);
    await expect(page.locator('[data-sonner-toast]')).toHaveCount(0);
  });

  test('a second click while the first answer is under way answers nothing', async ({ page, bridge }) => {
    await bridge.open(inWindow(signedIn({ accept_call: { hold: true } })), callPage({ caller_name: 'Grace', call_id: 'c' }));
    await page.getByRole('button', { name: 'Accept call' }).dblclick();
    await page.getByRole('button', { name: 'Reject call' }).click();
    await bridge.release('accept_call', { value: null });
    await bridge.waitFor('close_notification_window', 1);
    const calls = (await bridge.calls()).filter(pageCommands).map((x) => x.cmd);
    expect(calls).toEqual(['accept_call', 'close_notification_window']);
  });

  test('the link icon opens the contact page and keeps the window', async ({ page, bridge }) => {
    await bridge.open(inWindow(signedIn()), callPage({ caller_name: 'Grace', call_id: 'c', action_url: 'https://crm.example/c/1' }));
    await page.getByRole('button', { name: 'Open contact in CRM' }).click();
    await bridge.waitFor('open_url');
    expect((await bridge.calls()).filter(pageCommands)).toEqual([{ cmd: 'open_url', args: { url: 'https://crm.example/c/1' } }]);
  });

  test('no link icon without an action address', async ({ page, bridge }) => {
    await bridge.open(inWindow(signedIn()), callPage({ caller_name: 'Grace', call_id: 'c', action_url: '' }));
    await expect(page.getByRole('button', { name: 'Accept call' })).toBeVisible();
    await expect(page.getByRole('button', { name: 'Open contact in CRM' })).toHaveCount(0);
  });
});

test('the page asks to close its window after 30 seconds', async ({ page, bridge }) => {
  // A paused page clock: only runFor moves it, however slow the machine is.
  await page.clock.install({ time: new Date('2026-03-01T10:00:00Z') });
  await page.clock.pauseAt(new Date('2026-03-01T10:00:01Z'));
  await bridge.open(inWindow(signedIn()), callPage({ caller_name: 'Grace', call_id: 'c' }));
  await expect(page.locator('.caller-name')).toHaveText('Grace');
  await page.clock.runFor(29_000);
  expect(await bridge.callsOf('close_notification_window')).toEqual([]);
  await page.clock.runFor(1_500);
  await bridge.waitFor('close_notification_window');
});

test.describe('the main page in call mode', () => {
  test('a call_id alone selects the call view', async ({ page, bridge }) => {
    await bridge.open(inWindow(signedIn()), '/?call_id=');
    await expect(page.getByRole('button', { name: 'Accept call' })).toBeVisible();
  });

  test('it runs its own start sequence up to the refused event listener', async ({ page, bridge }) => {
    await bridge.open(inWindow(signedIn({ get_settings: { value: { theme: 'light' } } })), mainPageCall({ caller_name: 'Grace Hopper', call_id: 'c1' }));
    await expect(page.locator('.caller-name')).toHaveText('Grace Hopper');
    await bridge.waitFor('plugin:event|listen');
    await expect(page.locator('html')).toHaveClass(/notification-mode/);
    const commands = await bridge.commands();
    expect(commands).toEqual(expect.arrayContaining(['get_device_info', 'get_stored_token', 'get_backend_url', 'check_device_status']));
    expect(commands.filter((c) => c.startsWith('listen:'))).toEqual(['listen:version-update-available']);
  });
});

for (const theme of ['light', 'dark']) {
  test(`screenshot: notification window, ${theme}`, async ({ page, bridge }) => {
    await bridge.open(inWindow(signedIn({ get_settings: { value: { theme } } })), callPage({ caller_name: 'Grace Hopper', from: '+1 555 0100', company: 'Navy Labs', call_id: 'c1', action_url: 'https://crm.example' }));
    await expect(page.locator('html')).toHaveClass(theme === 'dark' ? /dark/ : /notification-mode/);
    await screenshot(page, `notification-${theme}`);
    await bridge.open(inWindow(signedIn({ get_settings: { value: { theme } } })), callPage({ from: '+1 555 0100', call_id: 'c2' }));
    await expect(page.getByRole('img', { name: 'Teams' })).toBeVisible();
    await screenshot(page, `notification-number-${theme}`);
  });
}

test('the call page holds the call view alone, without the main window\'s start sequence', async ({ page, bridge }) => {
  await bridge.open(inWindow(signedIn({ get_settings: { value: { theme: 'light' } } })), callPage({ caller_name: 'Grace Hopper', call_id: 'c1' }));
  await expect(page).toHaveTitle('Incoming Call');
  await expect(page.locator('#notification-app .caller-name')).toHaveText('Grace Hopper');
  await page.getByRole('button', { name: 'Accept call' }).click();
  await bridge.waitFor('close_notification_window');
  expect(await bridge.commands()).toEqual(['get_settings', 'accept_call', 'close_notification_window']);
  await expect(page.locator('html')).toHaveClass(/notification-mode/);
  await expect(page.locator('html')).not.toHaveClass(/dark/);
});

test.describe('a call page kept ready in a hidden window', () => {
  const handOver = (page: import('@playwright/test').Page, query: string) =>
    page.evaluate((q) => window.dispatchEvent(new CustomEvent('norvane-call', { detail: { query: q } })), query);
  const takeBack = (page: import('@playwright/test').Page) => page.evaluate(() => window.dispatchEvent(new CustomEvent('norvane-call-end', { detail: {} })));

  test('learns its theme before the call, shows each call handed to it and clears the card between calls', async ({ page, bridge }) => {
    await page.clock.install({ time: new Date('2026-03-01T10:00:00Z') });
    await page.clock.pauseAt(new Date('2026-03-01T10:00:01Z'));
    await bridge.open(inWindow(signedIn({ get_settings: { value: { theme: 'dark' } } }), 'ready-window'), '/notification.html');
    await expect(page.locator('html')).toHaveClass(/dark/);
    await expect(page.locator('html')).toHaveClass(/notification-mode/);
    await expect(page.locator('.notification-container')).toHaveCount(0);
    expect(await bridge.commands()).toEqual(['get_settings']);

    await handOver(page, '?' + new URLSearchParams({ caller_name: 'Grace Hopper', from: '+1 555 0100', call_id: 'c1' }));
    await expect(page.locator('.caller-name')).toHaveText('Grace Hopper');
    await expect(page.locator('.notification-wrapper')).toBeVisible();
    expect(await bridge.commands()).toEqual(['get_settings']);
    expect(new URL(page.url()).searchParams.get('call_id')).toBe('c1');
    await page.getByRole('button', { name: 'Reject call' }).click();
    await bridge.waitFor('close_notification_window');
    expect(await bridge.callsOf('reject_call')).toEqual([{ callId: 'c1' }]);

    // Handed back: no card, nothing read (the next call brings its theme), no time-out left running.
    await takeBack(page);
    await expect(page.locator('.notification-container')).toHaveCount(0);
    await page.clock.runFor(31_000);
    expect(await bridge.callsOf('close_notification_window')).toHaveLength(1);
    expect(await bridge.commands()).toEqual(['get_settings', 'reject_call', 'close_notification_window']);

    await handOver(page, '?' + new URLSearchParams({ from: '+49 30 1234', call_id: 'c2' }));
    await expect(page.locator('.caller-name')).toHaveText('+49 30 1234');
    await expect(page.getByRole('img', { name: 'Teams' })).toBeVisible();
    await page.clock.runFor(30_500);
    await bridge.waitFor('close_notification_window', 2);
  });

  // On a busy machine a kept page's load can finish before its code has run, so the program's
  // event finds no listener: the call also waits in the page's window for its code to take it.
  test('a call handed over before the page\'s code ran shows once the code starts', async ({ page, bridge }) => {
    type Waiting = Window & { __norvaneCall?: unknown };
    await page.addInitScript(() => {
      (window as Waiting).__norvaneCall = { query: '?caller_name=Early%20Bird&call_id=e1', theme: 'light' };
    });
    await bridge.open(inWindow(signedIn({ get_settings: { value: { theme: 'dark' } } }), 'ready-window'), '/notification.html');
    await expect(page.locator('.caller-name')).toHaveText('Early Bird');
    expect(new URL(page.url()).searchParams.get('call_id')).toBe('e1');
    expect(await page.evaluate(() => (window as Waiting).__norvaneCall)).toBeUndefined();
    await takeBack(page);
    await expect(page.locator('.notification-container')).toHaveCount(0);
  });

  // The program draws sample cards once in a kept page, off-screen, before any call: they count
  // as no call (no log line, no command, no time-out) and never stay beside a real call.
  test('a rehearsal draws sample cards that act as no call and give way to a call', async ({ page, bridge }) => {
    const rehearse = (name: 'norvane-rehearse' | 'norvane-rehearse-end') =>
      page.evaluate((n) => window.dispatchEvent(new CustomEvent(n)), name);
    const logged: string[] = [];
    page.on('console', (message) => logged.push(message.text()));
    await page.clock.install({ time: new Date('2026-03-01T10:00:00Z') });
    await page.clock.pauseAt(new Date('2026-03-01T10:00:01Z'));
    await bridge.open(inWindow(signedIn(), 'ready-window'), '/notification.html');
    await bridge.waitFor('get_settings');

    await rehearse('norvane-rehearse');
    await expect(page.locator('.caller-name')).toHaveText(['Sample Caller', '+15550100']);
    await page.clock.runFor(31_000);
    await rehearse('norvane-rehearse-end');
    await expect(page.locator('.notification-container')).toHaveCount(0);
    expect(await bridge.commands()).toEqual(['get_settings']);
    expect(logged.filter((line) => line.includes('Notification window initialized'))).toEqual([]);

    // A call that comes during a rehearsal: its card alone, kept when the rehearsal ends.
    await rehearse('norvane-rehearse');
    await handOver(page, '?' + new URLSearchParams({ caller_name: 'Grace Hopper', call_id: 'c1' }));
    await rehearse('norvane-rehearse-end');
    await expect(page.locator('.caller-name')).toHaveText(['Grace Hopper']);
    expect(logged.filter((line) => line.includes('Notification window initialized'))).toHaveLength(1);
  });

  test('a call handed over without a call id is answered as N/A', async ({ page, bridge }) => {
    await bridge.open(inWindow(signedIn(), 'ready-window'), '/notification.html');
    await bridge.waitFor('get_settings');
    await handOver(page, '?' + new URLSearchParams({ caller_name: 'Grace' }));
    await page.getByRole('button', { name: 'Accept call' }).click();
    await bridge.waitFor('close_notification_window');
    expect(await bridge.callsOf('accept_call')).toEqual([{ callId: 'N/A', actionUrl: null }]);
  });

  test('a page opened for one call takes the next call the same way', async ({ page, bridge }) => {
    await bridge.open(inWindow(signedIn({ get_settings: { value: { theme: 'light' } } })), callPage({ caller_name: 'Ada King', call_id: 'c1' }));
    await expect(page.locator('.caller-name')).toHaveText('Ada King');
    await takeBack(page);
    await expect(page.locator('.notification-container')).toHaveCount(0);
    await handOver(page, '?' + new URLSearchParams({ caller_name: 'Bo Lee', call_id: 'c2' }));
    await expect(page.locator('.caller-name')).toHaveText('Bo Lee');
    await expect(page.locator('.avatar-initials')).toHaveText('BL');
  });

  // The theme changed after the page learnt it: the call shows the theme handed over with it,
  // at once, without a further read.
  for (const { name, learnt, handed, dark } of [
    { name: 'dark learnt, light now', learnt: 'dark', handed: 'light', dark: false },
    { name: 'light learnt, dark now', learnt: 'light', handed: 'dark', dark: true },
    { name: 'dark learnt, system (light desktop) now', learnt: 'dark', handed: 'system', dark: false },
  ]) {
    test(`the first call after a theme change wears the new theme: ${name}`, async ({ page, bridge }) => {
      await page.emulateMedia({ colorScheme: 'light' });
      await bridge.open(inWindow(signedIn({ get_settings: { value: { theme: learnt } } }), 'ready-window'), '/notification.html');
      await expect(page.locator('html')).toHaveClass(learnt === 'dark' ? /dark/ : /notification-mode/);
      await page.evaluate(
        (theme) => window.dispatchEvent(new CustomEvent('norvane-call', { detail: { query: '?caller_name=Ann%20Lee&call_id=t1', theme } })),
        handed,
      );
      await expect(page.locator('.caller-name')).toHaveText('Ann Lee');
      if (dark) await expect(page.locator('html')).toHaveClass(/dark/);
      else await expect(page.locator('html')).not.toHaveClass(/dark/);
      await expect(page.locator('.notification-wrapper')).toBeVisible();
      expect(await bridge.commands()).toEqual(['get_settings']);
    });
  }
});

test('without a compositing manager the card fills its window square, without a shadow', async ({ page, bridge }) => {
  await bridge.open(inWindow(signedIn()), '/notification.html?' + new URLSearchParams({ caller_name: 'Ann Lee', call_id: 'c1' }));
  const card = page.locator('.notification-container');
  await expect(card).toBeVisible();
  expect(await card.evaluate((e) => getComputedStyle(e).borderTopLeftRadius)).not.toBe('0px');
  await page.evaluate(() => document.documentElement.classList.add('opaque-window'));
  await expect.poll(() => card.evaluate((e) => getComputedStyle(e).borderTopLeftRadius)).toBe('0px');
  expect(await card.evaluate((e) => getComputedStyle(e).boxShadow)).toBe('none');
});
