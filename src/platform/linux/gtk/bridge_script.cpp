/*
 * Supplies the page-side bridge script with the platform name filled in. The script defines
 * window.__NORVANE__ once per page as a frozen, non-writable object. invoke posts {cmd, args} and
 * resolves with the reply's value. listen registers a handler locally, then tells the native side,
 * and returns an unlisten function. __dispatch is what the native side calls to hand an event to
 * every handler registered for it.
 */
#include <nlohmann/json.hpp>

#include "platform/linux/gtk/gtk_shell.hpp"

namespace norvane::platform::gtk {

namespace {
// Installed at document start in every page of the program. Calls go to the native side as
// {cmd, args} over the "norvane" message handler; the reply is {ok, value} or {ok:false, error}.
constexpr const char* script_body = R"JS(
(() => {
  if (window.__NORVANE__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.norvane;
  const listeners = new Map();
  async function invoke(cmd, args) {
    if (!channel) throw 'Native bridge unavailable';
    const reply = await channel.postMessage({ cmd: String(cmd), args: args === undefined ? {} : args });
    if (reply && reply.ok === true) return reply.value === undefined ? null : reply.value;
    throw (reply && typeof reply.error === 'string') ? reply.error : 'Malformed reply from the native side';
  }
  async function listen(event, handler) {
    // The handler is in place before the native side hears of it: what it sends as soon as the
    // page listens (the links the program was started with) can arrive before the reply does.
    if (!listeners.has(event)) listeners.set(event, new Map());
    const forEvent = listeners.get(event);
    const key = {};
    forEvent.set(key, handler);
    let id;
    try {
      id = await invoke('plugin:event|listen', { event: String(event) });
    } catch (e) {
      forEvent.delete(key);
      throw e;
    }
    return () => {
      if (forEvent.delete(key)) invoke('plugin:event|unlisten', { event: String(event), id }).catch(() => {});
    };
  }
  function dispatch(event, payload) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const handler of Array.from(forEvent.values())) {
      try { handler(payload); } catch (e) { console.error('❌ Event handler failed:', event, e); }
    }
  }
  Object.defineProperty(window, '__NORVANE__', {
    value: Object.freeze({ invoke, listen, platform: PLATFORM, __dispatch: dispatch }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";
}  // namespace

// Only the first "PLATFORM" is replaced, which is its single use, inside the frozen object. The
// name is dumped as JSON with non-ASCII escaped, so it goes in as a quoted, escaped string
// literal: linux becomes "linux", quotes included.
std::string bridge_script(std::string_view platform) {
    std::string s = script_body;
    const std::string_view name = "PLATFORM";
    s.replace(s.find(name), name.size(), nlohmann::json(std::string(platform)).dump(-1, ' ', true));
    return s;
}

}  // namespace norvane::platform::gtk
