// What the first frame depends on, read once per page before anything is drawn: the device,
// the stored sign-in, the settings (theme) and how the connection stands. The four commands
// go out at once, while the app's code is still loading.
import { initAuth } from './auth.svelte';
import { loadSettings } from './settings.svelte';
import { seedConnectionStatus } from './connection.svelte';
import { getConnectionStatus } from '../commands';
import { errorText } from '../bridge';

let reading: Promise<void> | null = null;

export function loadStartState(): Promise<void> {
  reading ??= Promise.all([
    initAuth(),
    loadSettings(),
    getConnectionStatus().then(seedConnectionStatus, (error) =>
      console.warn('⚠️  Could not read the connection status at start:', errorText(error)),
    ),
  ]).then(() => undefined);
  return reading;
}
