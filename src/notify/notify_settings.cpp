/*
 * Loads the saved settings, using the defaults when loading fails, and keeps only the four fields
 * the notification code uses.
 */
#include "notify/notify_settings.hpp"

#include "core/settings.hpp"

namespace norvane::notify {

NotifySettings read_notify_settings() {
    auto loaded = core::load_settings();
    return notify_settings_from(loaded ? *loaded : core::default_settings());
}

NotifySettings notify_settings_from(const core::Settings& s) {
    return {s.use_native_notifications, s.notification_position, s.notification_scale, s.theme};
}

}  // namespace norvane::notify
