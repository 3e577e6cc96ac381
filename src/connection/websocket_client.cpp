#include "connection/websocket_client.hpp"

#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>

#include <sys/utsname.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "connection/cable_session.hpp"
#include "connection/debug_log.hpp"
#include "connection/event_handler.hpp"
#include "connection/heartbeat.hpp"
#include "connection/outgoing.hpp"
#include "connection/utf8.hpp"
#include "core/console.hpp"
#include "core/device_identity.hpp"
#include "core/records/cable.hpp"

namespace norvane::connection {

namespace asio = boost::asio;
using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

WebSocketClient::WebSocketClient(core::AuthToken token, std::string id, std::shared_ptr<platform::AppHandle> app)
    : app_handle(std::move(app)), token_record(std::move(token)), device_id(std::move(id)),
      alerts(make_call_alerts(app_handle)) {}

namespace {

constexpr std::string_view kVersion = NORVANE_VERSION;

// Wakes the session loop; holds at most one pending ring, usable from any thread.
using Bell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// The one outstanding read's result.
struct Inbox {
    std::mutex mutex;
    std::optional<WsEvent> event;
};

std::atomic<std::uint64_t> g_session_ids{0};

asio::awaitable<void> read_one(std::shared_ptr<WsConnection> conn, std::shared_ptr<Inbox> inbox,
                               std::shared_ptr<Bell> bell) {
    WsEvent event = co_await conn->read();
    {
        std::lock_guard lock(inbox->mutex);
        inbox->event = std::move(event);
    }
    bell->try_send(boost::system::error_code{});
}

std::string local_now() {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    localtime_r(&t, &tm);
    return fmt::format("{:%Y-%m-%d %H:%M:%S}", tm);
}

void emit(WebSocketClient& client, std::string_view event, const json& payload) {
    (void)client.app_handle->emit(event, payload);
}

std::string os_release_value(std::string_view key) {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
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
    std::string os_type = os_release_value("NAME");
    std::string os_version = os_release_value("VERSION_ID");
    if (os_type.empty() || os_version.empty()) {
        utsname u{};
        if (uname(&u) == 0) {
            if (os_type.empty()) os_type = u.sysname;
            if (os_version.empty()) os_version = u.release;
        }
    }
    auto host_name = core::host_name();
    std::string host = host_name ? utf8_lossy(*host_name) : std::string{};
    json fields = {
        {"app_version", kVersion},
        {"device_id", client.device_id},
        {"device_name", host},
        {"machine_id", core::get_machine_id()},
        {"platform", {{"arch", machine_arch()}, {"os", "linux"}, {"os_type", os_type}, {"os_version", os_version}}},
    };
    return core::serialize_action_cable_message(core::action_frame("desktop_connected", std::move(fields)));
}

// What a "disconnect" frame says about coming back. ActionCable's server refuses a connection
// with "unauthorized" (and reconnect false) and a request it cannot serve with
// "invalid_request"; other reasons (a restart, a remote close) are an ordinary close unless
// the server asks not to reconnect.
std::optional<SessionError> disconnect_refusal(const std::string& text) {
    json frame = json::parse(text, nullptr, false);
    std::string reason;
    bool reconnect = true;
    if (frame.is_object()) {
        if (auto it = frame.find("reason"); it != frame.end() && it->is_string()) reason = it->get<std::string>();
        if (auto it = frame.find("reconnect"); it != frame.end() && it->is_boolean()) reconnect = it->get<bool>();
    }
    if (reason == "unauthorized")
        return SessionError{SessionEnd::Unauthorized, "Server refused the connection: unauthorized"};
    if (!reconnect)
        return SessionError{SessionEnd::RefusedForGood,
                            "Server disconnected (" + (reason.empty() ? std::string("no reason") : reason) +
                                ") and asked not to reconnect"};
    if (reason == "invalid_request")
        return SessionError{SessionEnd::Refused, "Server refused the connection: invalid_request"};
    return std::nullopt;
}

// One connected session. Whatever way it ends, the destructor stops this session's
// heartbeat, closes its queue and takes it out of OUTGOING_SENDER (only if it is still
// there), and drops the connection.
class Session {
public:
    Session(WebSocketClient& client, std::shared_ptr<WsConnection> conn, asio::any_io_executor ex)
        : client_(client), conn_(std::move(conn)), ex_(ex), bell_(std::make_shared<Bell>(ex, 1)),
          inbox_(std::make_shared<Inbox>()), timer_(ex), id_(++g_session_ids),
          rng_(std::random_device{}()) {
        std::weak_ptr<Bell> weak = bell_;
        queue_ = std::make_shared<OutgoingQueue>([weak] {
            if (auto bell = weak.lock()) bell->try_send(boost::system::error_code{});
        });
        OUTGOING_SENDER.store(queue_);
    }

