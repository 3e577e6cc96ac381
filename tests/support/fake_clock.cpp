/*
 * A manual clock: now() and steady_now() return stored values under mutex_. sleep() registers a
 * Sleeper whose deadline is mono_ plus the duration and waits on the sleeper's channel, and
 * advance() moves both times forward and sends to every sleeper that has become due. Each change
 * to sleepers_ notifies cv_, so test threads can block in wait_for_sleepers() or
 * wait_for_sleeper() until a task has gone to sleep. calls_ keeps every requested duration,
 * including zero and negative ones.
 */
#include "support/fake_clock.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/system_error.hpp>

namespace asio = boost::asio;

namespace norvane::test {

struct FakeClock::Sleeper {
    // The channel buffers one value, so advance() can try_send the wake-up even before the
    // sleeping task has reached async_receive.
    explicit Sleeper(steady_tp d) : deadline(d), wake(rt::io(), 1) {}
    steady_tp deadline;
    asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
};

FakeClock::FakeClock()
    : wall_(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}), mono_(steady_tp{} + std::chrono::hours(1000)) {}

FakeClock::system_tp FakeClock::now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

FakeClock::steady_tp FakeClock::steady_now() const {
    std::lock_guard lock(mutex_);
    return mono_;
}

rt::Task<void> FakeClock::sleep(std::chrono::steady_clock::duration d) {
    std::shared_ptr<Sleeper> me;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(d);
        me = std::make_shared<Sleeper>(mono_ + std::max(d, std::chrono::steady_clock::duration::zero()));
        // A zero or negative sleep is recorded in calls_ but is never added to sleepers_; it only
        // yields once, so advance() is never needed to release it.
        if (d <= std::chrono::steady_clock::duration::zero())
            me = nullptr;
        else
            sleepers_.push_back(me);
    }
    cv_.notify_all();
    if (!me) {
        co_await rt::yield();
        co_return;
    }
    auto [ec] = co_await me->wake.async_receive(asio::as_tuple(asio::use_awaitable));
    {
        std::lock_guard lock(mutex_);
        // After a normal wake, advance() has already erased this sleeper and this erase does
        // nothing; it matters when the receive ended with an error.
        std::erase(sleepers_, me);
    }
    cv_.notify_all();
    if (ec) throw boost::system::system_error(ec);  // aborted while asleep
    // Even after a normal wake the task stops here if it was aborted meanwhile.
    co_await rt::throw_if_aborted();
}

void FakeClock::advance(std::chrono::steady_clock::duration d) {
    std::vector<std::shared_ptr<Sleeper>> due;
    {
        std::lock_guard lock(mutex_);
        mono_ += d;
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
        for (auto it = sleepers_.begin(); it != sleepers_.end();) {
            // For example, sleep(5s) at time T has deadline T+5s; advance(3s) leaves it asleep,
            // and a further advance(2s) wakes it because the deadline equals mono_.
            if ((*it)->deadline <= mono_) {
                due.push_back(*it);
                it = sleepers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    cv_.notify_all();
    // Wake-ups are sent outside the lock, after the due sleepers have left sleepers_.
    for (auto& s : due) s->wake.try_send(boost::system::error_code{});
}

void FakeClock::set_now(system_tp t) {
    std::lock_guard lock(mutex_);
    wall_ = t;
}

std::size_t FakeClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_.size();
}

bool FakeClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return sleepers_.size() >= n; });
}

bool FakeClock::wait_for_sleeper(std::chrono::steady_clock::duration due_in, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
        // Exact match on the deadline: sleep(30s) at time T matches wait_for_sleeper(30s) only
        // while mono_ is still T; after advance(1s) it matches 29s.
        return std::ranges::any_of(sleepers_, [&](const auto& s) { return s->deadline == mono_ + due_in; });
    });
}

std::vector<std::chrono::steady_clock::duration> FakeClock::sleep_calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace norvane::test
