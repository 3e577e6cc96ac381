// A page holding the call notification view alone, with only the theme and utility sheet.
// Opened with a call in its query it shows that call. The program also keeps such pages
// loaded in hidden windows: it hands a call over in a "norvane-call" event (detail.query, and
// detail.theme, the theme setting at the time of the call) and takes the card away again with
// "norvane-call-end", so a call shows without a page load. Its load can finish before this code
// has run, so the call also waits in `window.__norvaneCall` until the page takes it.
import './app.css';
import { mount, unmount } from 'svelte';
import NotificationWindow from './views/NotificationWindow.svelte';
import { applyCallTheme, applyThemeSetting } from './lib/call-theme';

type CallDetail = { query?: unknown; theme?: unknown };
declare global {
  interface Window {
    __norvaneCall?: CallDetail;
  }
}

const target = document.getElementById('notification-app');
let card: ReturnType<typeof mount> | undefined;
let themeKnown = false;

function learnTheme() {
  void applyCallTheme().then(() => {
    themeKnown = true;
  });
}

function removeCard() {
  if (card) void unmount(card);
  card = undefined;
}

if (target) {
  if (new URLSearchParams(window.location.search).has('call_id')) {
    card = mount(NotificationWindow, { target });
  } else {
    // Kept ready: the theme is learnt now, not when the call comes.
    document.documentElement.classList.add('notification-mode');
    document.body.style.background = 'transparent';
    learnTheme();
  }
  // While kept ready, the program shows the page once where nobody sees it: between
  // "norvane-rehearse" and "norvane-rehearse-end" it draws sample cards (a named caller and a
  // bare number), so their first render is paid then and not by the first call.
  let samples: ReturnType<typeof mount>[] = [];
  const removeSamples = () => {
    for (const sample of samples) void unmount(sample);
    samples = [];
  };
  window.addEventListener('norvane-rehearse', () => {
    if (card || samples.length > 0) return;
    samples = ['?caller_name=Sample+Caller&from=%2B15550100&call_id=rehearsal', '?from=%2B15550100&call_id=rehearsal'].map(
      (search) => mount(NotificationWindow, { target, props: { search, themeApplied: true, rehearsal: true } }),
    );
  });
  window.addEventListener('norvane-rehearse-end', removeSamples);

  const showCall = (detail: CallDetail | undefined) => {
    window.__norvaneCall = undefined;
    const search = typeof detail?.query === 'string' ? detail.query : '';
    // The theme learnt while kept ready may be stale: the one of the call wins.
    if (typeof detail?.theme === 'string') {
      applyThemeSetting(detail.theme);
      themeKnown = true;
    }
    removeSamples();
    removeCard();
    history.replaceState(null, '', search === '' ? window.location.pathname : search);
    card = mount(NotificationWindow, { target, props: { search, themeApplied: themeKnown } });
  };
  window.addEventListener('norvane-call', (event) => showCall((event as CustomEvent<CallDetail>).detail));
  // Each call brings the theme of its moment, so nothing is read between calls.
  window.addEventListener('norvane-call-end', () => {
    window.__norvaneCall = undefined;
    removeCard();
  });
  // Handed over before this code ran.
  if (window.__norvaneCall) showCall(window.__norvaneCall);
}