    ~Session() { release(); }

    rt::Task<SessionResult<>> run();

private:
    enum class Next { Continue, End };

    void release() {
        if (released_) return;
        released_ = true;
        HEARTBEAT_TASK.stop_if_owned(id_);
        queue_->close();
        OUTGOING_SENDER.clear_if_holds(queue_.get());
        timer_.cancel();
        conn_->close();
    }

    // The end steps; then a refusal heard during the session is its result.
    SessionResult<> end_steps() {
        release();
        emit(client_, "websocket-disconnected", json{{"message", "WebSocket disconnected"}});
        debug_log_entry(*client_.app_handle, "warning", "WebSocket disconnected");
        console_line("🔌 WebSocket disconnected");
        if (refusal_) return std::unexpected(*refusal_);
        return {};
    }

    void arm_timer() {
        // Before the confirmation the deadline bounds the wait; afterwards the silence limit.
        auto wake = confirmed_ ? last_activity_ + client_.timings.stale_after : deadline_;
        if (armed_for_ == wake && SteadyClock::now() < wake) return;
        armed_for_ = wake;
        timer_.expires_at(wake);
        std::weak_ptr<Bell> weak = bell_;
        timer_.async_wait([weak](boost::system::error_code ec) {
            if (ec) return;
            if (auto bell = weak.lock()) bell->try_send(boost::system::error_code{});
        });
    }

    rt::Task<std::optional<SessionResult<>>> handle_text(const std::string& text);
    rt::Task<void> on_first_confirmation();
    rt::Task<void> send_outgoing(std::string text);

    WebSocketClient& client_;
    std::shared_ptr<WsConnection> conn_;
    asio::any_io_executor ex_;
    std::shared_ptr<Bell> bell_;
    std::shared_ptr<Inbox> inbox_;
    std::shared_ptr<OutgoingQueue> queue_;
    asio::steady_timer timer_;
    std::uint64_t id_;
    std::minstd_rand rng_;
    bool released_ = false;
    bool confirmed_ = false;
    bool read_outstanding_ = false;
    SteadyClock::time_point deadline_{};
    SteadyClock::time_point last_activity_{};
    SteadyClock::time_point armed_for_{};
    std::uint64_t control_frames_ = 0;
    std::optional<SessionError> refusal_;   // the server refused the connection or subscription
};

rt::Task<void> Session::on_first_confirmation() {
    confirmed_ = true;
    refusal_.reset();
    emit(client_, "websocket-connected", json{{"message", "WebSocket connected to ActionCable"}});
    rt::TaskHandle heartbeat = rt::spawn(heartbeat_loop(client_.device_id, client_.timings.heartbeat_interval));
    HEARTBEAT_TASK.replace(heartbeat, id_);
    auto sent = co_await conn_->send_text(desktop_connected_frame(client_));
    if (sent)
        console_line("📨 Sent desktop_connected notification to backend");
    else
        console_error("Failed to send desktop_connected message: " + sent.error());
}

// Handles one text frame; a value means the session returns it now.
rt::Task<std::optional<SessionResult<>>> Session::handle_text(const std::string& text) {
    auto frame = core::read_action_cable_message(text);
    if (!confirmed_ && frame && frame->type == "confirm_subscription") co_await on_first_confirmation();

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
                if (auto refusal = disconnect_refusal(text)) refusal_ = std::move(refusal);
            } else {
                console_line("Unknown message type: " + *type);
                debug_log_entry(*client_.app_handle, "warning", "Unknown message type: " + *type);
            }
        }
        if (frame->type != "ping" && frame->message) {
            if (auto handled = handle_cable_message(client_, *frame->message); !handled) order = handled.error();
        }
    }
    if (order) {
        console_line("🔌 Server requested disconnect: " + order->text);
        co_return std::optional<SessionResult<>>(std::unexpected(std::move(*order)));
    }
    if (error) console_error("Error handling message: " + *error);
    co_return std::nullopt;
}

