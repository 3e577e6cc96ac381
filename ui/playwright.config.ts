import { defineConfig } from '@playwright/test';

// Debian's Chromium, headless; pages are served from the built dist/ by a request
// route in the fixture, so no server or port is involved.
export default defineConfig({
  testDir: './e2e',
  outputDir: './test-results/output',
  timeout: 30_000,
  expect: { timeout: 5_000 },
  fullyParallel: true,
  workers: 3,
  reporter: [['list']],
  use: {
    baseURL: 'http://norvane.test/',
    viewport: { width: 975, height: 610 },
    launchOptions: {
      executablePath: '/usr/lib/chromium/chromium',
      args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update'],
    },
  },
});
