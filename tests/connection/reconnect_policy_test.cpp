/*
 * Checks the exponential backoff reconnect policy against a fake clock: the delay it picks for a
 * given count of failed attempts, the return to the first delay after a long gap since the last
 * attempt, and which connection phases allow a retry. A helper builds a FailedWillRetry state with
 * an attempt count. The delay tests then set last_attempt_at relative to the fake clock's now, or
 * clear it.
 */
#include "connection/reconnect_policy.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "support/fake_clock.hpp"

using namespace std::chrono_literals;
namespace conn = norvane::connection;
using conn::ConnectionPhase;

namespace {

conn::ConnectionState failed(std::uint64_t attempts) {
    conn::ConnectionState s;
    s.phase = ConnectionPhase::FailedWillRetry;
    s.attempt_count = attempts;
    return s;
}

TEST(ExponentialBackoffPolicy, DoublesFromFiveSecondsUpToOneMinute) {
    norvane::test::ScopedFakeClock clock;
    conn::ExponentialBackoffPolicy policy;
    struct Row {
        std::uint64_t attempts;
        std::chrono::milliseconds delay;
    };
    // Zero attempts gives 2 s, below the 5 s start. From one attempt on, the delay doubles as 5 s
    // times 2 to the power n−1, so five attempts would give 80 s but is held at 60 s. The huge
    // counts, up to the uint64 maximum, show that the doubling never overflows past the cap.
    const Row rows[] = {{0, 2s},  {1, 5s},  {2, 10s},  {3, 20s},    {4, 40s},
                        {5, 60s}, {6, 60s}, {64, 60s}, {2000, 60s}, {std::numeric_limits<std::uint64_t>::max(), 60s}};
    for (const auto& row : rows) {
        auto state = failed(row.attempts);
        state.last_attempt_at = clock->now() - 30s;  // a recent attempt: no gap reset
        EXPECT_EQ(policy.next_delay(state), row.delay) << "attempt " << row.attempts;
        // With no start time the gap rule has nothing to measure, so every row must give the same
        // delay as with a recent attempt.
        state.last_attempt_at.reset();
        EXPECT_EQ(policy.next_delay(state), row.delay) << "attempt " << row.attempts << " without a start time";
    }
}

TEST(ExponentialBackoffPolicy, LongGapSinceTheLastAttemptStartsOver) {
    norvane::test::ScopedFakeClock clock;
    conn::ExponentialBackoffPolicy policy;
    struct Row {
        std::uint64_t attempts;
        std::chrono::system_clock::duration ago;
        std::chrono::milliseconds delay;
    };
    // After a reset the delay is 5 s, the one-attempt value. So zero attempts with a 121 s gap
    // gives 5 s, not the 2 s that zero attempts gives without a gap.
    const Row rows[] = {
        {4, 120s, 40s},                      // exactly 120 s is not a gap
        {4, 120s + 1ms, 5s}, {0, 121s, 5s},  // even after a reset to zero
        {5, 8h, 5s},                         // the computer slept through the wait
        {4, -1h, 40s},                       // wall clock set back: never a reset
    };
    for (const auto& row : rows) {
        auto state = failed(row.attempts);
        state.last_attempt_at = clock->now() - row.ago;
        EXPECT_EQ(policy.next_delay(state), row.delay)
            << "attempt " << row.attempts << ", "
            << std::chrono::duration_cast<std::chrono::milliseconds>(row.ago).count() << " ms ago";
    }
}

TEST(ExponentialBackoffPolicy, RetriesOnlyAfterARetryableFailure) {
    conn::ExponentialBackoffPolicy policy;
    EXPECT_EQ(policy.name(), "ExponentialBackoffPolicy");
    // Only FailedWillRetry allows a retry; FailedTerminal refuses one, as do the three phases that
    // are not failures.
    for (auto phase : {ConnectionPhase::Disconnected, ConnectionPhase::Connecting, ConnectionPhase::Connected,
                       ConnectionPhase::FailedWillRetry, ConnectionPhase::FailedTerminal}) {
        conn::ConnectionState s;
        s.phase = phase;
        EXPECT_EQ(policy.should_retry(s), phase == ConnectionPhase::FailedWillRetry) << conn::phase_name(phase);
    }
}

}  // namespace
