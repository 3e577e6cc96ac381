#pragma once
// The async run time: one Boost.Asio io_context driven by a few worker threads, C++20
// coroutines as tasks. Tasks can be aborted: abort cancels the task at its next suspension
// point and none of its remaining steps run.
//
// Each spawned task runs on its own strand, so a task's steps never run concurrently with
// each other; different tasks run in parallel on the worker threads.
//
// Time goes through the Clock seam so tests can shorten or fake waits.

#include <chrono>
#include <concepts>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace norvane::rt {

template <typename T = void>
using Task = boost::asio::awaitable<T>;

// The process-wide io_context (started with its worker threads on first use).
boost::asio::io_context& io();

// Stops the worker threads (pending tasks are left unfinished, never resumed). Called once
// at program exit; must not be called from a worker thread.
void shutdown();

// True when the calling thread is one of the run time's worker threads.
bool on_worker_thread();

// Handle of a spawned task. Copyable; all copies refer to the same task.
class TaskHandle {
public:
    TaskHandle() = default;
    // Cancels the task at its next suspension point. Safe from any thread, any number of times.
    void abort() const;
    bool is_aborted() const;
    bool is_finished() const;  // a default-constructed handle counts as finished
    // Blocks the calling (non-runtime) thread until the task ends or `timeout` passes;
    // true when it ended. For set-up code and tests.
    bool wait_for(std::chrono::milliseconds timeout) const;
    // Suspends the calling task until this task has ended (normally, by error or by abort).
    // Cancellable: aborting the waiter ends the wait.
    Task<void> join() const;

    struct State;
    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

// Starts `task` on the run time. An exception escaping the task is logged once and
// swallowed, so one failing task never ends the process. An aborted task ends silently.
TaskHandle spawn(Task<void> task);

// Starts the task made by `make()`; the callable lives as long as the task, so a capturing
// lambda is safe here (unlike `spawn(lambda())`, whose captures die with the temporary).
template <typename F>
requires std::is_invocable_r_v<Task<void>, F&> TaskHandle spawn(F make) {
    return spawn([](F f) -> Task<void> { co_await f(); }(std::move(make)));
}

// Runs a function on the run time (not on the caller's thread).
void post(std::function<void()> fn);

// Runs `task` to completion from a plain (non-runtime) thread and returns its result;
// an exception from the task is rethrown here. For set-up code and tests.
// Like a spawned task it runs on a strand of its own: its handlers (including the timers of
// the I/O objects it makes) never run concurrently with each other.
template <typename T>
T block_on(Task<T> task) {
    auto fut = boost::asio::co_spawn(boost::asio::make_strand(io()), std::move(task), boost::asio::use_future);
    return fut.get();
}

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
void set_clock(std::shared_ptr<Clock> clock);  // tests; nullptr restores the system clock

// Shorthand for clock().sleep(d).
Task<void> sleep_for(std::chrono::steady_clock::duration d);

// Lets other handlers run before the calling task continues (a cancellation point).
Task<void> yield();

// Throws (operation_aborted) when the calling task has been aborted. For steps that follow
// an operation which completes whether or not the task was aborted meanwhile (a blocking
// call, work run on the main thread), so an aborted task takes no further step.
Task<void> throw_if_aborted();

}  // namespace norvane::rt
