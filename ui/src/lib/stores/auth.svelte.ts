import { ownedStore } from './store.svelte';
import { getDeviceInfo, readStoredToken } from '../commands';
import { errorText } from '../bridge';
import type { AuthToken, DeviceInfo } from '../types';

const device = ownedStore<DeviceInfo | null>(null);
const token = ownedStore<AuthToken | null>(null);
// False until the secret store has answered whether a sign-in is stored. A store that cannot
// answer (a locked keyring) must never read as "signed out".
const known = ownedStore<boolean>(false);

export const deviceInfo = device.store;
export const authToken = token.store;
export const signInKnown = known.store;

/** Reads the device and the stored sign-in, both at once. */
export async function initAuth(): Promise<void> {
  const [deviceRead, tokenRead] = await Promise.allSettled([getDeviceInfo(), readStoredToken()]);
  if (deviceRead.status === 'fulfilled') device.set(deviceRead.value);
  else console.error('Failed to initialize auth:', errorText(deviceRead.reason));
  if (tokenRead.status === 'fulfilled') setAuthToken(tokenRead.value);
  else console.error('Failed to read the stored sign-in:', errorText(tokenRead.reason));
}

export function setAuthToken(record: AuthToken | null): void {
  token.set(record);
  known.set(true);
}

/** Forgets the sign-in in this page only; the native logout clears the stored one. */
export function clearAuthToken(): void {
  setAuthToken(null);
}
