import { toast } from 'svelte-sonner';
import { ownedStore } from './store.svelte';
import { getDeviceInfo, getStoredToken } from '../commands';
import { errorText } from '../bridge';
import { ALERT } from '../alerts';
import type { AuthToken, DeviceInfo } from '../types';

const device = ownedStore<DeviceInfo | null>(null);
const token = ownedStore<AuthToken | null>(null);
// False until the secret store has answered whether a sign-in is stored, and again while it
// cannot answer (a locked keyring): the page then does not know whether the device is signed
// in, which must never read as "signed out".
const known = ownedStore<boolean>(false);

export const deviceInfo = device.store;
export const authToken = token.store;
export const signInKnown = known.store;

/** Reads the device and the stored sign-in, both at once. */
export async function initAuth(): Promise<void> {
  await Promise.all([refreshDeviceInfo(), readSignIn()]);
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
    setAuthToken(await getStoredToken());
    toast.dismiss(ALERT.keyring);
    return 'read';
  } catch (error) {
    known.set(false);
    console.error('Failed to read the sign-in:', errorText(error));
    return 'unreadable';
  }
}

export function setAuthToken(record: AuthToken | null): void {
  token.set(record);
  known.set(true);
}

/** Forgets the sign-in in this page only; the native logout clears the stored one. */
export function clearAuthToken(): void {
  setAuthToken(null);
}
