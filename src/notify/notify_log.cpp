/*
 * Writes each notification event to the logger when its level and target are enabled, and passes
 * every event to the installed hook under a mutex.
 */
#include "notify/notify_log.hpp"

#include <mutex>

#include "core/logging.hpp"

namespace norvane::notify {

namespace {
std::mutex hook_mutex;
LogHook hook;
}  // namespace

void log_event(log::Level level, std::string_view target, std::string_view text) {
    if (log::enabled(level, target)) log::write(level, target, text);
    std::lock_guard lock(hook_mutex);
    if (hook) hook(level, target, text);
}

void set_log_hook(LogHook h) {
    std::lock_guard lock(hook_mutex);
    hook = std::move(h);
}

}  // namespace norvane::notify
