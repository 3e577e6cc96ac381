#include "notify/notify_log.hpp"

#include <mutex>

#include <spdlog/spdlog.h>

namespace norvane::notify {

namespace {
std::mutex hook_mutex;
LogHook hook;

spdlog::level::level_enum to_spdlog(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return spdlog::level::debug;
        case LogLevel::info: return spdlog::level::info;
        case LogLevel::warn: return spdlog::level::warn;
        case LogLevel::error: return spdlog::level::err;
    }
    return spdlog::level::info;
}
}  // namespace

void log_event(LogLevel level, std::string_view target, std::string_view text) {
    spdlog::log(to_spdlog(level), "{}: {}", target, text);
    std::lock_guard lock(hook_mutex);
    if (hook) hook(level, target, text);
}

void set_log_hook(LogHook h) {
    std::lock_guard lock(hook_mutex);
    hook = std::move(h);
}

}  // namespace norvane::notify
