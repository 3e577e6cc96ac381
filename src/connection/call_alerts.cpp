/*
 * Supplies the desktop side of CallAlerts. A private class forwards each ringtone, sound and
 * notification request to the audio and notify modules, passing along the shared app handle it
 * holds.
 */
#include "connection/call_alerts.hpp"

#include "audio/catalogue.hpp"
#include "audio/player.hpp"
#include "notify/notification.hpp"
#include "notify/toast.hpp"

namespace norvane::connection {

namespace {

class DesktopCallAlerts final : public CallAlerts {
public:
    explicit DesktopCallAlerts(std::shared_ptr<platform::AppHandle> app) : app_(std::move(app)) {}

    Result<void> play_ringtone(const std::optional<std::string>& path, float volume,
                               const std::optional<std::string>& device_id, std::uint64_t timeout_seconds) override {
        return audio::play_ringtone(path, volume, device_id, *app_, timeout_seconds);
    }
    void stop_ringtone() override { audio::stop_ringtone(); }
    Result<std::string> show_notification(const notify::CallNotificationData& data) override {
        return notify::show_notification(data, app_);
    }
    void withdraw_notification(std::string_view call_id) override { notify::withdraw_call_toast(call_id); }
    std::optional<std::filesystem::path> find_sound_file(std::string_view name) override {
        return audio::find_sound_file(name, app_.get());
    }

private:
    // show_notification receives the shared pointer itself, while the other calls are lent a
    // reference or a raw pointer.
    std::shared_ptr<platform::AppHandle> app_;
};

}  // namespace

// Callers get only the interface; the concrete class is visible in this file alone.
std::shared_ptr<CallAlerts> make_call_alerts(std::shared_ptr<platform::AppHandle> app) {
    return std::make_shared<DesktopCallAlerts>(std::move(app));
}

}  // namespace norvane::connection
