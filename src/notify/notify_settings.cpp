#include "notify/notify_settings.hpp"

namespace norvane::notify {

NotifySettings read_notify_settings() {
    return NotifySettings{};
}

}  // namespace norvane::notify
