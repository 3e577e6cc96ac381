#pragma once
// What the server event handler needs to ring, show and end a call, behind one small seam so
// the engine needs no audio or desktop code and the handler can be exercised with a recording
// fake. The desktop implementation lives in the application layer and is handed in through the
// connection manager's options.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/call_notification_data.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"

namespace norvane::connection {

// The call as the rest of the program describes it.
using CallNotificationData = core::CallNotificationData;

class CallAlerts {
public:
    virtual ~CallAlerts() = default;
    // Rings for `call_id` (looping; that call stops needing it after `timeout_seconds`). One
    // ringtone serves every ringing call.
    virtual Result<void> play_ringtone(std::string_view call_id, const std::optional<std::string>& path, float volume,
                                       const std::optional<std::string>& device_id, std::uint64_t timeout_seconds) = 0;
    // The call rings no more; the ringtone stops when no other call still rings.
    virtual void end_ringing(std::string_view call_id) = 0;
    // Decodes the ringtone the next call rings (it has just changed) without holding up the
    // caller.
    virtual void prepare_ringtone() = 0;
    // The bundled ringtone, rung when none is set; nullopt when it is not installed.
    virtual std::optional<std::filesystem::path> default_ringtone() = 0;

    // Shows the call with the provider `settings` choose; the provider's text when it is shown
    // (or on its way), its error when it fails at once. A failure that only shows later (a
    // window is built on the main thread) reaches `late_failure` on a worker thread.
    using LateFailure = std::function<void(const std::string& error)>;
    virtual Result<std::string> show_notification(const CallNotificationData& data, const core::Settings& settings,
                                                  LateFailure late_failure) = 0;
    // Ends what the call still shows: its window and its desktop notification, whichever is up.
    virtual void close_call(std::string_view call_id) = 0;
    // The backend's test notification, once its time is up: closes its window if one is still
    // open, quietly when none is; a desktop notification stays until the user dismisses it.
    virtual void close_test_window(std::string_view call_id) = 0;
};

}  // namespace norvane::connection
