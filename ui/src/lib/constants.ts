// The backend address used when none is configured; the native build uses the same value.
export const DEFAULT_BACKEND_URL = 'https://api.norvane.example';

// The front end's own version, shown in the sidebar.
export const APP_VERSION = '1.5.0';

// Hosts of the production backend; an address naming either selects the production Teams app.
export const PRODUCTION_HOSTS = ['api.norvane.example', 'app.norvane.example'];
export const TEAMS_APP_ID_PRODUCTION = '4f6a2c1e-7d3b-4e8a-9c5f-1b2d3e4f5a60';
export const TEAMS_APP_ID_OTHER = '9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d';
export const TEAMS_WEB_HOST = 'teams.microsoft.com';

export const USER_MANUAL_URL = 'https://norvane.example/docs/user-manual';
export const RELEASE_NOTES_URL = 'https://norvane.example/docs/release-notes';
export const PLACEHOLDER_EMAIL = 'user@norvane.example';

export const DEFAULT_TOAST_MS = 4000;
