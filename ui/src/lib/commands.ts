// Wrappers of the native commands that the stores or several views share.
import { invoke, isDesktopShell, errorText } from './bridge';
import type { AuthToken, ConnectionStatus, DeviceInfo, Settings } from './types';

export const getDeviceInfo = () => invoke<DeviceInfo>('get_device_info');

export async function activateDevice(code: string, backendUrl: string): Promise<string> {
  const args = { code, backend_url: backendUrl };
  // The code is a credential: the console shows only its length.
  console.log('📤 Activating device with:', { code: `<${code.length} characters>`, backend_url: backendUrl });
  console.log('🔑 Activation code length:', code.length);
  console.log('🌐 Backend URL:', backendUrl);
  return invoke<string>('activate_device', args);
}

/**
 * The stored sign-in record; null only when none is stored. Rejects with the command's text
 * when the store cannot answer (a locked keyring): that is not "signed out".
 */
export async function getStoredToken(): Promise<AuthToken | null> {
  return (await invoke<AuthToken | null>('get_stored_token')) ?? null;
}

export const logoutDevice = () => invoke<void>('logout');
export const closeApplication = () => invoke<void>('close_application');
export const getConnectionStatus = () => invoke<string>('get_connection_status');
export const reconnectWebSocket = () => invoke<void>('reconnect_websocket');
export const getSettings = () => invoke<Settings>('get_settings');
export const sendSettings = (settings: Settings) => invoke<void>('update_settings', { newSettings: settings });

export function trayIconFor(status: string): string {
  switch (status) {
    case 'connected':
      return 'tray-connected';
    case 'connecting':
    case 'reconnecting':
      return 'tray-connecting';
    case 'expired':
      return 'tray-expired';
    default:
      return 'tray-disconnected';
  }
}

/** Mirrors a connection status into the tray icon; never rejects. */
export async function updateTrayIcon(status: ConnectionStatus | string): Promise<void> {
  if (!isDesktopShell) return;
  const iconName = trayIconFor(status);
  try {
    await invoke('update_tray_icon', { iconName });
    console.log('🎨 Tray icon updated to:', iconName);
  } catch (error) {
    console.error('Failed to update tray icon:', errorText(error));
  }
}
