/*
 * Keeps the live session's outgoing queue reachable from any thread, and builds the frames sent
 * outside the session's own traffic. Each OutgoingQueue wraps an asio concurrent channel:
 * producers call send, which never waits, and the session's one reader drains it with receive or
 * try_receive. The session puts its queue in OUTGOING_SENDER and later takes it out with
 * clear_if_holds. Senders copy the shared pointer out of the slot and send after the lock is
 * released. A missing session makes send_reject_call fail, but the shutdown notices only log it
 * and succeed.
 */
#include "connection/outgoing.hpp"

#include <chrono>
#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/console.hpp"
#include "core/device_identity.hpp"
#include "core/records/cable.hpp"

namespace norvane::connection {

namespace asio = boost::asio;

// constinit forces static initialisation, so code running during other static initialisation
// already finds an empty slot.
constinit OutgoingSenderSlot OUTGOING_SENDER{};

// Unbounded in practice: a channel's buffer grows as frames come.
struct OutgoingQueue::Channel {
    // With the largest size_t as capacity, try_send in practice fails only after close.
    asio::experimental::concurrent_channel<void(boost::system::error_code, OutgoingFrame)> channel{
        rt::io().get_executor(), std::numeric_limits<std::size_t>::max()};
};

OutgoingQueue::OutgoingQueue() : channel_(std::make_unique<Channel>()) {}

OutgoingQueue::~OutgoingQueue() = default;

bool OutgoingQueue::send(std::string text, OutgoingKind kind) {
    return channel_->channel.try_send(boost::system::error_code{}, OutgoingFrame{std::move(text), kind});
}

std::optional<OutgoingFrame> OutgoingQueue::try_receive() {
    std::optional<OutgoingFrame> frame;
    // The handler runs only if a frame is already buffered; otherwise, or on an error code, frame
    // stays empty and the call returns nullopt without waiting.
    channel_->channel.try_receive([&frame](boost::system::error_code ec, OutgoingFrame received) {
        if (!ec) frame = std::move(received);
    });
    return frame;
}

rt::Task<std::optional<OutgoingFrame>> OutgoingQueue::receive() {
    auto [ec, frame] = co_await channel_->channel.async_receive(asio::as_tuple(asio::use_awaitable));
    if (!ec) co_return std::move(frame);
    // An error with no cancellation means the channel was closed, so the reader's loop ends with
    // nullopt below.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
        // Boost 1.81's channel refuses every send after a called-off wait without saying so;
        // its one reader is gone anyway, so the queue says it is closed.
        close();
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    co_return std::nullopt;
}

void OutgoingQueue::close() { channel_->channel.close(); }

bool OutgoingQueue::is_closed() const { return !channel_->channel.is_open(); }

void OutgoingSenderSlot::store(OutgoingSender sender) {
    // old is declared before the lock, so it is destroyed after the lock is released: if it held a
    // replaced queue's last reference, that queue dies outside the mutex.
    OutgoingSender old;
    std::lock_guard lock(mutex_);
    old = std::exchange(sender_, std::move(sender));
}

OutgoingSender OutgoingSenderSlot::copy() const {
    std::lock_guard lock(mutex_);
    return sender_;
}

bool OutgoingSenderSlot::clear_if_holds(const OutgoingQueue* queue) {
    std::lock_guard lock(mutex_);
    // Compared by address, so an empty slot or another session's queue leaves the slot as it is.
    if (!sender_ || sender_.get() != queue) return false;
    sender_.reset();
    return true;
}

namespace {

// Puts `text` on the live session's queue. No session: NotConnected; queue closed: Closed.
enum class Queued { Ok, NotConnected, Closed };

Queued queue_text(std::string text) {
    // The copy keeps the queue alive while sending, even if its session clears the slot meanwhile.
    OutgoingSender sender = OUTGOING_SENDER.copy();
    if (!sender) return Queued::NotConnected;
    return sender->send(std::move(text)) ? Queued::Ok : Queued::Closed;
}

std::string rule(std::string_view corner) {
    std::string s(corner);
    // Sixty-two box-drawing characters follow the corner; each one is three bytes in UTF-8.
    for (int i = 0; i < 62; ++i) s += "═";
    return s;
}

std::string local_time_millis() {
    auto now = std::chrono::system_clock::now();
    // The remainder of the epoch milliseconds: 5123 ms gives 123, printed as .123, and 7 ms prints
    // as .007.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    return fmt::format("{:%Y-%m-%d %H:%M:%S}.{:03d}", tm, static_cast<int>(ms));
}

Result<void> send_shutdown_notice(std::string_view action, std::string_view device_id) {
    // Of the three Queued values only Closed returns an error; NotConnected logs and returns
    // success, and Ok falls through to the sent line.
    switch (queue_text(device_action_frame_text(action, device_id))) {
        case Queued::NotConnected:
            console_line(fmt::format("⚠️  WebSocket not connected, skipping {} message", action));
            return {};
        case Queued::Closed: return fail(fmt::format("Failed to send {} message: channel closed", action));
        case Queued::Ok: break;
    }
    console_line(fmt::format("📤 Sent {} notification to backend", action));
    return {};
}

}  // namespace

std::string device_action_frame_text(std::string_view action, std::string_view device_id) {
    return core::serialize_action_cable_message(core::action_frame(action, {{"device_id", device_id}}));
}

Result<void> send_reject_call(std::string_view call_id) {
    console_line(rule("╔"));
    console_line("║ 📤 REJECT CALL MESSAGE TRACE");
    console_line("║ Timestamp: " + local_time_millis());
    console_line(fmt::format("║ Call ID: {}", call_id));
    console_line(rule("╠"));

    // Checked before the frame is built, so the trace box closes with the error when no session is
    // live; the same copy is used for the send.
    OutgoingSender sender = OUTGOING_SENDER.copy();
    if (!sender) {
        console_line("║ ❌ ERROR: WebSocket not connected!");
        console_line("║    Cannot send reject message - no active connection");
        console_line(rule("╚"));
        return fail("WebSocket not connected");
    }
    console_line("║ ✅ WebSocket connection: ACTIVE");

    // A failed read of the stored identifier yields an empty device_id instead of stopping the
    // reject.
    std::string device_id = core::get_or_create_device_id().value_or(std::string{});
    std::string frame = core::serialize_action_cable_message(core::action_frame(
        "reject_call", {{"call_id", call_id}, {"device_id", device_id}, {"server_call_id", call_id}}));
    for (std::string_view line : {"║", "║ 📋 Message Structure:", "║    Command: message",
                                  "║    Channel: NotificationsChannel", "║    Action: reject_call"})
        console_line(line);
    console_line(fmt::format("║    Call ID: {}", call_id));
    console_line("║");
    console_line("║ 📦 Full JSON Message:");
    console_line("║    " + frame);
    console_line("║");
    console_line("║ 🚀 Sending message to WebSocket sender...");

    // Tagged RejectCall so the session prints its own transmit lines for this frame.
    if (!sender->send(frame, OutgoingKind::RejectCall)) {
        console_line("║ ❌ SEND FAILED: channel closed");
        console_line(rule("╚"));
        return fail("Failed to send reject message: channel closed");
    }
    console_line("║ ✅ Message queued for transmission");
    console_line("║ 📡 Message sent to server via WebSocket");
    console_line("║ 🎯 Receiver: Backend NotificationsChannel");
    console_line(rule("╚"));
    return {};
}

Result<void> send_desktop_disconnected(std::string_view device_id) {
    return send_shutdown_notice("desktop_disconnected", device_id);
}

Result<void> send_desktop_quit(std::string_view device_id) { return send_shutdown_notice("desktop_quit", device_id); }

}  // namespace norvane::connection
