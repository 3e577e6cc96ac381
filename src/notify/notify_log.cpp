#include "notify/notify_log.hpp"

#include <mutex>

#include "core/logging.hpp"

namespace norvane::notify {

namespace {
std::mutex hook_mutex;
LogHook hook;

log::Level to_core(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return log::Level::Debug;
        case LogLevel::info: return log::Level::Info;
        case LogLevel::warn: return log::Level::Warn;
        case LogLevel::error: return log::Level::Error;
    }
    return log::Level::Info;
}
}  // namespace

void log_event(LogLevel level, std::string_view target, std::string_view text) {
    if (log::enabled(to_core(level), target)) log::write(to_core(level), target, text);
    std::lock_guard lock(hook_mutex);
    if (hook) hook(level, target, text);
}

void set_log_hook(LogHook h) {
    std::lock_guard lock(hook_mutex);
    hook = std::move(h);
}

}  // namespace norvane::notify
