/*
 * Implements the connection manager's call-alert interface for the desktop. Ringing, stopping and
 * pre-decoding the ringtone are handed to the audio functions, and showing a call's window or
 * toast to the notify functions. Each object holds the shared app handle, and window closes are
 * queued into a window turn rather than done on the caller's thread.
 */
#include "app/desktop_call_alerts.hpp"

#include <fmt/format.h>

#include "audio/catalogue.hpp"
#include "audio/player.hpp"
#include "core/console.hpp"
#include "notify/notification.hpp"
#include "notify/toast.hpp"
#include "runtime/runtime.hpp"

namespace norvane::app {

namespace {

// The ringtone a call rings: the configured one, else the bundled default file.
std::optional<std::string> call_ringtone_path(platform::AppHandle& app) {
    // A configured path wins even if its file is missing. The bundled file is looked up only when
    // no path is set, and the result is empty if that lookup also fails.
    std::optional<std::string> path = core::ringtone_path_setting();
    if (!path) {
        if (auto found = audio::find_sound_file(audio::DEFAULT_RINGTONE_FILE, &app)) path = found->string();
    }
    return path;
}

// Closes the call's window if one is open. Runs in a window turn, so nothing here waits.
void close_call_notification_window(platform::AppHandle& app, std::string_view call_id) {
    const std::string label = notify::notification_window_label(call_id);
    // A window that is already gone is only logged, so closing the same call twice is not an
    // error.
    if (!app.window_exists(label)) {
        console_line(fmt::format("⚠️  Notification window not found: {} (call_id: {})", label, call_id));
        return;
    }
    if (auto closed = app.window_close(label); closed)
        console_line("✅ Closed notification window: " + label);
    else
        console_error(fmt::format("Failed to close notification window {}: {}", label, closed.error()));
}

class DesktopCallAlerts final : public connection::CallAlerts {
public:
    explicit DesktopCallAlerts(std::shared_ptr<platform::AppHandle> app) : app_(std::move(app)) {}

    Result<void> play_ringtone(std::string_view call_id, const std::optional<std::string>& path, float volume,
                               const std::optional<std::string>& device_id, std::uint64_t timeout_seconds) override {
        return audio::ring_call(std::string(call_id), path, volume, device_id, *app_, timeout_seconds);
    }
    void end_ringing(std::string_view call_id) override { audio::end_call_ringing(call_id); }
    void prepare_ringtone() override {
        // The decode blocks, so it runs in a spawned task. The copied shared pointer keeps the app
        // alive until that task finishes.
        rt::spawn([app = app_]() -> rt::Task<void> {
            prepare_call_ringtone(*app);
            co_return;
        });
    }
    std::optional<std::filesystem::path> default_ringtone() override {
        return audio::find_sound_file(audio::DEFAULT_RINGTONE_FILE, app_.get());
    }
    Result<std::string> show_notification(const connection::CallNotificationData& data, const core::Settings& settings,
                                          LateFailure late_failure) override {
        // The settings are converted once, when the call arrives, and the lambda hands back that
        // same snapshot every time. end_call_ringing is passed so the notification can stop the
        // ring itself.
        return notify::show_notification(
            data, app_, [chosen = notify::notify_settings_from(settings)] { return chosen; }, std::move(late_failure),
            audio::end_call_ringing);
    }
    void close_call(std::string_view call_id) override {
        // The window close is queued into the window turn, while the toast is withdrawn at once on
        // the caller's thread.
        app_->in_window_turn([app = app_, id = std::string(call_id)] { close_call_notification_window(*app, id); });
        notify::withdraw_call_toast(call_id);
    }
    void close_test_window(std::string_view call_id) override {
        // The label is computed now from the call id. Unlike close_call, an absent window is
        // ignored without a log line.
        app_->in_window_turn([app = app_, label = notify::notification_window_label(call_id)] {
            if (!app->window_exists(label)) return;
            if (auto closed = app->window_close(label); closed)
                console_line("✅ Closed test notification window after 20 seconds");
            else
                console_error("Failed to close test notification window: " + closed.error());
        });
    }

private:
    std::shared_ptr<platform::AppHandle> app_;
};

}  // namespace

std::shared_ptr<connection::CallAlerts> make_call_alerts(std::shared_ptr<platform::AppHandle> app) {
    return std::make_shared<DesktopCallAlerts>(std::move(app));
}

void prepare_call_ringtone(platform::AppHandle& app) { audio::prepare_ringtone(call_ringtone_path(app), app); }

}  // namespace norvane::app
