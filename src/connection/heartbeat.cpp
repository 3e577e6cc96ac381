/*
 * Keeps one heartbeat task per process and sends its frames. replace and stop_if_owned swap the
 * handle under the mutex, then abort and print after releasing it, so the lock is never held
 * during an abort. The owner number lets a session stop only its own task: a late stop from an
 * ended session leaves its successor's heartbeat running. send_heartbeat copies the process-wide
 * sender on each call and fails when that copy is empty.
 */
#include "connection/heartbeat.hpp"

#include <fmt/format.h>

#include "connection/outgoing.hpp"
#include "core/console.hpp"

namespace norvane::connection {

HeartbeatTaskSlot HEARTBEAT_TASK;

void HeartbeatTaskSlot::replace(rt::TaskHandle handle, std::uint64_t owner) {
    std::optional<rt::TaskHandle> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(handle_, std::move(handle));
        owner_ = owner;
    }
    if (previous) {
        previous->abort();
        console_line("💓 Aborted previous heartbeat task");
    }
}

bool HeartbeatTaskSlot::stop_if_owned(std::uint64_t owner) {
    std::optional<rt::TaskHandle> mine;
    {
        std::lock_guard lock(mutex_);
        // An empty slot or a task registered by another session returns false and changes nothing.
        if (!handle_ || owner_ != owner) return false;
        mine = std::exchange(handle_, std::nullopt);
    }
    mine->abort();
    console_line("💓 Heartbeat service stopped");
    return true;
}

bool HeartbeatTaskSlot::holds_task() const {
    std::lock_guard lock(mutex_);
    return handle_.has_value();
}

Result<void> send_heartbeat(std::string_view device_id) {
    std::string frame = device_action_frame_text("heartbeat", device_id);
    // Copied on every send, so a session that ends or starts between beats is seen by the next
    // heartbeat.
    OutgoingSender sender = OUTGOING_SENDER.copy();
    if (!sender) return fail("WebSocket sender not available");
    if (!sender->send(std::move(frame))) return fail("Failed to send heartbeat message: channel closed");
    return {};
}

rt::Task<void> heartbeat_loop(std::string device_id, std::chrono::steady_clock::duration interval) {
    console_line(fmt::format("💓 Heartbeat service started (interval: {}s)",
                             std::chrono::duration_cast<std::chrono::seconds>(interval).count()));
    for (;;) {
        // A failed send is only logged. The loop keeps running and tries again after the next
        // interval.
        if (auto sent = send_heartbeat(device_id))
            console_line("💓 Heartbeat sent");
        else
            console_error("⚠️  Failed to send heartbeat: " + sent.error());
        co_await rt::sleep_for(interval);
    }
}

}  // namespace norvane::connection
