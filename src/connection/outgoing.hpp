#pragma once
// Frames the program sends outside the session's own traffic. None of these touches the
// socket: each builds one ActionCable frame as text and puts it on the live session's
// outgoing queue through the process-wide slot OUTGOING_SENDER; the session drains the queue
// and writes each text as one WebSocket Text frame.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "runtime/runtime.hpp"

namespace norvane::connection {

// What a queued frame is, so the session can say what it sends without reading the text.
enum class OutgoingKind { Plain, Announcement, RejectCall };

struct OutgoingFrame {
    std::string text;
    OutgoingKind kind = OutgoingKind::Plain;
};

// A session's outgoing queue of frames: unbounded, any thread may send, the session takes them
// out in order.
class OutgoingQueue {
public:
    OutgoingQueue();
    ~OutgoingQueue();
    OutgoingQueue(const OutgoingQueue&) = delete;
    OutgoingQueue& operator=(const OutgoingQueue&) = delete;

    // False once the queue is closed (its session is gone); the text is dropped.
    bool send(std::string text, OutgoingKind kind = OutgoingKind::Plain);
    std::optional<OutgoingFrame> try_receive();
    // Waits for the next frame; none once the queue is closed. Cancellable by abort, which
    // closes the queue (its one reader is gone).
    rt::Task<std::optional<OutgoingFrame>> receive();
    // Refuses every later send and drops what is still queued.
    void close();
    bool is_closed() const;

private:
    struct Channel;
    std::unique_ptr<Channel> channel_;
};

// A sending end of a session's outgoing queue (the session closes the queue when it ends:
// later sends then fail with "channel closed").
using OutgoingSender = std::shared_ptr<OutgoingQueue>;

// The process-wide slot of the live session's sender. Readers copy the sender out under the
// lock and send after releasing it, so nobody ever waits on the socket here.
class OutgoingSenderSlot {
public:
    // Stores the sender of a new session; one already there is dropped.
    void store(OutgoingSender sender);
    // A copy of the sender, or nullptr when no session is live.
    OutgoingSender copy() const;
    // Empties the slot only when it still holds `queue`, so a session that ends late never
    // tears down its successor's sender. True when it emptied the slot.
    bool clear_if_holds(const OutgoingQueue* queue);

private:
    mutable std::mutex mutex_;
    OutgoingSender sender_;
};

extern OutgoingSenderSlot OUTGOING_SENDER;

// The compact frame text of an action that carries only the device identifier
// ("heartbeat", "desktop_disconnected", "desktop_quit", "test_notification_received").
std::string device_action_frame_text(std::string_view action, std::string_view device_id);

// Queues `reject_call` for `call_id` (also sent as `server_call_id`) with the stored device
// identifier (empty when it cannot be read), printing a trace box. Errors:
// "WebSocket not connected" (no live session) and
// "Failed to send reject message: channel closed" (the session is gone).
Result<void> send_reject_call(std::string_view call_id);

// Logout and quit notices. With no live session they print a skip line and succeed.
Result<void> send_desktop_disconnected(std::string_view device_id);
Result<void> send_desktop_quit(std::string_view device_id);

}  // namespace norvane::connection
