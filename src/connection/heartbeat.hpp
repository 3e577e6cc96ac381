#pragma once
// The heartbeat: a task that queues {"action":"heartbeat","device_id":...} on the live
// session every interval, and the process-wide slot HEARTBEAT_TASK that holds it. Sessions
// start and stop the task; the first heartbeat goes out as soon as the task starts.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "runtime/runtime.hpp"

namespace norvane::connection {

class HeartbeatTaskSlot {
public:
    // Registers the heartbeat of session `owner`; a task still registered (an earlier
    // session's) is aborted first, with "💓 Aborted previous heartbeat task".
    void replace(rt::TaskHandle handle, std::uint64_t owner);
    // Aborts and removes the registered task if it belongs to session `owner`
    // ("💓 Heartbeat service stopped"); a successor's task is left alone.
    bool stop_if_owned(std::uint64_t owner);
    bool holds_task() const;

private:
    mutable std::mutex mutex_;
    std::optional<rt::TaskHandle> handle_;
    std::uint64_t owner_ = 0;
};

extern HeartbeatTaskSlot HEARTBEAT_TASK;

// Queues one heartbeat frame. Errors: "WebSocket sender not available" (no live session),
// "Failed to send heartbeat message: channel closed" (the session is gone).
Result<void> send_heartbeat(std::string_view device_id);

// The heartbeat task body: sends, then pauses `interval` after each send. Never returns;
// ends when its task is aborted.
rt::Task<void> heartbeat_loop(std::string device_id, std::chrono::steady_clock::duration interval);

}  // namespace norvane::connection
