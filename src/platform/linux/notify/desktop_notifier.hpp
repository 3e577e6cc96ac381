#pragma once
// Call toasts on the desktop's notification server (libnotify). Every libnotify call runs
// on the thread that owns GLib's default main context (the GTK main thread); the button and
// close callbacks arrive there too, so a main loop must be running.

#include <memory>
#include <string>

#include "core/result.hpp"
#include "platform/desktop_notifications.hpp"

namespace norvane::platform::desktop_notify {

// A notifier when a notification server answers and can show buttons ("actions");
// otherwise the reason. The capability query is bounded to a few seconds.
Result<std::shared_ptr<ToastNotifier>> create_desktop_notifier(const std::string& app_name);

}  // namespace norvane::platform::desktop_notify
