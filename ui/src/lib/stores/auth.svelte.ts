import { ownedStore } from './store.svelte';
import { getDeviceInfo, getStoredToken } from '../commands';
import { errorText } from '../bridge';
import type { AuthToken, DeviceInfo } from '../types';

const device = ownedStore<DeviceInfo | null>(null);
const token = ownedStore<AuthToken | null>(null);

export const deviceInfo = device.store;
export const authToken = token.store;

export async function initAuth(): Promise<void> {
  try {
    device.set(await getDeviceInfo());
    token.set(await getStoredToken());
  } catch (error) {
    console.error('Failed to initialize auth:', errorText(error));
  }
}

export function setAuthToken(record: AuthToken | null): void {
  token.set(record);
}

/** Forgets the sign-in in this page only; the native logout clears the stored one. */
export function clearAuthToken(): void {
  token.set(null);
}
