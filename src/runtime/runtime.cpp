#include "runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "core/console.hpp"
#include "core/logging.hpp"

namespace asio = boost::asio;

namespace norvane::rt {

namespace {

struct Runtime {
    // Never destroyed: destroying the context would destroy suspended coroutine frames at
    // exit, running their destructors against objects that may already be gone.
    asio::io_context* ctx = new asio::io_context();
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::vector<std::thread> threads;
    std::mutex mutex;
    bool stopped = false;

    // How many workers have left run(); shared with the workers so a detached one never
    // touches freed memory.
    struct Exits {
        std::mutex mutex;
        std::condition_variable cv;
        std::size_t finished = 0;
    };
    std::shared_ptr<Exits> exits = std::make_shared<Exits>();

    Runtime() {
        guard.emplace(ctx->get_executor());
        unsigned n = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
        for (unsigned i = 0; i < n; ++i) {
            threads.emplace_back([ctx = ctx, exits = exits] {
                worker_flag() = true;
                ctx->run();
                {
                    std::lock_guard lock(exits->mutex);
                    ++exits->finished;
                }
                exits->cv.notify_all();
            });
        }
    }

    ~Runtime() { stop(); }

    void stop() {
        std::lock_guard lock(mutex);
        if (stopped) return;
        stopped = true;
        guard.reset();
        ctx->stop();
        // A worker stuck in a blocking call (e.g. waiting for a main loop that has ended)
        // must not hang the exit: wait a little, then leave such a worker behind.
        bool all_done;
        {
            std::unique_lock exit_lock(exits->mutex);
            all_done = exits->cv.wait_for(exit_lock, std::chrono::seconds(2),
                                          [&] { return exits->finished == threads.size(); });
        }
        for (auto& t : threads) {
            if (!t.joinable()) continue;
            if (all_done && t.get_id() != std::this_thread::get_id())
                t.join();
            else
                t.detach();
        }
    }

    static bool& worker_flag() {
        thread_local bool flag = false;
        return flag;
    }
};

Runtime& runtime() {
    static Runtime instance;
    return instance;
}

using DoneChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

}  // namespace

struct TaskHandle::State {
    explicit State(asio::io_context& ctx) : strand(asio::make_strand(ctx)), done(ctx, 1) {}

    asio::strand<asio::io_context::executor_type> strand;
    asio::cancellation_signal signal;  // only touched on `strand`
    std::atomic<bool> aborted{false};

    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    // Closed when the task ends; a closed channel wakes every waiting receiver at once.
    DoneChannel done;

    void finish() {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        cv.notify_all();
        done.close();
    }
};

asio::io_context& io() { return *runtime().ctx; }

void shutdown() { runtime().stop(); }

bool on_worker_thread() { return Runtime::worker_flag(); }

void TaskHandle::abort() const {
    if (!state_) return;
    if (state_->aborted.exchange(true)) return;
    // The signal may only be emitted on the task's own strand.
    asio::post(state_->strand, [s = state_] { s->signal.emit(asio::cancellation_type::terminal); });
}

bool TaskHandle::is_aborted() const { return state_ && state_->aborted.load(); }

bool TaskHandle::is_finished() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

bool TaskHandle::wait_for(std::chrono::milliseconds timeout) const {
    if (!state_) return true;
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, timeout, [&] { return state_->finished; });
}

Task<void> TaskHandle::join() const {
    if (!state_) co_return;
    auto s = state_;
    auto [ec] = co_await s->done.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec && ec != asio::experimental::error::channel_closed) {
        throw boost::system::system_error(ec);  // the waiter itself was aborted
    }
}

namespace {

// Once, through the structured log when it is set up, else on standard error.
void report_task_failure(std::exception_ptr error) {
    if (log::enabled(log::Level::Error, "norvane::logger")) {
        log::log_task_failure("background task", error);
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        console_error(std::string("A background task failed: ") + e.what());
    } catch (...) {
        console_error("A background task failed with an unknown error");
    }
}

Task<void> run_task(std::shared_ptr<TaskHandle::State> state, Task<void> task) {
    // Aborted before it was first scheduled: run none of it.
    if (state->aborted.load()) co_return;
    co_await std::move(task);
}

}  // namespace

TaskHandle spawn(Task<void> task) {
    auto state = std::make_shared<TaskHandle::State>(io());
    asio::co_spawn(state->strand, run_task(state, std::move(task)),
                   asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr error) {
                       if (error && !state->aborted.load()) report_task_failure(error);
                       state->finish();
                   }));
    return TaskHandle(std::move(state));
}

void post(std::function<void()> fn) { asio::post(io(), std::move(fn)); }

// --- clock ----------------------------------------------------------------------------

namespace {

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
    Task<void> sleep(std::chrono::steady_clock::duration d) override {
        asio::steady_timer timer(co_await asio::this_coro::executor, d);
        co_await timer.async_wait(asio::use_awaitable);
    }
};

struct ClockSlot {
    std::mutex mutex;
    std::shared_ptr<Clock> current = std::make_shared<SystemClock>();
    // Replaced clocks stay alive: a task may still be inside one of their sleeps.
    std::vector<std::shared_ptr<Clock>> retired;
};

// Never destroyed: worker threads may still read the clock while statics are torn down.
ClockSlot& clock_slot() {
    static ClockSlot* slot = new ClockSlot();
    return *slot;
}

}  // namespace

Clock& clock() {
    auto& slot = clock_slot();
    std::lock_guard lock(slot.mutex);
    return *slot.current;
}

void set_clock(std::shared_ptr<Clock> c) {
    auto& slot = clock_slot();
    std::lock_guard lock(slot.mutex);
    slot.retired.push_back(slot.current);
    slot.current = c ? std::move(c) : std::make_shared<SystemClock>();
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) { co_await clock().sleep(d); }

Task<void> throw_if_aborted() {
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) {
        throw boost::system::system_error(asio::error::operation_aborted);
    }
}

Task<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

}  // namespace norvane::rt
