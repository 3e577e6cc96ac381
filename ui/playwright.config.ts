import { defineConfig } from '@playwright/test';

// Debian's Chromium, headless; pages are served from the built dist/ by a request
// route in the fixture, so no server or port is involved.
export default defineConfig({
  testDir: './e2e',
  outputDir: './test-results/output',
  // Limits on waiting, not on speed: an expectation polls until it holds, so these only decide
  // how long a failure takes. On a machine running several suites a view loaded on demand has
  // taken more than 5 s to show.
  timeout: 60_000,
  expect: { timeout: 15_000 },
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
