import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import tailwindcss from '@tailwindcss/vite';
import { svelteTesting } from '@testing-library/svelte/vite';
import { readBuildValues } from './build-values.ts';

const values = readBuildValues();

// Pages are served from the program's own scheme: relative asset paths, no inline
// scripts and no data: URLs (the content security policy refuses both).
export default defineConfig({
  base: './',
  plugins: [tailwindcss(), svelte(), svelteTesting()],
  define: {
    __NORVANE_VERSION__: JSON.stringify(values.version),
    __NORVANE_DEFAULT_BACKEND_URL__: JSON.stringify(values.default_backend_url),
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
    // Two entry pages: the main one, and one holding the notification view alone.
    rolldownOptions: {
      input: { main: 'index.html', notification: 'notification.html' },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    // Tests wait on events; the first import of a module is compiled on the spot and takes
    // seconds on a busy machine, so the limit is only a guard against a test that hangs.
    testTimeout: 30_000,
  },
});
