#pragma once
// Collects the notification code's log events for the life of the object.

#include <mutex>
#include <string>
#include <vector>

#include "notify/notify_log.hpp"

namespace norvane::notify::testing {

struct LoggedEvent {
    log::Level level;
    std::string target;
    std::string text;
};

class LogCapture {
public:
    LogCapture() {
        set_log_hook([this](log::Level level, std::string_view target, std::string_view text) {
            std::lock_guard lock(mutex_);
            events_.push_back({level, std::string(target), std::string(text)});
        });
    }
    ~LogCapture() { set_log_hook(nullptr); }

    std::vector<LoggedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Texts of the events at `level` (any target), in order.
    std::vector<std::string> texts(log::Level level) const {
        std::vector<std::string> out;
        for (const auto& e : events())
            if (e.level == level) out.push_back(e.text);
        return out;
    }
    bool has(log::Level level, const std::string& text) const {
        for (const auto& e : events())
            if (e.level == level && e.text == text) return true;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<LoggedEvent> events_;
};

}  // namespace norvane::notify::testing
