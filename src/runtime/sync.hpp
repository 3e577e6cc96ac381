#pragma once
// Coordination between tasks: an async mutex that hands the lock over in arrival order, and
// select over several awaitables.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/runtime.hpp"

namespace norvane::rt {

// Select: `co_await (a() || b())` resumes with the first awaitable that *succeeds* (as a
// std::variant) and cancels the others; `a() && b()` waits for both. An awaitable that fails
// does not win a race: the other keeps running. Bring the operators in with
// `using namespace norvane::rt::select_ops;`.
namespace select_ops = boost::asio::experimental::awaitable_operators;

namespace detail {
// A one-slot wake-up signal usable from any thread; waiting on it is cancellable.
using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
}  // namespace detail

// Async mutex: waiters get the lock in the order they asked for it. Waiting for the lock is
// a cancellation point; an aborted waiter never holds the lock. Who holds the lock is kept
// under a plain mutex, not in a channel: a channel whose only waiter is cancelled refuses
// later sends, which would lose the lock for good.
class AsyncMutex {
public:
    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                unlock();
                m_ = std::exchange(o.m_, nullptr);
            }
            return *this;
        }
        ~Guard() { unlock(); }
        void unlock() {
            if (m_) std::exchange(m_, nullptr)->unlock();
        }
        bool owns_lock() const { return m_ != nullptr; }

    private:
        AsyncMutex* m_ = nullptr;
    };

    Task<Guard> lock() {
        std::shared_ptr<Waiter> waiter;
        {
            std::lock_guard lock(state_);
            if (locked_) {
                waiter = std::make_shared<Waiter>();
                waiters_.push_back(waiter);
            } else {
                locked_ = true;
            }
        }
        if (waiter) {
            auto [ec] = co_await waiter->wake.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
            if (ec) {
                bool granted = false;
                {
                    std::lock_guard lock(state_);
                    granted = waiter->granted;
                    if (!granted) std::erase(waiters_, waiter);
                }
                if (granted) unlock();  // handed the lock as the wait was called off: pass it on
                throw boost::system::system_error(ec);
            }
        }
        Guard guard(this);
        co_await throw_if_aborted();  // aborted as the lock arrived: the guard hands it on
        co_return guard;
    }

    // Tasks currently waiting in lock() (for tests and diagnostics).
    std::size_t waiting() const {
        std::lock_guard lock(state_);
        return waiters_.size();
    }

    std::optional<Guard> try_lock() {
        std::lock_guard lock(state_);
        if (locked_) return std::nullopt;
        locked_ = true;
        return Guard(this);
    }

private:
    struct Waiter {
        detail::Signal wake{io(), 1};
        bool granted = false;  // guarded by state_
    };

    // Hands the lock to the longest waiter, or frees it when nobody waits.
    void unlock() {
        std::shared_ptr<Waiter> next;
        {
            std::lock_guard lock(state_);
            if (waiters_.empty()) {
                locked_ = false;
                return;
            }
            next = std::move(waiters_.front());
            waiters_.pop_front();
            next->granted = true;
        }
        next->wake.try_send(boost::system::error_code{});
    }

    mutable std::mutex state_;
    bool locked_ = false;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace norvane::rt
