/*
 * Tests the runtime's bridge to the main thread. MainLoopThread stands in for the GTK main thread
 * by marking itself and running GLib's default main loop, and call_on_main, on_main and
 * post_to_main send work to it. Results and exceptions come back to the caller, a task awaiting
 * on_main resumes on a worker thread, and calls already on the main thread run inline. An aborted
 * task does not continue past its main-thread step.
 */
#include "runtime/main_thread.hpp"

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
namespace rt = norvane::rt;

namespace {

// Plays the GTK main thread: marks itself and iterates the default context until stopped.
class MainLoopThread {
public:
    MainLoopThread() {
        std::promise<void> ready;
        auto started = ready.get_future();
        // ready is captured by reference, and the constructor waits for set_value before
        // returning, so the promise outlives its use.
        thread_ = std::thread([this, &ready] {
            rt::mark_main_thread();
            id_ = std::this_thread::get_id();
            // The thread holds the default context for as long as its loop runs.
            g_main_context_acquire(g_main_context_default());
            loop_ = g_main_loop_new(g_main_context_default(), FALSE);
            // Signalled only after id_ and loop_ are set, so id() and the destructor see both.
            ready.set_value();
            g_main_loop_run(loop_);
            g_main_loop_unref(loop_);
            g_main_context_release(g_main_context_default());
        });
        started.wait();
    }
    ~MainLoopThread() {
        // Quit is posted through the bridge, so it runs on the loop thread; join then waits for
        // the loop to end and release the context.
        rt::post_to_main([this] { g_main_loop_quit(loop_); });
        thread_.join();
    }
    std::thread::id id() const { return id_; }

private:
    std::thread thread_;
    std::thread::id id_;
    GMainLoop* loop_ = nullptr;
};

TEST(MainThread, WorkRunsOnTheMainThreadAndAnswersBack) {
    MainLoopThread main_loop;
    EXPECT_FALSE(rt::on_main_thread());

    // The closure's result comes back to the caller, and an exception thrown on the main thread is
    // rethrown here.
    EXPECT_EQ(rt::call_on_main([] { return std::this_thread::get_id(); }), main_loop.id());
    EXPECT_THROW(rt::call_on_main([]() -> int { throw std::runtime_error("no window"); }), std::runtime_error);

    // From a task: the task resumes on the run time with the answer.
    auto [where, resumed_on_worker] = rt::block_on([]() -> rt::Task<std::pair<std::thread::id, bool>> {
        auto id = co_await rt::on_main([] { return std::this_thread::get_id(); });
        co_return std::pair{id, rt::on_worker_thread()};
    }());
    // The closure ran on the loop thread, yet the task carried on from a worker thread.
    EXPECT_EQ(where, main_loop.id());
    EXPECT_TRUE(resumed_on_worker);

    bool thrown = rt::block_on([]() -> rt::Task<bool> {
        try {
            co_await rt::on_main([] { throw std::runtime_error("closed"); });
        } catch (const std::runtime_error&) {
            co_return true;
        }
        co_return false;
    }());
    EXPECT_TRUE(thrown);
}

TEST(MainThread, CallsFromTheMainThreadRunInline) {
    MainLoopThread main_loop;
    // Posted from the main thread: the nested call must not wait for the loop (it would hang).
    auto nested = rt::call_on_main([] {
        bool ran_inline = false;
        rt::call_on_main([&] { ran_inline = true; });
        return ran_inline;
    });
    EXPECT_TRUE(nested);
}

TEST(MainThread, TaskAbortedWhileTheMainThreadWorksTakesNoFurtherStep) {
    MainLoopThread main_loop;
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    std::atomic<bool> next_step{false};
    auto task = rt::spawn([&]() -> rt::Task<void> {
        co_await rt::on_main([&] {
            entered.set_value();
            // Blocks the main thread until release, so the abort lands while main-thread work is
            // in progress.
            released.wait();
        });
        next_step = true;
    });
    entered.get_future().wait();
    // After release the closure returns, but the aborted task must not resume to set next_step.
    task.abort();
    release.set_value();
    // The aborted task still counts as finished.
    ASSERT_TRUE(task.wait_for(10s));
    EXPECT_FALSE(next_step.load());
}

}  // namespace
