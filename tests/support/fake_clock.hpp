#pragma once
// A manual clock for scenario tests: time stands still until the test advances it, and
// sleeping tasks wake exactly when their deadline is reached. Install it with
// `norvane::rt::set_clock(clock)` (the ScopedClock below does that and restores the system clock).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/runtime.hpp"

namespace norvane::test {

class FakeClock final : public rt::Clock {
public:
    using steady_tp = std::chrono::steady_clock::time_point;
    using system_tp = std::chrono::system_clock::time_point;

    // Starts at a fixed wall time (2026-01-01T00:00:00Z) and an arbitrary monotonic time.
    FakeClock();

    system_tp now() const override;
    steady_tp steady_now() const override;
    rt::Task<void> sleep(std::chrono::steady_clock::duration d) override;

    // Moves both clocks forward and wakes every sleeper whose deadline has come.
    void advance(std::chrono::steady_clock::duration d);
    // Sets the wall clock only (a jumped system clock); sleepers are not affected.
    void set_now(system_tp t);

    // Number of tasks currently asleep on this clock.
    std::size_t sleepers() const;
    // Blocks until at least `n` tasks are asleep (true) or `timeout` passes (false).
    bool wait_for_sleepers(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Blocks until a task sleeps until exactly `due_in` from now (true) or `timeout` passes
    // (false): a given wait has begun, whatever else sleeps on the clock.
    bool wait_for_sleeper(std::chrono::steady_clock::duration due_in,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Every duration passed to sleep(), in call order.
    std::vector<std::chrono::steady_clock::duration> sleep_calls() const;

    struct Sleeper;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    system_tp wall_;
    steady_tp mono_;
    std::vector<std::shared_ptr<Sleeper>> sleepers_;
    std::vector<std::chrono::steady_clock::duration> calls_;
};

// Installs a FakeClock for the lifetime of the object.
class ScopedFakeClock {
public:
    ScopedFakeClock() : clock_(std::make_shared<FakeClock>()) { rt::set_clock(clock_); }
    ~ScopedFakeClock() { rt::set_clock(nullptr); }
    FakeClock& operator*() const { return *clock_; }
    FakeClock* operator->() const { return clock_.get(); }
    std::shared_ptr<FakeClock> shared() const { return clock_; }

private:
    std::shared_ptr<FakeClock> clock_;
};

}  // namespace norvane::test
