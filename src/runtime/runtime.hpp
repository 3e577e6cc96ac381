#pragma once
// The async run time: one Boost.Asio io_context driven by a few worker threads, C++20
// coroutines as tasks. Tasks can be aborted: abort cancels the task at its next suspension
// point and none of its remaining steps run.
//
// Time goes through the Clock seam so tests can shorten or fake waits.

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

namespace norvane::rt {

template <typename T = void>
using Task = boost::asio::awaitable<T>;

// The process-wide io_context (started with its worker threads on first use).
boost::asio::io_context& io();

// Handle of a spawned task. Copyable; all copies refer to the same task.
class TaskHandle {
public:
    TaskHandle() = default;
    // Cancels the task at its next suspension point. Safe from any thread, any number of times.
    void abort() const;
    bool is_finished() const;
    // Blocks the calling (non-runtime) thread until the task ends or `timeout` passes;
    // true when it ended. For set-up code and tests.
    bool wait_for(std::chrono::milliseconds timeout) const;

    struct State;
    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

// Starts `task` on the run time. An exception escaping the task is logged once and
// swallowed, so one failing task never ends the process.
TaskHandle spawn(Task<void> task);

// Runs a function on the run time (not on the caller's thread).
void post(std::function<void()> fn);

// Wall and monotonic time, and sleeping, behind one seam.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;
    // Suspends the calling task for `d` (cancellable by abort).
    virtual Task<void> sleep(std::chrono::steady_clock::duration d) = 0;
};

Clock& clock();
void set_clock(std::shared_ptr<Clock> clock);   // tests; nullptr restores the system clock

// Shorthand for clock().sleep(d).
Task<void> sleep_for(std::chrono::steady_clock::duration d);

}  // namespace norvane::rt
