#pragma once
// What the server event handler needs to ring and show a call, behind one small seam so the
// handler can be exercised with a recording fake. The real implementation forwards to the
// audio and notify areas.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "notify/call_data.hpp"
#include "platform/app_handle.hpp"

namespace norvane::connection {

class CallAlerts {
public:
    virtual ~CallAlerts() = default;
    // Starts the ringtone (looping, stopped after `timeout_seconds`).
    virtual Result<void> play_ringtone(const std::optional<std::string>& path, float volume,
                                       const std::optional<std::string>& device_id,
                                       std::uint64_t timeout_seconds) = 0;
    virtual void stop_ringtone() = 0;
    // Shows the call with the provider chosen from the settings; the provider's text on success.
    virtual Result<std::string> show_notification(const notify::CallNotificationData& data) = 0;
    // Withdraws the call's desktop notification, if one is shown (its window is closed apart).
    virtual void withdraw_notification(std::string_view call_id) = 0;
    // A sound file by name, looked up in the installed and working folders.
    virtual std::optional<std::filesystem::path> find_sound_file(std::string_view name) = 0;
};

std::shared_ptr<CallAlerts> make_call_alerts(std::shared_ptr<platform::AppHandle> app);

}  // namespace norvane::connection
