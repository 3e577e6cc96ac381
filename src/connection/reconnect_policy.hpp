#pragma once
// Whether to try the connection again after a failed attempt, and how long to wait first.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "connection/connection_state.hpp"

namespace norvane::connection {

class ReconnectPolicy {
public:
    virtual ~ReconnectPolicy() = default;
    virtual bool should_retry(const ConnectionState& state) const = 0;
    virtual std::chrono::milliseconds next_delay(const ConnectionState& state) const = 0;
    virtual std::string_view name() const = 0;
};

// Doubling delays from `initial_ms` up to `max_ms`. A gap of more than 120 s since the
// latest attempt (as after the computer slept) starts again from `initial_ms`. The current
// wall-clock time comes from the run time's clock.
class ExponentialBackoffPolicy final : public ReconnectPolicy {
public:
    std::uint64_t initial_ms = 5000;
    std::uint64_t max_ms = 60000;
    double multiplier = 2.0;

    bool should_retry(const ConnectionState& state) const override;
    std::chrono::milliseconds next_delay(const ConnectionState& state) const override;
    std::string_view name() const override { return "ExponentialBackoffPolicy"; }
};

}  // namespace norvane::connection
