#pragma once
// In-process ActionCable server for scenario tests, on 127.0.0.1 with an ephemeral port,
// plain (ws) or TLS (wss, with a certificate for 127.0.0.1/localhost from a throw-away CA
// that the client trusts through SSL_CERT_FILE).
//
// It behaves like a real ActionCable server: {"type":"welcome"} on open, a
// {"type":"ping","message":<unix time>} every ping interval, confirm_subscription or
// reject_subscription (with the identifier) for a "subscribe" command, and client actions
// ("message" commands) dispatched by the `action` of their data. Every text frame a client
// sends is recorded. The server runs on a thread of its own; every method is thread-safe.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvane::test {

struct FakeCableOptions {
    bool tls = false;
    // Period of the ActionCable ping messages; zero sends none.
    std::chrono::milliseconds ping_interval{3000};
    bool send_welcome = true;
    enum class Subscribe { Confirm, Reject, Ignore };
    Subscribe subscribe = Subscribe::Confirm;
    // false: accept TCP connections but never answer the opening handshake.
    bool answer_handshake = true;
    // Set: every connection is refused the way ActionCable refuses one after the opening
    // handshake: no welcome, {"type":"disconnect","reason":<reason>,"reconnect":<reconnect>},
    // then a Close frame.
    struct Refusal {
        std::string reason = "unauthorized";
        bool reconnect = false;
    };
    std::optional<Refusal> refuse = std::nullopt;
};

// One text frame received from a client.
struct ReceivedFrame {
    int connection = 0;  // 1 for the first accepted WebSocket connection, 2 for the next, ...
    std::string text;
};

class FakeCableServer {
public:
    explicit FakeCableServer(FakeCableOptions options = {});
    ~FakeCableServer();
    FakeCableServer(const FakeCableServer&) = delete;
    FakeCableServer& operator=(const FakeCableServer&) = delete;

    std::uint16_t port() const;
    // "ws://127.0.0.1:<port><path>" or "wss://...".
    std::string url(std::string_view path = "/cable") const;
    // PEM file of the CA that signed the server certificate (TLS servers only), for SSL_CERT_FILE.
    std::filesystem::path certificate_file() const;

    // Everything recorded so far, in arrival order.
    std::vector<ReceivedFrame> frames() const;
    // The `data` objects of the "message" frames whose action is `action`, in order.
    std::vector<nlohmann::json> actions(std::string_view action) const;
    // Request targets (path and query) of the accepted WebSocket handshakes, in order.
    std::vector<std::string> request_targets() const;
    int connection_count() const;      // WebSocket connections accepted so far
    int open_connections() const;      // ... of which still open
    int tcp_connection_count() const;  // TCP connections accepted (handshake or not)

    // Waits (polling, up to `timeout`) until `pred` holds; true when it did.
    bool wait_until(const std::function<bool()>& pred,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits until `count` frames with this action have arrived.
    bool wait_for_action(std::string_view action, std::size_t count = 1,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Called on the server thread for every client action, with the frame's data object.
    void on_action(std::string action, std::function<void(const nlohmann::json& data)> fn);
    // Subscription answer for later "subscribe" commands.
    void set_subscribe(FakeCableOptions::Subscribe mode);
    // Stops the pings and every answer: the connection stays open and silent.
    void go_silent();

    // The following act on the most recent open connection; false when there is none.
    bool push_text(std::string text);
    // A channel message: {"identifier":<channel>,"message":<message>}.
    bool push_message(const nlohmann::json& message);
    // {"type":"disconnect","reason":<reason>,"reconnect":<reconnect>} (stays open).
    bool send_disconnect(std::string reason, bool reconnect);
    // A Close frame with this code and reason, or with no code at all.
    bool close(std::optional<std::uint16_t> code, std::string reason = {});
    // Drops the TCP connection without a Close frame.
    bool drop();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace norvane::test
