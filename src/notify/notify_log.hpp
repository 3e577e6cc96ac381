#pragma once
// Structured log events of the notification code, with their targets.

#include <functional>
#include <string_view>

#include "core/logging.hpp"

namespace norvane::notify {

inline constexpr std::string_view kTargetNotification = "norvane::notification";
inline constexpr std::string_view kTargetFactory = "norvane::notifications::factory";
inline constexpr std::string_view kTargetCustomWindow = "norvane::notifications::custom_window";
inline constexpr std::string_view kTargetToast = "norvane::notifications::windows";

void log_event(log::Level level, std::string_view target, std::string_view text);

// Tests observe the events here; the hook sees every event in addition to the logger.
using LogHook = std::function<void(log::Level, std::string_view target, std::string_view text)>;
void set_log_hook(LogHook hook);

}  // namespace norvane::notify
