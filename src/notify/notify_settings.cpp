#include "notify/notify_settings.hpp"

#include "core/settings.hpp"

namespace norvane::notify {

NotifySettings read_notify_settings() {
    auto loaded = core::load_settings();
    const core::Settings s = loaded ? std::move(*loaded) : core::default_settings();
    return {s.use_native_notifications, s.notification_position, s.notification_scale};
}

}  // namespace norvane::notify
