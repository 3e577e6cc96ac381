#include "connection/websocket_client.hpp"

#include <atomic>
#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "connection/activity_log.hpp"
#include "connection/cable_address.hpp"
#include "connection/event_handler.hpp"
#include "connection/heartbeat.hpp"
#include "connection/outgoing.hpp"
#include "core/console.hpp"
#include "core/device_identity.hpp"
#include "core/json/node.hpp"
#include "core/json/record.hpp"
#include "core/records/cable.hpp"
#include "core/utf8.hpp"
#include "platform/system_info.hpp"

namespace norvane::connection {

namespace asio = boost::asio;
using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

WebSocketClient::WebSocketClient(core::AuthToken token, std::string id, std::shared_ptr<platform::AppHandle> app)
    : app_handle(std::move(app)), token_record(std::move(token)), device_id(std::move(id)) {}

namespace {

constexpr std::string_view kVersion = NORVANE_VERSION;

std::atomic<std::uint64_t> g_session_ids{0};

std::string local_now() {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    localtime_r(&t, &tm);
    return fmt::format("{:%Y-%m-%d %H:%M:%S}", tm);
}

void emit(WebSocketClient& client, std::string_view event, const json& payload) {
    (void)client.app_handle->emit(event, payload);
}

constexpr std::string_view machine_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "unknown";
#endif
}

std::string desktop_connected_frame(const WebSocketClient& client) {
    const auto os = platform::os_description();
    auto host_name = core::host_name();
    std::string host = host_name ? core::utf8_lossy(*host_name) : std::string{};
    json fields = {
        {"app_version", kVersion},
        {"device_id", client.device_id},
        {"device_name", host},
        {"machine_id", core::get_machine_id()},
        {"platform", {{"arch", machine_arch()}, {"os", "linux"}, {"os_type", os.name}, {"os_version", os.version}}},
    };
    return core::serialize_action_cable_message(core::action_frame("desktop_connected", std::move(fields)));
}

// What a "disconnect" frame says about coming back. ActionCable's server refuses a connection
// with "unauthorized" (and reconnect false) and a request it cannot serve with
// "invalid_request"; other reasons (a restart, a remote close) are an ordinary close unless
// the server asks not to reconnect.
// Read from the frame as it was parsed; of a repeated key the last one counts.
std::optional<SessionError> disconnect_refusal(const core::json::Node& frame) {
    const core::json::Node* reason_node = nullptr;
    const core::json::Node* reconnect_node = nullptr;
    for (const auto& member : frame.members) {
        if (member.key == "reason") reason_node = &member.value;
        if (member.key == "reconnect") reconnect_node = &member.value;
    }
    using Kind = core::json::Node::Kind;
    const std::string reason = reason_node && reason_node->kind == Kind::string ? reason_node->text : std::string();
    const bool reconnect = !(reconnect_node && reconnect_node->kind == Kind::boolean) || reconnect_node->boolean;
    if (reason == "unauthorized")
        return SessionError{SessionEnd::Unauthorized, "Server refused the connection: unauthorized"};
    if (!reconnect)
        return SessionError{SessionEnd::RefusedForGood, "Server disconnected (" +
                                                            (reason.empty() ? std::string("no reason") : reason) +
                                                            ") and asked not to reconnect"};
    if (reason == "invalid_request")
        return SessionError{SessionEnd::Refused, "Server refused the connection: invalid_request"};
    return std::nullopt;
}

// Why a connected session ended.
struct ServerClosed {  // a Close frame, or none when the code is empty
    std::optional<std::uint16_t> code;
    std::string reason;
};
struct ReadFailed {  // a read error, an oversized message included
    std::string text;
};
struct StreamEnded {};   // the stream ended without a Close frame
struct WentSilent {};    // nothing from the server for longer than the silence limit
struct NotConfirmed {};  // no confirmation before the deadline
struct QueueClosed {};   // the outgoing queue closed under the session
struct ServerOrder {     // an order from the server that ends the session with an error
    SessionError error;
};
struct Thrown {  // an exception (an abort included) that leaves the session as it came
    std::exception_ptr error;
};
struct EndReason {
    std::variant<ServerClosed, ReadFailed, StreamEnded, WentSilent, NotConfirmed, QueueClosed, ServerOrder, Thrown>
        what;
};

// One connected session: a reader, a writer and a watchdog on the session's strand; the
// first to end ends the others. Whatever way it ends, the destructor stops this session's
// heartbeat, closes its queue and takes it out of OUTGOING_SENDER (only if it is still
// there), and drops the connection.
class Session {
public:
    Session(WebSocketClient& client, std::shared_ptr<WsConnection> conn, asio::any_io_executor ex)
        : client_(client), conn_(std::move(conn)), queue_(std::make_shared<OutgoingQueue>()), watchdog_wake_(ex),
          id_(++g_session_ids) {
        watchdog_wake_.expires_at(asio::steady_timer::time_point::max());  // ends only when cancelled
        OUTGOING_SENDER.store(queue_);
    }

