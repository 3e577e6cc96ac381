export type ConnectionStatus = 'disconnected' | 'connecting' | 'reconnecting' | 'connected' | 'expired';

export interface Settings {
  sound_enabled?: boolean;
  auto_start?: boolean;
  notification_position?: string;
  ringtone_volume?: number;
  ringtone_path?: string | null;
  theme?: string;
  audio_device?: string;
  backend_url?: string;
  auto_open_action_url?: boolean;
  allow_backend_sync?: boolean;
  auto_open_trigger?: string;
  auto_open_delay_seconds?: number;
  ringtone?: string | null;
  ringtone_enabled?: boolean;
  use_native_notifications?: boolean;
  notification_scale?: number;
  dismissed_update_version?: string | null;
  [key: string]: unknown;
}

export interface AuthToken {
  token: string;
  websocket_url: string;
  user_id: number;
  user_name: string;
  user_email: string;
  expires_at: string;
  teams_app_url?: string | null;
}

export interface DeviceInfo {
  device_id: string;
  device_name: string;
  machine_id?: string;
  platform?: string;
  app_version?: string;
}

export interface LogEntry {
  id?: string;
  timestamp?: string;
  type?: string;
  message?: string;
  data?: unknown;
}
