import { toast } from 'svelte-sonner';
import { ownedStore } from './store.svelte';
import { getDeviceInfo, getStoredToken } from '../commands';
import { errorText } from '../bridge';
import { ALERT } from '../alerts';
import type { AuthToken, DeviceInfo } from '../types';

const device = ownedStore<DeviceInfo | null>(null);
const token = ownedStore<AuthToken | null>(null);
// True while the last read of the stored sign-in could not get an answer (a locked keyring):
// the page then does not know whether the device is signed in.
let unreadable = false;

export const deviceInfo = device.store;
export const authToken = token.store;

export async function initAuth(): Promise<void> {
  await refreshDeviceInfo();
  await readSignIn();
}

/** Reads the device details again; a failed read keeps what the page has. */
export async function refreshDeviceInfo(): Promise<void> {
  try {
    device.set(await getDeviceInfo());
  } catch (error) {
    console.error('Failed to read the device details:', errorText(error));
  }
}

/**
 * Reads the stored sign-in into the page. A store that cannot answer changes nothing: the
 * page keeps what it has and remembers that it does not know.
 */
export async function readSignIn(): Promise<'read' | 'unreadable'> {
  try {
    token.set(await getStoredToken());
    unreadable = false;
    toast.dismiss(ALERT.keyring);
    return 'read';
  } catch (error) {
    unreadable = true;
    console.error('Failed to read the sign-in:', errorText(error));
    return 'unreadable';
  }
}

/** True when the last read of the stored sign-in got no answer. */
export function signInUnreadable(): boolean {
  return unreadable;
}

export function setAuthToken(record: AuthToken | null): void {
  token.set(record);
  unreadable = false;
}

/** Forgets the sign-in in this page only; the native logout clears the stored one. */
export function clearAuthToken(): void {
  token.set(null);
  unreadable = false;
}
