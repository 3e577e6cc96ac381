import './app.css';
import { mount } from 'svelte';
import { loadStartState } from './lib/stores/start';
import { authToken, signInKnown } from './lib/stores/auth.svelte';
import { loadView } from './views/lazy-views.svelte';

// When this script, the app's code and the first view arrived, in ms since the navigation
// began: one console line per start, read by the start-up benchmark.
const mainScriptAt = performance.now();

// Nothing is drawn until the page knows what to show: the start state is read while the app's
// code loads, and the first view is whole in the first frame.
const target = document.getElementById('app');
if (target) {
  const query = new URLSearchParams(window.location.search);
  const callCard = query.has('caller_name') || query.has('call_id');
  let appCodeAt = 0;
  const [{ default: App }] = await Promise.all([
    import('./App.svelte').then((m) => ((appCodeAt = performance.now()), m)),
    loadStartState(),
  ]);
  // A view whose code did not load is asked for again when it shows.
  if (callCard) await loadView('call').catch(() => {});
  else if (authToken.value === null && signInKnown.value) await loadView('activation').catch(() => {});
  mount(App, { target });
  logStartTiming(mainScriptAt, appCodeAt, performance.now());
}

function logStartTiming(mainScript: number, appCode: number, mounted: number) {
  const nav = performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming | undefined;
  const ms = (t: number) => t.toFixed(1);
  console.log(
    `⏱️ Start-up timing (ms since navigation): document ${nav ? ms(nav.responseEnd) : '?'}, ` +
      `main script ${ms(mainScript)}, app code ${ms(appCode)}, first view mounted ${ms(mounted)}`,
  );
}
