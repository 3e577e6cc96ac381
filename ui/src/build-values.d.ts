// Set at build time from ../build-values.ts (vite.config.ts).
declare const __NORVANE_VERSION__: string;
declare const __NORVANE_DEFAULT_BACKEND_URL__: string;
