/*
 * Retries only from the FailedWillRetry phase, and computes the wait before the next attempt.
 * next_delay checks three cases in order. A gap of over 120 s since the last attempt returns
 * initial_ms, and a zero attempt_count returns a fixed 2 s. Otherwise the wait is initial_ms ×
 * multiplier^(attempt_count−1), capped at max_ms.
 */
#include "connection/reconnect_policy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "runtime/runtime.hpp"

namespace norvane::connection {

bool ExponentialBackoffPolicy::should_retry(const ConnectionState& state) const {
    return state.phase == ConnectionPhase::FailedWillRetry;
}

std::chrono::milliseconds ExponentialBackoffPolicy::next_delay(const ConnectionState& state) const {
    using std::chrono::milliseconds;
    if (state.last_attempt_at && rt::clock().now() - *state.last_attempt_at > std::chrono::seconds(120)) {
        return milliseconds(initial_ms);
    }
    if (state.attempt_count == 0) return std::chrono::seconds(2);

    // With the defaults, attempt 3 gives 5000 × 2² = 20000 ms, and attempt 5 gives 80000 ms, which
    // max_ms cuts to 60000.
    double product =
        static_cast<double>(initial_ms) * std::pow(multiplier, static_cast<double>(state.attempt_count - 1));
    // Whole milliseconds toward zero, saturating (also for an infinite product).
    constexpr double limit = 18446744073709551616.0;  // 2^64
    std::uint64_t ms;
    if (std::isnan(product) || product <= 0)
        ms = 0;
    else if (product >= limit)
        ms = std::numeric_limits<std::uint64_t>::max();
    else
        ms = static_cast<std::uint64_t>(product);
    ms = std::min(ms, max_ms);
    // max_ms bounds the value; milliseconds::rep is signed 64-bit.
    return milliseconds(static_cast<milliseconds::rep>(
        std::min<std::uint64_t>(ms, static_cast<std::uint64_t>(std::numeric_limits<milliseconds::rep>::max()))));
}

}  // namespace norvane::connection
