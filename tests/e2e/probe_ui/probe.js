// Exercises the page bridge from inside the program and reports on the console.
const out = (key, value) => console.log('PROBE ' + key + ' ' + JSON.stringify(value));

async function outcome(cmd, args) {
  try {
    return { ok: await window.__NORVANE__.invoke(cmd, args) };
  } catch (e) {
    return { error: e };
  }
}

(async () => {
  const bridge = window.__NORVANE__;
  out('bridge', { platform: bridge.platform });
  // The page's own inline script is in the page's hash list; one added at run time is not.
  out('inline-ran', window.__inlineRan === true);
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
  const injected = document.createElement('script');
  injected.textContent = 'window.__injectedRan = true;';
  document.head.appendChild(injected);
  await new Promise((resolve) => setTimeout(resolve, 0));
  out('injected-ran', window.__injectedRan === true);
  out('violations', violations);
  out('tooltip', await outcome('update_tray_tooltip', { tooltip: 'Probe tooltip' }));
  out('unknown', await outcome('get_setting'));
  out('bad-arg', await outcome('update_tray_tooltip', {}));
  // As the front end does: the link listener is not waited for, other calls follow at once.
  const listening = bridge.listen('deep-link-activation', (payload) => out('event', payload));
  for (const event of ['subscription-rejected', 'force-disconnect', 'force-logout']) await bridge.listen(event, () => {});
  await listening;
  out('done', true);
  // Leaving the program's own pages is refused; the page stays and keeps receiving events.
  window.location.href = 'https://example.org/elsewhere';
})();
