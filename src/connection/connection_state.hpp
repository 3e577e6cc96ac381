#pragma once
// The connection manager's view of its connection: the phase and the bookkeeping the
// reconnect policy and the listeners read. Only the manager writes it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvane::connection {

// Numeric values are part of the contract.
enum class ConnectionPhase : std::uint8_t {
    Disconnected = 0,
    Connecting = 1,
    Connected = 2,
    FailedWillRetry = 3,
    FailedTerminal = 4,
};

// "Disconnected", "Connecting", "Connected", "FailedWillRetry", "FailedTerminal".
constexpr std::string_view phase_name(ConnectionPhase phase) {
    switch (phase) {
        case ConnectionPhase::Disconnected: return "Disconnected";
        case ConnectionPhase::Connecting: return "Connecting";
        case ConnectionPhase::Connected: return "Connected";
        case ConnectionPhase::FailedWillRetry: return "FailedWillRetry";
        case ConnectionPhase::FailedTerminal: return "FailedTerminal";
    }
    return "Disconnected";
}

struct ConnectionState {
    std::optional<std::string> error;  // latest failure; replaced by the next, never cleared
    std::uint64_t attempt_count = 0;   // number of the latest attempt
    std::optional<std::chrono::system_clock::time_point> last_attempt_at;  // UTC
    ConnectionPhase phase = ConnectionPhase::Disconnected;

    bool operator==(const ConnectionState&) const = default;
};

}  // namespace norvane::connection