    ~Session() { release(); }

    rt::Task<SessionResult<>> run();

private:
    void release() {
        if (released_) return;
        released_ = true;
        HEARTBEAT_TASK.stop_if_owned(id_);
        queue_->close();
        OUTGOING_SENDER.clear_if_holds(queue_.get());
        conn_->close();
    }

    asio::awaitable<EndReason> read_frames();
    asio::awaitable<EndReason> read_until_end();
    asio::awaitable<EndReason> write_queued();
    asio::awaitable<EndReason> watch_deadlines();
    SessionResult<> conclude(EndReason reason);
    rt::Task<std::optional<SessionError>> handle_text(const std::string& text);
    void on_first_confirmation();
    rt::Task<void> send_outgoing(OutgoingFrame frame);

    WebSocketClient& client_;
    std::shared_ptr<WsConnection> conn_;
    std::shared_ptr<OutgoingQueue> queue_;
    asio::steady_timer watchdog_wake_;  // cancelled to make the watchdog read its limits again
    std::uint64_t id_;
    bool released_ = false;
    bool confirmed_ = false;
    bool handling_ = false;                    // a text frame's handler is running: not a silence
    SteadyClock::time_point deadline_{};
    SteadyClock::time_point last_activity_{};
    std::uint64_t control_frames_ = 0;
    std::optional<SessionError> refusal_;  // the server refused the connection or subscription
};

void Session::on_first_confirmation() {
    confirmed_ = true;
    refusal_.reset();
    watchdog_wake_.cancel();  // from now on it watches for silence
    emit(client_, "websocket-connected", json{{"message", "WebSocket connected to ActionCable"}});
    // Queued before the heartbeat starts, so it goes out first.
    queue_->send(desktop_connected_frame(client_), OutgoingKind::Announcement);
    rt::TaskHandle heartbeat = rt::spawn(heartbeat_loop(client_.device_id, client_.timings.heartbeat_interval));
    HEARTBEAT_TASK.replace(heartbeat, id_);
}

// Handles one text frame; a value is an order that ends the session.
rt::Task<std::optional<SessionError>> Session::handle_text(const std::string& text) {
    // Parsed once: the frame's record and, for a disconnect, its reason come from one tree.
    auto tree = core::json::parse_node(text);
    Result<core::ActionCableMessage> frame =
        tree ? core::json::read_node<core::ActionCableMessage>(*tree) : Result<core::ActionCableMessage>(fail(tree.error()));
    if (!confirmed_ && frame && frame->type == "confirm_subscription") on_first_confirmation();

    std::optional<std::string> error;
    std::optional<SessionError> order;
    if (!frame) {
        error = frame.error();
    } else {
        if (const auto& type = frame->type) {
            if (*type == "welcome") {
                console_line("✅ Connected to ActionCable server");
                debug_log_entry(*client_.app_handle, "success", "Connected to ActionCable server");
            } else if (*type == "ping") {
            } else if (*type == "confirm_subscription") {
                console_line("✅ Subscribed to NotificationsChannel successfully");
                debug_log_entry(*client_.app_handle, "success", "Subscribed to NotificationsChannel");
                console_line("ℹ️  Settings managed locally - no backend sync");
            } else if (*type == "reject_subscription") {
                console_error("❌ Subscription rejected - device may be disconnected");
                debug_log_entry(*client_.app_handle, "error", "Subscription rejected - device may be disconnected");
                emit(client_, "subscription-rejected",
                     json{{"message", "Device connection rejected. Please reactivate your device."}});
                if (!confirmed_)
                    refusal_ = SessionError{SessionEnd::Refused, "Subscription rejected - device may be disconnected"};
            } else if (*type == "disconnect") {
                console_line("🔌 Server requested disconnect");
                debug_log_entry(*client_.app_handle, "warning", "Server requested disconnect");
                emit(client_, "server-disconnect", json{{"message", "Server disconnected the connection"}});
                if (auto refusal = disconnect_refusal(*tree)) refusal_ = std::move(refusal);
            } else {
                console_line("Unknown message type: " + *type);
                debug_log_entry(*client_.app_handle, "warning", "Unknown message type: " + *type);
            }
        }
        if (frame->type != "ping" && frame->message) {
            if (auto handled = handle_cable_message(client_, *frame->message); !handled) order = handled.error();
        }
    }
    if (!order && error) console_error("Error handling message: " + *error);
    co_return order;
}

rt::Task<void> Session::send_outgoing(OutgoingFrame frame) {
    const bool announcement = frame.kind == OutgoingKind::Announcement;
    const bool reject = frame.kind == OutgoingKind::RejectCall;
    if (reject) console_line("🔄 [WEBSOCKET] Transmitting reject_call to server...");
    auto sent = co_await conn_->send_text(frame.text);
    if (!sent) co_await rt::throw_if_aborted();  // called off: nothing to report
    if (announcement) {
        if (sent)
            console_line("📨 Sent desktop_connected notification to backend");
        else
            console_error("Failed to send desktop_connected message: " + sent.error());
        co_return;
    }
    if (sent) {
        if (reject) console_line("✅ [WEBSOCKET] reject_call successfully transmitted to server");
        co_return;
    }
    console_error("❌ Failed to send outgoing message: " + sent.error());
    if (reject) console_error("❌ [WEBSOCKET] reject_call transmission FAILED!");
}

asio::awaitable<EndReason> Session::read_frames() {
    // `||` waits on for a success when one side throws: an exception is carried out as a value
    // so it ends the session at once.
    try {
        co_return co_await read_until_end();
    } catch (...) {
        co_return EndReason{Thrown{std::current_exception()}};
    }
}

asio::awaitable<EndReason> Session::read_until_end() {
    for (;;) {
        WsEvent event = co_await conn_->read();
        last_activity_ = rt::clock().steady_now();
        switch (event.kind) {
            case WsEvent::Kind::Text: {
                handling_ = true;
                auto order = co_await handle_text(event.payload);
                handling_ = false;
                if (order) co_return EndReason{ServerOrder{std::move(*order)}};
                // Nothing was read while the handler ran: silence counts from here.
                last_activity_ = rt::clock().steady_now();
                break;
            }
            case WsEvent::Kind::Binary: break;
            case WsEvent::Kind::Close:
                co_return EndReason{ServerClosed{event.close_code, std::move(event.close_reason)}};
            case WsEvent::Kind::Error: co_return EndReason{ReadFailed{std::move(event.payload)}};
            case WsEvent::Kind::End: co_return EndReason{StreamEnded{}};
        }
    }
}

asio::awaitable<EndReason> Session::write_queued() {
    while (auto frame = co_await queue_->receive()) co_await send_outgoing(std::move(*frame));
    co_return EndReason{QueueClosed{}};
}

// One wait on the run time's clock (tests fake it): before the confirmation it bounds the wait
// for it, afterwards the silence.
asio::awaitable<EndReason> Session::watch_deadlines() {
    using namespace asio::experimental::awaitable_operators;
    const auto limit = client_.timings.stale_after;
    for (;;) {
        const auto now = rt::clock().steady_now();
        SteadyClock::time_point wake_at;
        if (!confirmed_) {
            if (now >= deadline_) co_return EndReason{NotConfirmed{}};
            wake_at = deadline_;
        } else {
            // Control frames count as signs of life too.
            if (auto seen = conn_->control_frames_seen(); seen != control_frames_) {
                control_frames_ = seen;
                last_activity_ = now;
            }
            if (handling_) {
                wake_at = now + limit;
            } else {
                if (now >= last_activity_ + limit) co_return EndReason{WentSilent{}};
                wake_at = last_activity_ + limit;
            }
        }
        // Ends early when the confirmation arrives; either way the limits are read again.
        (void)co_await (rt::clock().sleep(wake_at - now) ||
                        watchdog_wake_.async_wait(asio::as_tuple(asio::use_awaitable)));
    }
}

// The log lines of each end; then the end steps, after which a refusal heard during the
// session is its result. A server order skips the end steps.
SessionResult<> Session::conclude(EndReason reason) {
    if (auto* thrown = std::get_if<Thrown>(&reason.what)) std::rethrow_exception(thrown->error);
    if (auto* order = std::get_if<ServerOrder>(&reason.what)) {
        console_line("🔌 Server requested disconnect: " + order->error.text);
        return std::unexpected(std::move(order->error));
    }
    std::visit(
        [this](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, ServerClosed>) {
                if (r.code)
                    console_line(fmt::format("WebSocket closed by server (code: {}, reason: {})", *r.code, r.reason));
                else
                    console_line("WebSocket closed by server (no close frame)");
            } else if constexpr (std::is_same_v<R, ReadFailed>) {
                console_error("WebSocket error: " + r.text);
            } else if constexpr (std::is_same_v<R, StreamEnded>) {
                console_line("WebSocket stream ended");
            } else if constexpr (std::is_same_v<R, WentSilent>) {
                console_error(fmt::format("WebSocket error: no frame received for {} ms, connection is stale",
                                          client_.timings.stale_after.count()));
            } else if constexpr (std::is_same_v<R, NotConfirmed>) {
                console_error("⏰ Subscription confirmation timeout (10s) — connection may be stale");
                emit(client_, "debug-log",
                     json{{"level", "warning"}, {"message", "Subscription confirmation timeout — reconnecting"}});
            }
        },
        reason.what);
    release();
    emit(client_, "websocket-disconnected", json{{"message", "WebSocket disconnected"}});
    debug_log_entry(*client_.app_handle, "warning", "WebSocket disconnected");
    console_line("🔌 WebSocket disconnected");
    if (refusal_) return std::unexpected(*refusal_);
    return {};
}

