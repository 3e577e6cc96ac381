#pragma once
// The settings fields the notification code reads, read once for every call.

#include <functional>
#include <string>

#include "core/settings.hpp"

namespace norvane::notify {

struct NotifySettings {
    bool use_native_notifications = false;
    std::string notification_position = "bottom_right";
    float notification_scale = 1.0f;
    std::string theme = "dark";
};

// Reads the settings file; the defaults when it cannot be read.
using SettingsReader = std::function<NotifySettings()>;

NotifySettings read_notify_settings();
// The same fields from settings already loaded.
NotifySettings notify_settings_from(const core::Settings& settings);

}  // namespace norvane::notify
