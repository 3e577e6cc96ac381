import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, deferred, type FakeBridge } from '../test-bridge';
import type { ConnectionStatus } from '../types';

let fake: FakeBridge;
let log: ReturnType<typeof vi.spyOn>;

async function monitor(start: ConnectionStatus = 'disconnected') {
  vi.resetModules();
  fake = installFakeBridge();
  const m = await import('./connection.svelte');
  if (start !== 'disconnected') m.setConnectionStatus(start);
  fake.calls.length = 0;
  log.mockClear();
  return m;
}

const sent = () => fake.calls.map((c) => (c.cmd === 'update_tray_icon' ? `tray:${c.args?.iconName}` : c.cmd));

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-01T10:00:00Z') });
  log = vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('checkConnection decision table', () => {
  it.each<[string, ConnectionStatus, ConnectionStatus, string[]]>([
    ['expired', 'connected', 'expired', ['get_connection_status', 'tray:tray-expired']],
    ['expired', 'expired', 'expired', ['get_connection_status']],
    ['connected', 'connecting', 'connected', ['get_connection_status', 'tray:tray-connected']],
    ['connected', 'connected', 'connected', ['get_connection_status']],
    ['reconnecting', 'disconnected', 'connecting', ['get_connection_status', 'tray:tray-connecting']],
    ['reconnecting', 'connected', 'connecting', ['get_connection_status', 'tray:tray-connecting']],
    ['reconnecting', 'connecting', 'connecting', ['get_connection_status']],
    ['reconnecting', 'reconnecting', 'reconnecting', ['get_connection_status']],
    ['disconnected', 'expired', 'expired', ['get_connection_status']],
    ['disconnected', 'disconnected', 'connecting', ['get_connection_status', 'tray:tray-connecting', 'reconnect_websocket']],
    [
      'disconnected',
      'connected',
      'connecting',
      ['get_connection_status', 'tray:tray-disconnected', 'tray:tray-connecting', 'reconnect_websocket'],
    ],
    ['something-new', 'connected', 'connected', ['get_connection_status']],
  ])('native %s while %s → %s', async (answer, start, end, commands) => {
    const m = await monitor(start);
    fake.answer('get_connection_status', { value: answer });
    await m.checkConnection();
    expect(m.connectionStatus.value).toBe(end);
    expect(sent()).toEqual(commands);
  });

  it('a failing status query changes nothing', async () => {
    const m = await monitor('connected');
    fake.answer('get_connection_status', { error: 'boom' });
    await m.checkConnection();
    expect(m.connectionStatus.value).toBe('connected');
    expect(sent()).toEqual(['get_connection_status']);
  });

  // On a busy machine the answer to a check sent before the device was activated arrives after
  // the activation's own connection is up: "disconnected" is no longer true then.
  it.each([
    ['began after the check was sent', true],
    ['is still running when the answer comes', false],
  ])('an answer overlapping an activation that %s is not acted on', async (_name, activationEnds) => {
    const m = await monitor();
    const status = deferred();
    const activation = deferred();
    fake.answer('get_connection_status', () => status.promise);
    const check = m.checkConnection();
    const activating = m.whileActivating(() => activation.promise);
    if (activationEnds) {
      activation.resolve('activated');
      await activating;
    }
    status.resolve('disconnected');
    await check;
    expect(sent()).toEqual(['get_connection_status']);
    expect(m.connectionStatus.value).toBe('disconnected');

    // The next check, with no activation overlapping it, acts again.
    activation.resolve('activated');
    await activating;
    fake.answer('get_connection_status', { value: 'connected' });
    await m.checkConnection();
    expect(m.connectionStatus.value).toBe('connected');
  });

  it('a refused reconnect goes back to disconnected', async () => {
    const m = await monitor();
    fake.answer('get_connection_status', { value: 'disconnected' });
    fake.answer('reconnect_websocket', { error: 'No token' });
    await m.checkConnection();
    expect(m.connectionStatus.value).toBe('disconnected');
    expect(sent()).toEqual(['get_connection_status', 'tray:tray-connecting', 'reconnect_websocket', 'tray:tray-disconnected']);
  });
});

describe('reconnect', () => {
  it('runs one request at a time; a call made meanwhile returns at once', async () => {
    const m = await monitor();
    const hold = deferred();
    fake.answer('reconnect_websocket', () => hold.promise);
    const first = m.tryReconnect();
    await m.tryReconnect();
    expect(fake.calls.filter((c) => c.cmd === 'reconnect_websocket')).toHaveLength(1);
    hold.resolve(null);
    await first;
    await m.tryReconnect();
    expect(fake.calls.filter((c) => c.cmd === 'reconnect_websocket')).toHaveLength(2);
  });

  it('setting the same status again still sends the tray icon but logs no change', async () => {
    const m = await monitor('connected');
    m.setConnectionStatus('connected');
    expect(sent()).toEqual(['tray:tray-connected']);
    expect(log.mock.calls.filter((c: unknown[]) => String(c[0]).startsWith('🔗'))).toEqual([]);
  });
});

describe('monitoring timer', () => {
  const checks = () => fake.calls.filter((c) => c.cmd === 'get_connection_status').length;

  it.each([
    [false, [1, 2, 3]],
    [true, [0, 1, 2]],
  ])('skip first check %s: checks after 0, one and two intervals are %j', async (skip, expected) => {
    const m = await monitor('connected');
    fake.answer('get_connection_status', { value: 'connected' });
    const handle = m.startConnectionMonitoring(30_000, skip);
    const seen = [checks()];
    await vi.advanceTimersByTimeAsync(30_000);
    seen.push(checks());
    await vi.advanceTimersByTimeAsync(30_000);
    seen.push(checks());
    clearInterval(handle);
    expect(seen).toEqual(expected);
  });

  it.each([
    [60_000, false],
    [60_001, true],
    [3_600_000, true],
  ])('a gap of %i ms since the previous check is reported as sleep: %s', async (gap, reported) => {
    const m = await monitor('connected');
    fake.answer('get_connection_status', { value: 'connected' });
    await m.checkConnection();
    vi.setSystemTime(Date.now() + gap);
    log.mockClear();
    await m.checkConnection();
    const sleepLines = log.mock.calls.filter((c: unknown[]) => String(c[0]).startsWith('😴'));
    expect(sleepLines.length > 0).toBe(reported);
    if (reported) expect(sleepLines[0][0]).toBe(`😴 Detected sleep/wake cycle (${Math.round(gap / 1000)}s gap since last check)`);
  });

  it('without a token the status cycles through connecting and back at every interval', async () => {
    const m = await monitor();
    fake.answer('get_connection_status', { value: 'disconnected' });
    fake.answer('reconnect_websocket', { error: 'No token stored' });
    const handle = m.startConnectionMonitoring(30_000, true);
    await vi.advanceTimersByTimeAsync(60_000);
    clearInterval(handle);
    expect(sent()).toEqual([
      'get_connection_status', 'tray:tray-connecting', 'reconnect_websocket', 'tray:tray-disconnected',
      'get_connection_status', 'tray:tray-connecting', 'reconnect_websocket', 'tray:tray-disconnected',
    ]);
  });
});
