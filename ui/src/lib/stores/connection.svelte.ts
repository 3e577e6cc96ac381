// Mirrors the native connection in the page: periodic checks, sleep detection, one
// reconnect request at a time, and the tray icon following every status set.
import { ownedStore } from './store.svelte';
import { getConnectionStatus, reconnectWebSocket, updateTrayIcon } from '../commands';
import { errorText } from '../bridge';
import type { ConnectionStatus } from '../types';

const SLEEP_GAP_MS = 60_000;
export const DEFAULT_CHECK_INTERVAL_MS = 30_000;

const status = ownedStore<ConnectionStatus>('disconnected');
export const connectionStatus = status.store;

let reconnectInFlight = false;
let lastCheckTime = Date.now();
// An activation starts a connection of its own. A status answer asked for before it began or
// while it runs is out of date by the time the page reads it (on a busy machine, after the new
// connection is up): acting on its "disconnected" would tear that connection down again.
let activationsRunning = 0;
let activationsBegun = 0;

/** Runs an activation; the monitor acts on no status answer that it overlaps. */
export async function whileActivating<T>(activation: () => Promise<T>): Promise<T> {
  activationsRunning += 1;
  activationsBegun += 1;
  try {
    return await activation();
  } finally {
    activationsRunning -= 1;
  }
}

export function setConnectionStatus(next: ConnectionStatus): void {
  const previous = status.store.value;
  if (next !== previous) {
    console.log(`🔗 Connection status: ${previous} → ${next}`);
    status.set(next);
  }
  void updateTrayIcon(next);
}

/**
 * The status the page starts from, as the native side reports it at start. A connection that
 * is down is left to the monitor, which also asks for the reconnect.
 */
export function seedConnectionStatus(answer: string): void {
  if (answer === 'connected') setConnectionStatus('connected');
  else if (answer === 'reconnecting') setConnectionStatus('connecting');
}

export async function tryReconnect(): Promise<void> {
  if (reconnectInFlight) return;
  reconnectInFlight = true;
  try {
    console.log('🔄 Triggering WebSocket reconnect (backend task was dead)...');
    setConnectionStatus('connecting');
    await reconnectWebSocket();
    console.log('✅ Reconnect command sent successfully');
  } catch (error) {
    console.error('❌ Reconnect command failed:', errorText(error));
    setConnectionStatus('disconnected');
  } finally {
    reconnectInFlight = false;
  }
}

export async function checkConnection(): Promise<void> {
  const now = Date.now();
  const gap = now - lastCheckTime;
  lastCheckTime = now;
  if (gap > SLEEP_GAP_MS) {
    console.log(`😴 Detected sleep/wake cycle (${Math.round(gap / 1000)}s gap since last check)`);
  }

  let answer: string;
  const begunBefore = activationsBegun;
  try {
    answer = await getConnectionStatus();
  } catch (error) {
    console.error('Failed to check connection:', errorText(error));
    return;
  }
  // Out of date: the next check asks again.
  if (activationsRunning > 0 || activationsBegun !== begunBefore) return;

  const current = status.store.value;
  switch (answer) {
    case 'expired':
      if (current !== 'expired') setConnectionStatus('expired');
      break;
    case 'connected':
      if (current !== 'connected') setConnectionStatus('connected');
      break;
    case 'reconnecting':
      if (current !== 'connecting' && current !== 'reconnecting') {
        console.log('🔄 Backend WS task is alive and reconnecting — waiting for it');
        setConnectionStatus('connecting');
      }
      break;
    case 'disconnected':
      if (current === 'expired') break;
      if (current !== 'disconnected') {
        console.log(`⚠️ Backend says disconnected (task dead), frontend was "${current}" — resetting`);
        setConnectionStatus('disconnected');
      }
      await tryReconnect();
      break;
    default:
      break;
  }
}

/** Checks every `intervalMs` (and at once unless told to skip); returns the timer handle. */
export function startConnectionMonitoring(
  intervalMs: number = DEFAULT_CHECK_INTERVAL_MS,
  skipFirstCheck = false,
): ReturnType<typeof setInterval> {
  if (!skipFirstCheck) void checkConnection();
  return setInterval(() => void checkConnection(), intervalMs);
}
