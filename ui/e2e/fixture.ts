// Serves the built pages with the program's content security policy and injects a
// recording fake of the native bridge before any page script runs.
import { test as base, expect, type Page } from '@playwright/test';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { readBuildValues } from '../build-values';

// The version and default backend address the pages were built with.
export const BUILD = readBuildValues();

// Built by `npm run test:browser` beside the test results: the program's own dist/ is a build
// input, which a test run must leave alone.
const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'test-results', 'dist');
const mime: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};
// No inline scripts and no data: URLs: the same rules the program's pages are served with.
const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src 'self' ws: wss: https:";

export type Answer = { value?: unknown; error?: string; hold?: boolean };
export interface FakeConfig {
  answers?: Record<string, Answer | Answer[]>;
  windowLabel?: string;
  platform?: string;
}
export interface Call {
  cmd: string;
  args: Record<string, unknown> | null;
}

export const TOKEN = {
  token: 'secret-token',
  websocket_url: 'wss://api.norvane.example/cable',
  user_id: 7,
  user_name: 'Ada Lovelace',
  user_email: 'ada@example.com',
  expires_at: '2030-01-01T00:00:00Z',
  teams_app_url: 'https://teams.example/app',
};
export const DEVICE = { device_id: '0123456789abcdef-device', device_name: 'desk-linux', machine_id: 'm', platform: 'linux', app_version: '1.5.0' };
export const SETTINGS = {
  sound_enabled: true,
  auto_start: false,
  notification_position: 'bottom_right',
  ringtone_volume: 0.5,
  ringtone_path: '/sounds/classic.mp3',
  theme: 'dark',
  audio_device: 'default',
  backend_url: 'https://api.norvane.example',
  auto_open_action_url: true,
  allow_backend_sync: true,
  auto_open_trigger: 'after_accept',
  auto_open_delay_seconds: 0,
  ringtone: null,
  ringtone_enabled: true,
  use_native_notifications: false,
  notification_scale: 1,
  dismissed_update_version: null,
};

