// The front end where users run it: the real program's WebKitGTK windows, driven through
// WebDriver. One program profile for the whole file, so the roads follow each other as a
// user's would: activation, the views, settings across a restart, logs, calls.
import { test, describe, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, writeFileSync, rmSync, mkdirSync, appendFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { execFileSync } from 'node:child_process';
import { World, GOOD_CODE, waitFor, popupMenus, rightClickAt } from './harness.mjs';

const world = new World();
let browser = null;
let mainHandle = null;

before(async () => {
  await world.start();
});

// A picture of the main window after each road, kept with the logs.
let shots = 0;
afterEach(async () => {
  if (!browser) return;
  await browser.saveScreenshot(path.join(world.out, `after-${++shots}.png`)).catch(() => {});
});

after(async () => {
  await world.stop();
});

/** (Re)starts the program under a driver of its own; resolves once its main page shows. */
async function startProgram() {
  browser = null;
  mainHandle = null;
  const started = await world.startProgram(undefined, {
    ready: async (b) => {
      browser = b;
      mainHandle = await b.getWindowHandle();
      await waitExists('#app');
    },
  }).catch((error) => {
    browser = null;
    throw error;
  });
  return started;
}

async function toastTexts() {
  return browser.execute(() => [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent ?? ''));
}
/** The text of the first toast that contains `text`, once one shows. */
async function toast(text) {
  let found = '';
  await browser.waitUntil(async () => (found = (await toastTexts()).find((t) => t.includes(text)) ?? ''), {
    timeoutMsg: `no toast containing "${text}"; toasts: ${JSON.stringify(await toastTexts().catch(() => []))}`,
  });
  return found;
}

const TITLES = { Connection: 'Connection', Notifications: 'Notifications', Settings: 'Settings', Logs: 'Logs' };

/** Chooses a sidebar entry and waits for its page; the layout may be rebuilt meanwhile. */
async function openPage(name) {
  await browser.waitUntil(async () => {
    try {
      await browser.$(`button=${name}`).click();
      return (await textOf('[aria-current="page"]')) === TITLES[name];
    } catch {
      return false;
    }
  }, { timeoutMsg: `the ${name} page did not open` });
}

/** The texts of the elements matching `selector`. */
function textsOf(selector) {
  return browser.execute((sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent?.trim() ?? ''), selector);
}
/** Waits until an element matches `selector`. */
function waitExists(selector) {
  return browser.waitUntil(() => browser.execute((sel) => document.querySelector(sel) !== null, selector).catch(() => false), {
    timeoutMsg: `nothing matches ${selector}`,
  });
}
/** The text of the first element matching `selector` (null when there is none). */
function textOf(selector) {
  return browser.execute((sel) => document.querySelector(sel)?.textContent?.trim() ?? null, selector);
}
/** Waits until the element's text satisfies `pred`; the page may rebuild meanwhile. */
async function waitText(selector, pred, what) {
  let last = null;
  await browser.waitUntil(async () => {
    last = await textOf(selector).catch(() => null);
    return last !== null && (typeof pred === 'string' ? last === pred : pred(last));
  }, { timeoutMsg: `${what ?? selector}: last text ${JSON.stringify(last)}` });
  return last;
}

test('a normal start allows no automation', async () => {
  // Without the test switch the program must not hand its windows to a driver: it starts and
  // loads its main page while the driver's session request stays unanswered.
  await world.launchDriver();
  let answer = null;
  const request = world.openSession([], 600_000).then(
    () => (answer = 'a session was opened'),
    (error) => (answer = error),
  );
  try {
    await waitFor("the program's main page", () => answer !== null || world.programLog().includes('Main window page loaded'), 120_000);
    assert.equal(answer, null, `the session request was answered: ${answer}\n${world.programLog()}`);
    assert.ok(world.programPids().length > 0, 'the program did not start');
    assert.ok(!world.programLog().includes('Automation allowed'));
  } finally {
    // Ending the program and its driver ends the request as well.
    await world.endProgram();
    await request;
  }
});

// Each road needs the program: one whose start failed before is started again here, so a
// failed start fails one road with its cause.
describe('the program under WebDriver', () => {
  beforeEach(async () => {
    if (!browser) await startProgram();
  });

  test('activation: a mistyped local server address is refused with what http is accepted for', async () => {
    await waitExists('#activation-code');
    await browser.$('button*=Advanced').click();
    await waitExists('#backend-url');
    await browser.$('#backend-url').setValue('http://locahost:9');
    await browser.$('#activation-code').setValue('e2ebad01');
    await browser.$('button=Activate Device').click();
    const refused = await toast('Activation failed: ');
    assert.match(refused, /plain http is accepted only for this computer .*not for locahost/);
    assert.equal((await world.requestsTo('/api/v1/desktop/activate')).length, 0);
  });

  test('activation: a wrong code is refused with the reason, the right one signs in', async () => {
    await waitExists('#activation-code');
    if (!(await browser.$('#backend-url').isExisting())) await browser.$('button*=Advanced').click();
    await waitExists('#backend-url');
    await browser.$('#backend-url').setValue(world.backend.api);
    const code = await browser.$('#activation-code');
    await code.setValue('e2ebad01');
    assert.equal(await code.getValue(), 'E2EBAD01');
    await browser.$('button=Activate Device').click();
    await toast('Invalid activation code');
    assert.equal((await world.requestsTo('/api/v1/desktop/activate')).length, 1);
    await code.setValue(GOOD_CODE);
    await browser.$('button=Activate Device').click();
    await waitText('[aria-current="page"]', 'Settings');
    const sent = (await world.requestsTo('/api/v1/desktop/activate')).map((r) => JSON.parse(r.body).code);
    assert.deepEqual(sent, ['E2EBAD01', GOOD_CODE]);
  });

  test('each view shows the real data of the signed-in device', async () => {
    // Connection: the account from the activation, the live connection, the configured server.
    await openPage('Connection');
    await waitText('[aria-current="page"]', 'Connection');
    await waitText('[data-testid="account-name"]', 'Erin Example');
    assert.equal(await textOf('[data-testid="account-email"]'), 'erin@example.com');
    assert.equal(await textOf('[data-testid="server-url"]'), world.backend.api);
    assert.notEqual(await textOf('[data-testid="device-name"]'), 'Loading...');
    await waitText('main header', (t) => t.includes('Connected') && !t.includes('Disconnected'), 'status badge');

    // Notifications: the shipped ringtones and the real output devices.
    await openPage('Notifications');
    const ringtone = await browser.$('#ringtone-select');
    await waitExists('#ringtone-select');
    // Nothing stored yet: the built-in ring pattern is what rings, and the select says so.
    await waitText('#ringtone-select', 'Default ring');
    assert.equal(await textOf('#audio-device-select'), 'System Default');
    await ringtone.click();
    await waitExists('[role="option"]');
    const names = await textsOf('[role="option"]');
    assert.ok(names.length >= 20, `ringtone list: ${names}`);
    assert.ok(names.some((n) => n.includes('Teams Ringtone - bop')) || names.some((n) => /bop/i.test(n)), `ringtone list: ${names}`);
    await browser.keys('Escape');

    // Settings: the stored values.
    await openPage('Settings');
    await waitExists('#theme');
    const stored = world.settings();
    const themeLabel = { system: 'Follow System', light: 'Light', dark: 'Dark' }[stored.theme] ?? 'Follow System';
    await waitText('#theme', themeLabel);
    assert.equal(await browser.$('#delay').getValue(), String(stored.auto_open_delay_seconds ?? 0));

    // Logs: what the program wrote to debug.log, newest first.
    await openPage('Logs');
    await waitExists('[data-testid="log-list"]');
    const lines = readFileSync(world.debugLog, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    const shown = await textsOf('[data-testid="log-message"]');
    assert.ok(shown.length >= lines.length, `${shown.length} rows for ${lines.length} stored entries`);
    assert.equal(shown[shown.length - 1], lines[0].message);
  });

  test('a settings change reaches settings.json and survives a restart', async () => {
    await openPage('Settings');
    await browser.$('#theme').click();
    await browser.$('[role="option"]=Light').click();
    await toast('Theme changed to Light');
    await waitFor('theme in settings.json', () => world.settings().theme === 'light');
    assert.equal(await browser.execute(() => document.documentElement.classList.contains('dark')), false);

    // Enough stored entries that the log list overflows its box after the restart.
    const filler = Array.from({ length: 120 }, (_, i) =>
      JSON.stringify({ id: `filler-${i}`, timestamp: '2026-01-02 03:04:05', type: 'info', message: `filler entry ${i}` }),
    ).join('\n');
    appendFileSync(world.debugLog, filler + '\n');

    await startProgram();
    await waitText('nav[aria-label="breadcrumb"]', (t) => t.includes('Norvane'), 'signed-in layout after the restart');
    await openPage('Settings');
    await waitText('#theme', 'Light');
    assert.equal(await browser.execute(() => document.documentElement.classList.contains('dark')), false);
  });

  test('Logs: Download saves a new file in the download folder and says where; a failure says why', async () => {
    await openPage('Logs');
    await waitExists('[data-testid="log-list"]');
    const download = await browser.$('button=Download');
    await download.click();
    const saved = await toast('Logs saved to ');
    const first = saved.slice(saved.indexOf(world.downloads)).trim();
    assert.ok(first.startsWith(path.join(world.downloads, 'vek-norvane-logs-')) && first.endsWith('.txt'), saved);
    const text = readFileSync(first, 'utf8');
    const shown = await textsOf('[data-testid="log-message"]');
    assert.ok(text.startsWith('['), text.slice(0, 80));
    assert.equal(text.split('\n\n').length, shown.length);
    assert.ok(text.includes(`] [INFO] ${shown[shown.length - 1]}`));

    // Another download never replaces the first.
    writeFileSync(first + '.mark', '');
    await download.click();
    await browser.waitUntil(async () => readdirSync(world.downloads).filter((f) => f.endsWith('.txt')).length === 2);
    assert.equal(readFileSync(first, 'utf8'), text);

    // No folder can be made where a file stands: the toast gives the reason.
    rmSync(world.downloads, { recursive: true });
    writeFileSync(world.downloads, 'not a folder');
    await download.click();
    const failed = await toast('Download failed: ');
    assert.match(failed, /Dl/);
    assert.match(failed, /File exists|Not a directory/);
    rmSync(world.downloads);
    mkdirSync(world.downloads);
  });

  test('the log list scrolls from the keyboard', async () => {
    await openPage('Logs');
    await waitExists('[data-testid="log-list"]');
    await browser.execute(() => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Download')?.focus());
    await browser.keys('Tab');
    const state = () =>
      browser.execute(() => {
        const list = document.querySelector('[data-testid="log-list"]');
        let box = list?.parentElement ?? null;
        while (box && !(box.scrollHeight > box.clientHeight && /(auto|scroll)/.test(getComputedStyle(box).overflowY))) box = box.parentElement;
        return { focused: !!box && document.activeElement === box, top: box?.scrollTop ?? -1, overflow: !!box };
      });
    const before = await state();
    assert.ok(before.overflow, 'the list does not overflow its box');
    assert.ok(before.focused, 'Tab from Download does not reach the list');
    assert.equal(before.top, 0);
    await browser.keys('PageDown');
    await browser.waitUntil(async () => (await state()).top > 0, { timeoutMsg: 'PageDown did not scroll the list' });
  });

  test('no browser menu in app windows; text fields keep their editing menu', async () => {
    const rightClick = async (selector) => {
      const at = await browser.execute((sel) => {
        const el = document.querySelector(sel);
        el.scrollIntoView({ block: 'center' });
        const r = el.getBoundingClientRect();
        return { x: Math.round(r.left + Math.min(r.width / 2, 20)), y: Math.round(r.top + r.height / 2) };
      }, selector);
      // The driver's own synthetic clicks open no context menu: click as a mouse does.
      rightClickAt(at.x, at.y);
      // A menu may take a moment on a busy machine; none may appear within that moment either.
      let menus = [];
      const end = Date.now() + 5000;
      while (Date.now() < end && (menus = popupMenus()).length === 0) await sleep(200);
      if (menus.length) execFileSync('xdotool', ['key', 'Escape']);
      await sleep(300);
      return menus.length;
    };
    await openPage('Settings');
    await waitExists('#delay');
    assert.equal(await rightClick('main h1'), 0, 'a context menu opened on the page');
    assert.ok((await rightClick('#delay')) > 0, 'no editing menu on a text field');
  });

  test('a refused volume change shows the stored volume and the reason', async () => {
    await openPage('Notifications');
    const thumbSelector = '[role="slider"][aria-label="Volume"]';
    await waitExists(thumbSelector);
    const stored = world.settings().ringtone_volume;
    const percent = `${Math.round(stored * 100)}%`;
    await waitText('[data-testid="volume-text"]', percent);
    const valueNow = () => browser.execute((sel) => Number(document.querySelector(sel)?.getAttribute('aria-valuenow')), thumbSelector);
    assert.equal(await valueNow(), stored);
    // The settings file cannot be read or replaced while a folder stands in its place.
    const file = world.settingsFile;
    const kept = readFileSync(file, 'utf8');
    rmSync(file);
    mkdirSync(file);
    try {
      await browser.execute((sel) => document.querySelector(sel)?.focus(), thumbSelector);
      await browser.keys('ArrowRight');
      await toast('Failed to update volume: ');
      await browser.waitUntil(async () => (await valueNow()) === stored, { timeoutMsg: 'the handle kept the refused value' });
      assert.equal(await textOf('[data-testid="volume-text"]'), percent);
    } finally {
      rmSync(file, { recursive: true });
      writeFileSync(file, kept);
    }
  });

  /** Clicks like a user; while a toast still lies over the element, waits for it to go and tries again. */
  async function clickPast(element) {
    for (let attempt = 0; ; attempt++) {
      try {
        return await element.click();
      } catch (error) {
        if (attempt >= 20 || !/click intercepted/.test(String(error))) throw error;
        await new Promise((resolve) => setTimeout(resolve, 500));
      }
    }
  }

  test('Linux texts and behaviour: the native notification note, the one-shot test sound', async () => {
    await openPage('Notifications');
    await waitExists('#native-notifications');
    const native = await browser.$('#native-notifications');
    await clickPast(native);
    await toast('System notifications enabled');
    const note = await textOf('main');
    assert.ok(!/Windows|Action Center|WSL/.test(note), note);
    assert.ok(note.includes("desktop's notification server"));
    await clickPast(native);
    await toast('System notifications disabled');

    // The test sound plays once; when it has ended the button offers Test again by itself.
    await clickPast(await browser.$('button=Test'));
    const testButton = () => browser.execute(() => [...document.querySelectorAll('button')].map((b) => b.textContent?.trim()).find((t) => t === 'Test' || t === 'Stop'));
    // (The sound is short: under load it may be over before a poll sees "Stop".)
    await toast('Playing ringtone (click Stop to end)');
    await browser.waitUntil(async () => (await testButton()) === 'Test', { timeout: 20_000, timeoutMsg: 'the button stayed on Stop after the sound ended' });
  });

  /** What each window other than the main one shows: its page, the call it shows, whether a card shows. */
  async function callWindows() {
    const out = [];
    for (const handle of await browser.getWindowHandles()) {
      if (handle === mainHandle) continue;
      try {
        await browser.switchToWindow(handle);
        const page = await browser.execute(() => ({
          path: location.pathname,
          callId: new URLSearchParams(location.search).get('call_id'),
          card: document.querySelector('.notification-container') !== null,
        }));
        out.push({ handle, ...page });
      } catch {
        // a window closing meanwhile
      }
    }
    return out;
  }

  /** The windows that hold the call page loaded and ready, showing no call; waits for one. */
  async function readyCallWindows() {
    let ready = [];
    await browser.waitUntil(async () => (ready = (await callWindows()).filter((w) => w.path === '/notification.html' && !w.card)).length > 0, {
      timeout: 60_000,
      timeoutMsg: 'no call window was kept ready',
    });
    return ready.map((w) => w.handle);
  }

  /** Finds the window showing the call `callId`, by its page, and switches to it. */
  async function switchToCallWindow(callId) {
    let found = null;
    await browser.waitUntil(async () => (found = (await callWindows()).find((w) => w.path === '/notification.html' && w.callId === callId && w.card)) !== undefined, {
      timeout: 30_000,
      timeoutMsg: `no call window shows ${callId}`,
    });
    await browser.switchToWindow(found.handle);
    return found.handle;
  }

  /** The call windows a user sees now (X window ids). */
  function visibleCallWindows() {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Incoming Call$'], { encoding: 'utf8' }).split('\n').filter(Boolean);
    } catch {
      return []; // xdotool exits 1 when nothing matches
    }
  }

  /** Waits until the call window `handle` no longer shows a call: closed, or hidden and kept ready. */
  async function callWindowDone(handle, what) {
    await browser.waitUntil(
      async () => {
        const w = (await callWindows()).find((c) => c.handle === handle);
        return (!w || !w.card) && visibleCallWindows().length === 0;
      },
      { timeoutMsg: `the call window stayed after ${what}` },
    );
  }

  function incomingCall(id, name) {
    return world.push({ type: 'incoming_call', data: { call_id: id, from: '+15550001', to: '+15550002', caller_name: name } });
  }

  test('an incoming call shows in the kept-ready call window: the caller, nothing of the main window, Accept and Reject work', async (t) => {
    await browser.switchToWindow(mainHandle);
    // A backend that no longer knows the device: only the main window's start-up asks, and the
    // call window must neither ask nor act on it (no logout, no toast over the buttons).
    await world.deviceStatus(404, { error: 'Device not found' });
    const statusAsked = (await world.requestsTo('/api/v1/desktop/me')).length;
    // The call page waits loaded in a hidden window before any call comes.
    const ready = await readyCallWindows();
    assert.deepEqual(visibleCallWindows(), [], 'a call window shows before any call');
    await browser.switchToWindow(mainHandle);
    assert.equal((await incomingCall('e2e-call-1', 'Zed Caller')).ok, true, 'no cable connection to push the call on');
    const call = await switchToCallWindow('e2e-call-1');
    assert.ok(ready.includes(call), 'the call opened a window of its own instead of the kept-ready one');
    await waitText('.caller-name', 'Zed Caller');
    assert.equal(await textOf('.avatar-initials'), 'ZC');
    assert.ok((await textOf('.contact-details-column'))?.includes('+15550001'));
    await waitFor('the call window to show', () => visibleCallWindows().length === 1);

    // Its final look from its first paint: light, as stored, before anything was painted.
    const look = await browser.execute(() => {
      const themed = performance.getEntriesByName('notification-themed')[0];
      const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
      return {
        dark: document.documentElement.classList.contains('dark'),
        transparentRoot: getComputedStyle(document.documentElement).backgroundColor,
        themedAt: themed ? themed.startTime : null,
        paintedAt: paint ? paint.startTime : null,
      };
    });
    t.diagnostic(`call window paint: ${JSON.stringify(look)}`);
    assert.equal(look.dark, false, 'the call window is not in the stored light theme');
    assert.notEqual(look.themedAt, null, 'the card was shown without waiting for its theme');
    if (look.paintedAt !== null) assert.ok(look.paintedAt >= look.themedAt, JSON.stringify(look));
    assert.equal(look.transparentRoot, 'rgba(0, 0, 0, 0)');

    await sleep(1500);
    assert.deepEqual(await toastTexts(), []);
    assert.equal((await world.requestsTo('/api/v1/desktop/me')).length, statusAsked, 'the call window asked for the device status');

    await browser.$('.btn-accept').click();
    await waitFor('the Teams link', () => world.links().includes('accept-call%3Ae2e-call-1'));
    await callWindowDone(call, 'Accept');

    // The next call again takes a window kept ready, and Reject reaches the backend.
    const readyAgain = await readyCallWindows();
    await browser.switchToWindow(mainHandle);
    assert.equal((await incomingCall('e2e-call-2', 'Yara Second')).ok, true, 'no cable connection for the second call');
    const second = await switchToCallWindow('e2e-call-2');
    assert.ok(readyAgain.includes(second), 'the second call opened a window of its own instead of the kept-ready one');
    await waitText('.caller-name', 'Yara Second');
    await browser.$('.btn-reject').click();
    await waitFor('reject_call', async () => (await world.actions('reject_call')).some((d) => d.call_id === 'e2e-call-2'));
    await callWindowDone(second, 'Reject');

    // Still signed in: nothing logged the device out.
    await browser.switchToWindow(mainHandle);
    assert.deepEqual(await world.actions('desktop_disconnected'), []);
    assert.ok((await textOf('nav[aria-label="breadcrumb"]'))?.includes('Norvane'), 'signed out');
    assert.ok(!world.links().includes('e2e-call-2'));
  });
});
