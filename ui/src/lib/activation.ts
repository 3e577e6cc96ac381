import { toast } from 'svelte-sonner';
import { activateDevice, getStoredToken } from './commands';
import { loadSettings } from './stores/settings.svelte';
import { navigateTo } from './stores/page.svelte';
import { setAuthToken } from './stores/auth.svelte';

/**
 * Activates the device and, on success, shows the command's message, reloads the settings,
 * opens the Settings page and reads back the stored sign-in. Rejects with the command's error.
 */
export async function activateAndSignIn(code: string, backendUrl: string): Promise<void> {
  const message = await activateDevice(code, backendUrl);
  toast.success(message);
  await loadSettings();
  navigateTo('settings');
  setAuthToken(await getStoredToken());
}
