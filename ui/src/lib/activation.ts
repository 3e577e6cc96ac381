import { toast } from 'svelte-sonner';
import { activateDevice } from './commands';
import { ALERT } from './alerts';
import { loadSettings } from './stores/settings.svelte';
import { navigateTo } from './stores/page.svelte';
import { readSignIn } from './stores/auth.svelte';
import { whileActivating } from './stores/connection.svelte';

/**
 * Activates the device and, on success, shows the command's message, reloads the settings,
 * opens the Settings page and reads back the stored sign-in. Rejects with the command's error.
 * Withdraws the errors that the activation resolves.
 */
export async function activateAndSignIn(code: string, backendUrl: string): Promise<void> {
  const message = await whileActivating(() => activateDevice(code, backendUrl));
  // What an earlier failure or a lost sign-in asked of the user is done now.
  toast.dismiss(ALERT.activation);
  toast.dismiss(ALERT.reactivate);
  toast.success(message);
  await loadSettings();
  navigateTo('settings');
  await readSignIn();
}
