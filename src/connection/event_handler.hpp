#pragma once
// What the client does with each message the backend pushes on NotificationsChannel: rings
// and shows incoming calls, ends a call's alerts when the call ends, answers test
// notifications, stores pushed ringtone changes, and turns disconnect and logout orders into
// app events and an error that ends the session. Never suspends, and never waits on the main
// loop: the call's alerts go through the CallAlerts seam. A frame that rings reads the settings
// file once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "connection/call_alerts.hpp"
#include "connection/session_end.hpp"
#include "core/result.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace norvane::connection {

class WebSocketClient;

// Success, or the server's order to end the session: DeviceDisconnected ("Device disconnected
// by server"), ForceDisconnect ("Force disconnect: <message>") or ForceLogout ("Force logout:
// device removed").
SessionResult<> handle_cable_message(WebSocketClient& client, const nlohmann::json& message);

// " (<number>, <name>)", " (<number>)", " (<name>)" or "".
std::string caller_display_text(const nlohmann::json& message);
// "[<masked id>] <label><caller suffix>".
std::string caller_log_line(std::string_view call_id, std::string_view label, const nlohmann::json& message);

// Screen pop: waits `delay_seconds`, then opens `url` with the system opener.
rt::Task<void> open_action_url_task(std::shared_ptr<platform::AppHandle> app, std::string url,
                                    std::uint32_t delay_seconds);
// Ends the backend's test notification after `lifetime`.
rt::Task<void> close_test_window_task(std::shared_ptr<CallAlerts> alerts, std::chrono::steady_clock::duration lifetime);

// True for a ringtone named by a bare file name (no folder, no "..", no control characters).
bool is_bare_ringtone_name(std::string_view name);

}  // namespace norvane::connection