rt::Task<void> Session::send_outgoing(std::string text) {
    bool reject = text.find("reject_call") != std::string::npos;
    if (reject) console_line("🔄 [WEBSOCKET] Transmitting reject_call to server...");
    auto sent = co_await conn_->send_text(text);
    if (sent) {
        if (reject) console_line("✅ [WEBSOCKET] reject_call successfully transmitted to server");
        co_return;
    }
    console_error("❌ Failed to send outgoing message: " + sent.error());
    if (reject) console_error("❌ [WEBSOCKET] reject_call transmission FAILED!");
}

rt::Task<SessionResult<>> Session::run() {
    if (auto sent = co_await conn_->send_text(core::serialize_action_cable_message(core::subscription_frame())); !sent)
        co_return session_error(SessionEnd::Failed, sent.error());
    console_line("Subscribed to NotificationsChannel");
    confirmed_ = false;
    deadline_ = SteadyClock::now() + client_.timings.confirmation_timeout;
    last_activity_ = SteadyClock::now();

    for (;;) {
        if (!read_outstanding_) {
            read_outstanding_ = true;
            asio::co_spawn(ex_, read_one(conn_, inbox_, bell_), asio::detached);
        }
        // Try the sources starting from a random one, so none can starve the others.
        int first = static_cast<int>(rng_() % 3);
        bool handled = false;
        for (int k = 0; k < 3 && !handled; ++k) {
            switch ((first + k) % 3) {
            case 0: {   // read
                std::optional<WsEvent> event;
                {
                    std::lock_guard lock(inbox_->mutex);
                    event = std::exchange(inbox_->event, std::nullopt);
                }
                if (!event) {
                    // Nothing read: a connection silent for too long is treated as dead.
                    auto now = SteadyClock::now();
                    if (!confirmed_ || now < last_activity_ + client_.timings.stale_after) break;
                    if (auto seen = conn_->control_frames_seen(); seen != control_frames_) {
                        control_frames_ = seen;
                        last_activity_ = now;
                        break;
                    }
                    console_error(fmt::format("WebSocket error: no frame received for {} ms, connection is stale",
                                              client_.timings.stale_after.count()));
                    co_return end_steps();
                }
                handled = true;
                read_outstanding_ = false;
                last_activity_ = SteadyClock::now();
                switch (event->kind) {
                case WsEvent::Kind::Text:
                    if (auto out = co_await handle_text(event->payload)) co_return std::move(*out);
                    // Nothing was read while the handler ran: silence counts from here.
                    last_activity_ = SteadyClock::now();
                    break;
                case WsEvent::Kind::Binary:
                    break;
                case WsEvent::Kind::Close:
                    if (event->close_code)
                        console_line(fmt::format("WebSocket closed by server (code: {}, reason: {})",
                                                 *event->close_code, event->close_reason));
                    else
                        console_line("WebSocket closed by server (no close frame)");
                    co_return end_steps();
                case WsEvent::Kind::Error:
                    console_error("WebSocket error: " + event->payload);
                    co_return end_steps();
                case WsEvent::Kind::End:
                    console_line("WebSocket stream ended");
                    co_return end_steps();
                }
                break;
            }
            case 1:   // outgoing
                if (auto text = queue_->try_receive()) {
                    handled = true;
                    co_await send_outgoing(std::move(*text));
                }
                break;
            case 2:   // confirmation deadline
                if (!confirmed_ && SteadyClock::now() >= deadline_) {
                    console_error("⏰ Subscription confirmation timeout (10s) — connection may be stale");
                    emit(client_, "debug-log",
                         json{{"level", "warning"}, {"message", "Subscription confirmation timeout — reconnecting"}});
                    co_return end_steps();
                }
                break;
            }
        }
        if (handled) continue;
        arm_timer();
        co_await bell_->async_receive(asio::use_awaitable);
    }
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
