#pragma once
// The custom provider: a small undecorated, transparent, always-on-top web-view window in a
// corner of the current monitor's work area, loading the front end's page with the call in
// the query string.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "notify/call_data.hpp"
#include "notify/notify_settings.hpp"
#include "platform/app_handle.hpp"

namespace norvane::notify {

struct NotificationWindowRequest {
    std::string caller_name;
    std::string from;
    std::string to;   // always empty for the notification window
    std::string call_id;
    std::optional<std::string> action_url;
    std::optional<std::string> email;
    std::optional<std::string> company;
    std::optional<std::string> contact_type;
    std::optional<std::string> avatar_url;
    platform::AppHandle* app = nullptr;
    bool apply_position = true;
};

// notification_scale limited to 0.5 ... 2.0.
float clamp_notification_scale(float scale);

// "?caller_name=...&from=...&to=...&call_id=...[&action_url=...]...&scale=<shortest float>".
std::string notification_query(const NotificationWindowRequest& request, float scale);

struct Position {
    std::int32_t x = 0, y = 0;
    bool operator==(const Position&) const = default;
};

// Places a window of `outer` size 20 physical pixels from the named corner of `work_area`;
// any unknown position text means bottom right.
Position notification_window_position(const platform::Rect& work_area, const platform::Size& outer,
                                      std::string_view position);

// Builds, places, shows and focuses the window; returns its label.
Result<std::string> show_notification_window(const NotificationWindowRequest& request,
                                             const SettingsReader& settings = read_notify_settings);

class CustomWindowProvider final : public NotificationProvider {
public:
    explicit CustomWindowProvider(std::shared_ptr<platform::AppHandle> app,
                                  SettingsReader settings = read_notify_settings);

    Result<std::string> show(const CallNotification& notification) override;
    Result<> dismiss(std::string_view call_id) override;
    bool is_available() const override { return true; }
    std::string_view name() const override { return "Custom Window"; }

private:
    std::shared_ptr<platform::AppHandle> app_;
    SettingsReader settings_;
};

}  // namespace norvane::notify
