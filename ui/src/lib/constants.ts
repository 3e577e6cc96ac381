// The backend address used when none is configured and the version shown in the sidebar:
// the native build's own values (vite.config.ts).
export const DEFAULT_BACKEND_URL: string = __NORVANE_DEFAULT_BACKEND_URL__;
export const APP_VERSION: string = __NORVANE_VERSION__;

// Hosts of the production backend; an address naming either selects the production Teams app.
export const PRODUCTION_HOSTS = ['api.norvane.example', 'app.norvane.example'];
export const TEAMS_APP_ID_PRODUCTION = '4f6a2c1e-7d3b-4e8a-9c5f-1b2d3e4f5a60';
export const TEAMS_APP_ID_OTHER = '9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d';
export const TEAMS_WEB_HOST = 'teams.microsoft.com';

export const USER_MANUAL_URL = 'https://norvane.example/docs/user-manual';
export const RELEASE_NOTES_URL = 'https://norvane.example/docs/release-notes';
export const PLACEHOLDER_EMAIL = 'user@norvane.example';

export const DEFAULT_TOAST_MS = 4000;
