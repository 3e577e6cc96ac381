import './app.css';
import { mount } from 'svelte';
import { loadStartState } from './lib/stores/start';
import { authToken, signInKnown } from './lib/stores/auth.svelte';
import { loadView } from './views/lazy-views.svelte';

// Nothing is drawn until the page knows what to show: the start state is read while the app's
// code loads, and the first view is whole in the first frame.
const target = document.getElementById('app');
if (target) {
  const query = new URLSearchParams(window.location.search);
  const callCard = query.has('caller_name') || query.has('call_id');
  const [{ default: App }] = await Promise.all([import('./App.svelte'), loadStartState()]);
  // A view whose code did not load is asked for again when it shows.
  if (callCard) await loadView('call').catch(() => {});
  else if (authToken.value === null && signInKnown.value) await loadView('activation').catch(() => {});
  mount(App, { target });
}
