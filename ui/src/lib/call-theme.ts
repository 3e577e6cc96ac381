// The call window's theme: the stored setting, with "system" following the desktop's.
import { invoke, errorText } from './bridge';
import type { Settings } from './types';

/** Puts the page in the theme the setting names ("system" follows the desktop's now). */
export function applyThemeSetting(theme: unknown): void {
  const dark = theme === 'system' ? window.matchMedia('(prefers-color-scheme: dark)').matches : theme === 'dark';
  console.log('🎨 Notification window theme:', theme, '→', dark ? 'dark' : 'light');
  document.documentElement.classList.toggle('dark', dark);
}

/** Reads the setting and puts the page in that theme (dark when it cannot be read). */
export async function applyCallTheme(): Promise<void> {
  try {
    const settings = await invoke<Settings>('get_settings');
    applyThemeSetting(settings?.theme);
  } catch (error) {
    console.error('Failed to load theme:', errorText(error));
    document.documentElement.classList.add('dark');
  }
}
