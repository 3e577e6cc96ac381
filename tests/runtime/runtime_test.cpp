/*
 * Tests the task runtime. spawn starts a Task and returns a handle with abort, join, wait_for and
 * status queries, and block_on waits for a task's result or rethrows its error. sleep_for waits on
 * a clock that ScopedFakeClock replaces, so tests advance time by hand. AsyncMutex queues waiters
 * in arrival order, and || races two awaitables. The helper sleep_then_emit sets step 1, sleeps 30
 * s, then sets step 2 and emits an event, so how far it got shows whether an abort or a wake
 * happened.
 */
#include "runtime/runtime.hpp"

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/sync.hpp"
#include "support/fake_app_handle.hpp"
#include "support/fake_clock.hpp"

using namespace std::chrono_literals;
using norvane::rt::Task;
namespace rt = norvane::rt;
using norvane::test::FakeAppHandle;
using norvane::test::ScopedFakeClock;

namespace {

Task<void> sleep_then_emit(FakeAppHandle& app, std::atomic<int>& steps) {
    steps = 1;
    co_await rt::sleep_for(30s);
    steps = 2;
    (void)app.emit("after-sleep", {{"step", 2}});
}

TEST(Runtime, AbortedTaskRunsNoFurtherStepAndEndsSilently) {
    ScopedFakeClock clock;
    FakeAppHandle app;
    std::atomic<int> steps{0};
    ::testing::internal::CaptureStderr();
    auto handle = rt::spawn(sleep_then_emit(app, steps));
    // Waiting until the task sleeps makes the abort hit it mid-sleep rather than before its first
    // step.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    handle.abort();
    ASSERT_TRUE(handle.wait_for(10s));
    EXPECT_TRUE(handle.is_aborted());
    EXPECT_EQ(clock->sleepers(), 0u);  // its sleep was cancelled, not left pending
    // Moving the clock past the original wake time must not revive the task: steps stays 1 and no
    // event appears.
    clock->advance(60s);
    EXPECT_EQ(steps.load(), 1);
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // an abort is not a failure
    handle.abort();                                           // repeated abort is harmless
}

TEST(Runtime, SleepingTaskWakesOnlyWhenItsTimeHasCome) {
    ScopedFakeClock clock;
    FakeAppHandle app;
    std::atomic<int> steps{0};
    auto handle = rt::spawn(sleep_then_emit(app, steps));
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    // At 29 s the task is still a sleeper; the remaining second wakes it.
    clock->advance(29s);
    EXPECT_EQ(clock->sleepers(), 1u);
    clock->advance(1s);
    ASSERT_TRUE(handle.wait_for(10s));
    EXPECT_EQ(app.payloads("after-sleep"), (std::vector<nlohmann::json>{{{"step", 2}}}));
    // Exactly one sleep was made, of the requested length.
    EXPECT_EQ(clock->sleep_calls(), (std::vector<std::chrono::steady_clock::duration>{30s}));
}

TEST(Runtime, FailingTaskIsLoggedOnceAndOthersKeepRunning) {
    ::testing::internal::CaptureStderr();
    auto bad = rt::spawn([]() -> Task<void> {
        // The throw comes after the task has suspended once, so it fails while running in the
        // runtime.
        co_await rt::yield();
        throw std::runtime_error("boom");
    });
    ASSERT_TRUE(bad.wait_for(10s));
    std::string err = ::testing::internal::GetCapturedStderr();
    // The failure is written once with the exception's text, and a later task still runs normally.
    EXPECT_EQ(err, "A background task failed: boom\n");
    EXPECT_EQ(rt::block_on([]() -> Task<int> { co_return 7; }()), 7);
}

TEST(Runtime, BlockOnRethrowsTheTasksError) {
    auto failing = []() -> Task<int> {
        co_await rt::yield();
        throw std::invalid_argument("bad input");
    };
    // block_on rethrows the task's exception with its original type.
    EXPECT_THROW(rt::block_on(failing()), std::invalid_argument);
}

TEST(Runtime, SpawnKeepsCapturesOfTheCallableAlive) {
    std::string text = "kept";
    auto result = std::make_shared<std::string>();
    // spawn is given the callable rather than a task, so the lambda's captured copies must survive
    // the suspension at yield.
    auto handle = rt::spawn([text, result]() -> Task<void> {
        co_await rt::yield();
        *result = text;
    });
    ASSERT_TRUE(handle.wait_for(10s));
    EXPECT_EQ(*result, "kept");
}

TEST(Runtime, JoinWaitsForTheOtherTask) {
    ScopedFakeClock clock;
    std::atomic<int> steps{0};
    FakeAppHandle app;
    auto sleeper = rt::spawn(sleep_then_emit(app, steps));
    // The joiner holds its own copy of the sleeper's handle.
    auto joiner = rt::spawn([sleeper, &app]() -> Task<void> {
        co_await sleeper.join();
        (void)app.emit("joined", nullptr);
    });
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    EXPECT_FALSE(joiner.is_finished());
    sleeper.abort();  // an aborted task counts as ended for its joiners
    ASSERT_TRUE(joiner.wait_for(10s));
    // The joiner ran to its end after the abort, while the sleeper never reached its emit.
    EXPECT_EQ(app.event_count("joined"), 1u);
    EXPECT_EQ(app.event_count("after-sleep"), 0u);
}

TEST(AsyncMutex, GrantsTheLockInArrivalOrder) {
    rt::AsyncMutex mutex;
    // try_lock gives an optional guard, which stays empty while another holder has the lock.
    auto held = mutex.try_lock();
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(mutex.try_lock().has_value());

    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<rt::TaskHandle> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.push_back(rt::spawn([&, i]() -> Task<void> {
            // Each guard releases the lock when its task ends, handing it to the next waiter in
            // the queue.
            auto guard = co_await mutex.lock();
            std::lock_guard lock(order_mutex);
            order.push_back(i);
        }));
        // Only spawn the next waiter once this one queues, so arrival order is known. The count
        // goes up just before the waiter's receive is queued: give that step time to happen.
        while (mutex.waiting() != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
        std::this_thread::sleep_for(20ms);
    }
    // Releasing the held lock hands it to waiter 0 first, then down the queue in arrival order.
    held->unlock();
    for (auto& w : waiters) ASSERT_TRUE(w.wait_for(10s));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(mutex.try_lock().has_value());  // released by the last holder
}

TEST(AsyncMutex, AbortedWaiterNeverTakesTheLock) {
    rt::AsyncMutex mutex;
    auto held = mutex.try_lock();
    std::atomic<bool> aborted_ran{false};
    auto aborted = rt::spawn([&]() -> Task<void> {
        auto guard = co_await mutex.lock();
        aborted_ran = true;
    });
    while (mutex.waiting() != 1) std::this_thread::yield();
    std::atomic<bool> second_ran{false};
    auto second = rt::spawn([&]() -> Task<void> {
        auto guard = co_await mutex.lock();
        second_ran = true;
    });
    while (mutex.waiting() != 2) std::this_thread::yield();
    // The first queued waiter is aborted while the lock is still held, so the release must skip it
    // and go to the second.
    aborted.abort();
    ASSERT_TRUE(aborted.wait_for(10s));
    held->unlock();
    ASSERT_TRUE(second.wait_for(10s));
    EXPECT_FALSE(aborted_ran.load());
    EXPECT_TRUE(second_ran.load());
    // The second waiter's guard was released when it finished, so the lock is free again.
    EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(AsyncMutex, LockOutlivesItsOnlyWaiterBeingAborted) {
    rt::AsyncMutex mutex;
    auto held = mutex.try_lock();
    auto aborted = rt::spawn([&]() -> Task<void> { auto guard = co_await mutex.lock(); });
    while (mutex.waiting() != 1) std::this_thread::yield();
    std::this_thread::sleep_for(20ms);  // let its receive queue
    aborted.abort();
    ASSERT_TRUE(aborted.wait_for(10s));
    // With only an aborted waiter queued, the release must leave the lock free rather than hand it
    // to that waiter.
    held->unlock();
    // The released lock can be taken again, at once and by a waiting task.
    auto again = mutex.try_lock();
    ASSERT_TRUE(again.has_value());
    std::atomic<bool> next_ran{false};
    auto next = rt::spawn([&]() -> Task<void> {
        auto guard = co_await mutex.lock();
        next_ran = true;
    });
    while (mutex.waiting() != 1) std::this_thread::yield();
    again->unlock();
    ASSERT_TRUE(next.wait_for(10s));
    EXPECT_TRUE(next_ran.load());
}

TEST(Select, FirstSuccessWinsAndTheOtherIsCancelled) {
    using namespace rt::select_ops;
    ScopedFakeClock clock;
    rt::AsyncMutex mutex;
    auto held = mutex.try_lock();
    std::atomic<int> winner{-1};
    auto task = rt::spawn([&]() -> Task<void> {
        // The result's index tells which side won: 0 for the sleep, 1 for the lock.
        auto r = co_await (rt::sleep_for(10s) || mutex.lock());
        winner = static_cast<int>(r.index());
    });
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    while (mutex.waiting() != 1) std::this_thread::yield();
    // Unlocking before any time passes lets the lock win; the losing sleep is cancelled, so no
    // sleepers remain.
    held->unlock();
    ASSERT_TRUE(task.wait_for(10s));
    EXPECT_EQ(winner.load(), 1);
    EXPECT_EQ(clock->sleepers(), 0u);
}

}  // namespace
