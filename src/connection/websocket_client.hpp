#pragma once
// One ActionCable session: connect with the stored sign-in, subscribe to
// NotificationsChannel, then serve server frames, queued outgoing texts and the
// confirmation deadline until the connection ends.

#include <chrono>
#include <memory>
#include <string>

#include "connection/call_alerts.hpp"
#include "connection/session_end.hpp"
#include "connection/ws_transport.hpp"
#include "core/auth_token.hpp"
#include "core/result.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace norvane::connection {

// Time limits of a session; tests shorten them.
struct SessionTimings {
    std::chrono::milliseconds confirmation_timeout{10'000};
    // A connected session that receives no frame at all for this long is treated as dead
    // (the server pings every 3 s).
    std::chrono::milliseconds stale_after{10'000};
    WsConnectLimits connect;
    std::chrono::steady_clock::duration heartbeat_interval = std::chrono::seconds(15);
    // How long a test notification sent by the backend stays up.
    std::chrono::steady_clock::duration test_window_lifetime = std::chrono::seconds(20);
};

// The session object, built once per manager run and reused by every attempt.
class WebSocketClient {
public:
    WebSocketClient(core::AuthToken token_record, std::string device_id,
                    std::shared_ptr<platform::AppHandle> app_handle);

    std::shared_ptr<platform::AppHandle> app_handle;
    core::AuthToken token_record;
    std::string device_id;
    // Ringing, showing and ending calls; set before the first session (the program hands in
    // the desktop implementation, tests a recording fake).
    std::shared_ptr<CallAlerts> alerts;
    SessionTimings timings;
};

// Runs one session to its end. Success after a Close frame, a read error (a stale
// connection included), the end of the stream or a missed confirmation; an error for a
// failure before the subscription, for the server's disconnect and logout orders, and for a
// connection or subscription the server refused (reported once the connection has ended).
rt::Task<SessionResult<>> run_websocket_session(WebSocketClient& client);

}  // namespace norvane::connection
