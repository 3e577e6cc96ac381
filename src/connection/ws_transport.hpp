#pragma once
// A small WebSocket client interface in front of Beast (plain and TLS), so that only one
// translation unit of the program compiles Beast.
//
// A connection belongs to the executor of the coroutine that connected it, which must be a
// strand (every task of the run time is): all its operations must be started from that
// executor. At most one read and one send may be outstanding at a time. Pings from the
// server are answered by the transport itself.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "runtime/runtime.hpp"

namespace norvane::connection {

// One item from the read half.
struct WsEvent {
    enum class Kind { Text, Binary, Close, Error, End };
    Kind kind = Kind::End;
    std::string payload;                      // Text / Binary content, or the error text
    std::optional<std::uint16_t> close_code;  // Close: the code, none when the frame had none
    std::string close_reason;                 // Close: the reason
};

class WsConnection {
public:
    virtual ~WsConnection() = default;
    // HTTP status of the opening handshake's response (101 on success).
    virtual unsigned handshake_status() const = 0;
    // The next item from the server.
    virtual rt::Task<WsEvent> read() = 0;
    virtual rt::Task<Result<void>> send_text(std::string text) = 0;
    // Drops the TCP connection without a Close frame; a pending read ends with an error.
    virtual void close() = 0;
    // Control frames (ping, pong) seen so far; they count as signs of life.
    virtual std::uint64_t control_frames_seen() const = 0;
};

// The largest message read from the server. ActionCable frames are a few KB; a bigger one
// ends the connection like a read error instead of being buffered whole.
inline constexpr std::size_t kMaxMessageBytes = 1024 * 1024;

struct WsConnectLimits {
    std::chrono::milliseconds connect{10'000};    // name lookup and TCP connect
    std::chrono::milliseconds handshake{10'000};  // TLS and WebSocket opening handshakes
};

// Connects to a ws:// or wss:// address with the default opening handshake (no extra
// headers, no subprotocol, no origin). wss verifies the peer and its host name against the
// system store (SSL_CERT_FILE honoured). Error texts never contain the address's query.
rt::Task<Result<std::shared_ptr<WsConnection>>> ws_connect(std::string url, WsConnectLimits limits = {});

}  // namespace norvane::connection
