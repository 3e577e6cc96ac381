// The call window's theme: the stored setting, with "system" following the desktop's.
import { invoke, errorText } from './bridge';
import type { Settings } from './types';

/** Reads the setting and puts the page in that theme (dark when it cannot be read). */
export async function applyCallTheme(): Promise<void> {
  let dark = true;
  try {
    const settings = await invoke<Settings>('get_settings');
    const theme = settings?.theme;
    if (theme === 'system') dark = window.matchMedia('(prefers-color-scheme: dark)').matches;
    else dark = theme === 'dark';
    console.log('🎨 Notification window theme:', theme, '→', dark ? 'dark' : 'light');
  } catch (error) {
    console.error('Failed to load theme:', errorText(error));
  }
  document.documentElement.classList.toggle('dark', dark);
}
