#pragma once
// Why an ActionCable session ended with an error. The connection manager decides whether to
// connect again on this kind alone, never on the words of the text, which may carry the
// server's own message.

#include <cstdint>
#include <expected>
#include <string>

namespace norvane::connection {

enum class SessionEnd : std::uint8_t {
    Failed,              // the address, the connection, the handshake or the subscribe frame
    DeviceDisconnected,  // the server's device_disconnected order
    ForceDisconnect,     // the server's force_disconnect order
    ForceLogout,         // the device was removed; the sign-in has been cleared
    Refused,             // the server refused the connection or the subscription
    RefusedForGood,      // the server closed the connection and asked not to reconnect
    Unauthorized,        // the server no longer accepts the sign-in
};

struct SessionError {
    SessionEnd kind = SessionEnd::Failed;
    std::string text;  // for the log view and the front end
    bool operator==(const SessionError&) const = default;
};

template <typename T = void>
using SessionResult = std::expected<T, SessionError>;

inline std::unexpected<SessionError> session_error(SessionEnd kind, std::string text) {
    return std::unexpected<SessionError>(SessionError{kind, std::move(text)});
}

// True for the ends after which the manager stops instead of connecting again.
constexpr bool ends_for_good(SessionEnd kind) {
    return kind == SessionEnd::ForceLogout || kind == SessionEnd::RefusedForGood || kind == SessionEnd::Unauthorized;
}

}  // namespace norvane::connection