function installFake(config: FakeConfig) {
  const calls: { cmd: string; args: unknown }[] = [];
  const listeners: Record<string, ((p: unknown) => void)[]> = {};
  const held: Record<string, { res: (v: unknown) => void; rej: (e: unknown) => void }[]> = {};
  const answers: Record<string, unknown> = JSON.parse(JSON.stringify(config.answers ?? {}));
  const label = config.windowLabel ?? 'main';
  (window as unknown as Record<string, unknown>).__fake = {
    calls,
    listeners,
    answers,
    held,
    release(cmd: string, answer: { value?: unknown; error?: string }) {
      const h = held[cmd]?.shift();
      if (!h) throw new Error('nothing held for ' + cmd);
      if (answer.error !== undefined) h.rej(answer.error);
      else h.res(answer.value ?? null);
    },
  };
  (window as unknown as Record<string, unknown>).__NORVANE__ = {
    platform: config.platform ?? 'linux',
    invoke(cmd: string, args?: Record<string, unknown>) {
      calls.push({ cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
      let a = answers[cmd] as Answer | Answer[] | undefined;
      if (Array.isArray(a)) a = a.length > 1 ? a.shift() : a[0];
      if (a?.hold) return new Promise((res, rej) => (held[cmd] ??= []).push({ res, rej }));
      if (a && a.error !== undefined) return Promise.reject(a.error);
      return Promise.resolve(a?.value ?? null);
    },
    listen(event: string, handler: (p: unknown) => void) {
      calls.push({ cmd: 'plugin:event|listen', args: { event } });
      if (label !== 'main') return Promise.reject('Command plugin:event|listen not allowed by ACL');
      (listeners[event] ??= []).push(handler);
      return Promise.resolve(() => {
        listeners[event] = listeners[event].filter((h) => h !== handler);
      });
    },
    __dispatch(event: string, payload: unknown) {
      for (const h of [...(listeners[event] ?? [])]) h(payload);
    },
  };
}

/** The answers of a signed-in, connected program; override per test. */
export function signedIn(overrides: Record<string, Answer | Answer[]> = {}): FakeConfig {
  return {
    answers: {
      get_device_info: { value: DEVICE },
      get_stored_token: { value: TOKEN },
      get_settings: { value: SETTINGS },
      get_backend_url: { value: SETTINGS.backend_url },
      check_device_status: { value: { active: true } },
      get_connection_status: { value: 'connected' },
      get_default_ringtones: { value: [['Classic', '/sounds/classic.mp3'], ['Chime', '/sounds/chime.mp3']] },
      get_audio_devices: { value: [['default', 'Speakers (Default)'], ['device_0', 'Speakers'], ['device_1', 'USB Headset']] },
      get_debug_logs: { value: [] },
      ...overrides,
    },
  };
}

export function signedOut(overrides: Record<string, Answer | Answer[]> = {}): FakeConfig {
  return signedIn({ get_stored_token: { value: null }, get_connection_status: { value: 'disconnected' }, reconnect_websocket: { error: 'No token stored' }, ...overrides });
}

export class Bridge {
  constructor(private page: Page) {}
  async open(config: FakeConfig, url = '/') {
    await this.page.addInitScript(installFake, config);
    await this.page.goto(url);
  }
  calls(): Promise<Call[]> {
    return this.page.evaluate(() => (window as never as { __fake: { calls: Call[] } }).__fake.calls);
  }
  async commands(filter?: (c: Call) => boolean): Promise<string[]> {
    const calls = await this.calls();
    return calls.filter(filter ?? (() => true)).map((c) => (c.cmd === 'plugin:event|listen' ? `listen:${(c.args as { event: string }).event}` : c.cmd));
  }
  async callsOf(cmd: string): Promise<(Record<string, unknown> | null)[]> {
    return (await this.calls()).filter((c) => c.cmd === cmd).map((c) => c.args);
  }
  /** Waits until `cmd` has been invoked `times` times in all. */
  async waitFor(cmd: string, times = 1): Promise<void> {
    await expect.poll(async () => (await this.callsOf(cmd)).length, { message: `waiting for ${cmd} ×${times}` }).toBeGreaterThanOrEqual(times);
  }
  async trayIcons(): Promise<string[]> {
    return (await this.callsOf('update_tray_icon')).map((a) => String(a?.iconName));
  }
  emit(event: string, payload: unknown): Promise<void> {
    return this.page.evaluate(([e, p]) => (window.__NORVANE__ as never as { __dispatch: (e: string, p: unknown) => void }).__dispatch(e as string, p), [event, payload] as const);
  }
  answer(cmd: string, answer: Answer | Answer[]): Promise<void> {
    return this.page.evaluate(([c, a]) => {
      (window as never as { __fake: { answers: Record<string, unknown> } }).__fake.answers[c as string] = a;
    }, [cmd, answer] as const);
  }
  release(cmd: string, answer: { value?: unknown; error?: string }): Promise<void> {
    return this.page.evaluate(([c, a]) => (window as never as { __fake: { release: (c: string, a: unknown) => void } }).__fake.release(c as string, a), [cmd, answer] as const);
  }
  /** Waits until every event listener of the main window is registered. */
  async ready(): Promise<void> {
    await expect.poll(() => this.page.evaluate(() => Object.keys((window as never as { __fake: { listeners: object } }).__fake.listeners).length)).toBe(9);
  }
}

export const test = base.extend<{ bridge: Bridge; cspViolations: string[] }>({
  cspViolations: async ({ page }, use) => {
    const seen: string[] = [];
    page.on('console', (m) => {
      if (m.type() === 'error' && /Content Security Policy/i.test(m.text())) seen.push(m.text());
    });
    await use(seen);
  },
  bridge: async ({ page, cspViolations }, use) => {
    void cspViolations;
    await page.route('http://norvane.test/**', async (route) => {
      const url = new URL(route.request().url());
      let rel = decodeURIComponent(url.pathname).replace(/^\/+/, '') || 'index.html';
      let body: Buffer;
      try {
        body = await readFile(path.join(dist, rel));
      } catch {
        rel = 'index.html';
        body = await readFile(path.join(dist, rel));
      }
      const ext = path.extname(rel);
      const headers: Record<string, string> = { 'content-type': mime[ext] ?? 'application/octet-stream' };
      if (ext === '.html') headers['content-security-policy'] = CSP;
      await route.fulfill({ status: 200, headers, body });
    });
    await use(new Bridge(page));
    // The pages must run under the policy they are served with: no inline script, no data: URL.
    expect(cspViolations).toEqual([]);
  },
});

export { expect };

/** The visible toast holding `text`, exactly. */
export function toast(page: Page, text: string) {
  return page.locator('[data-sonner-toast]').filter({ has: page.getByText(text, { exact: true }) });
}

export async function screenshot(page: Page, name: string): Promise<void> {
  await page.screenshot({ path: `test-results/screenshots/${name}.png` });
}

/** The percent-encoded context of the Teams calling-tab link. */
export const TEAMS_CONTEXT = '%7B%22subEntityId%22%3A%22connect-norvane%3A%22%7D';
