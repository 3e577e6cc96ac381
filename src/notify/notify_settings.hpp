#pragma once
// The settings fields the notification code reads, read anew for every call.

#include <functional>
#include <string>

namespace norvane::notify {

struct NotifySettings {
    bool use_native_notifications = false;
    std::string notification_position = "bottom_right";
    float notification_scale = 1.0f;
};

// Reads the settings file; the defaults when it cannot be read.
using SettingsReader = std::function<NotifySettings()>;

NotifySettings read_notify_settings();

}  // namespace norvane::notify