rt::Task<SessionResult<>> Session::run() {
    if (auto sent = co_await conn_->send_text(core::serialize_action_cable_message(core::subscription_frame())); !sent)
        co_return session_error(SessionEnd::Failed, sent.error());
    console_line("Subscribed to NotificationsChannel");
    deadline_ = rt::clock().steady_now() + client_.timings.confirmation_timeout;
    last_activity_ = rt::clock().steady_now();

    using namespace asio::experimental::awaitable_operators;
    auto ended = co_await (read_frames() || write_queued() || watch_deadlines());
    co_await rt::throw_if_aborted();  // whichever side came first, an aborted task ends here
    co_return conclude(std::visit([](auto& reason) { return std::move(reason); }, ended));
}

rt::Task<SessionResult<>> session_body(WebSocketClient& client) {
    console_line(fmt::format("🚀 Norvane v{} (Build: {})", kVersion, local_now()));
    auto address = build_cable_address(client.token_record.websocket_url, client.token_record.token, client.device_id);
    if (!address) co_return session_error(SessionEnd::Failed, address.error());
    console_line("🔗 WebSocket URL: " + address->log_form);
    console_line(fmt::format("🔌 Connecting to WebSocket... (Device: {})", short_device_id(client.device_id)));

    auto conn = co_await ws_connect(address->full, client.timings.connect);
    if (!conn) co_return session_error(SessionEnd::Failed, conn.error());
    console_line(fmt::format("✅ WebSocket connected (Status: {})", (*conn)->handshake_status()));

    auto ex = co_await asio::this_coro::executor;
    Session session(client, std::move(*conn), ex);
    co_return co_await session.run();
}

}  // namespace

rt::Task<SessionResult<>> run_websocket_session(WebSocketClient& client) {
    auto ex = co_await asio::this_coro::executor;
    if (ex.target<asio::strand<asio::io_context::executor_type>>()) co_return co_await session_body(client);
    // The connection's operations must not run concurrently: a caller that is not on a strand
    // (tasks of the run time are) gets one for the session. Cancellation is not carried
    // across that hop; the session then ends with its connection.
    co_return co_await asio::co_spawn(asio::make_strand(rt::io()), session_body(client),
                                      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

}  // namespace norvane::connection
