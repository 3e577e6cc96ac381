#pragma once
// The engine's call seam on the desktop: the ringtone through the audio area, the call's window
// or desktop notification through the notify area. Handed to the connection manager.

#include <memory>

#include "connection/call_alerts.hpp"
#include "platform/app_handle.hpp"

namespace norvane::app {

std::shared_ptr<connection::CallAlerts> make_call_alerts(std::shared_ptr<platform::AppHandle> app);

// Decodes the ringtone that the next call will ring (the setting, else the bundled default),
// so a call does not wait for it. Blocks for the decode: call it from a task.
void prepare_call_ringtone(platform::AppHandle& app);

}  // namespace norvane::app
