#pragma once
// Coordination between tasks: an async mutex that hands the lock over in arrival order, an
// unbounded queue that any thread can send into and one task receives from, and select over
// several awaitables.

#include <atomic>
#include <cstddef>
#include <deque>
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
// a cancellation point; an aborted waiter never holds the lock.
class AsyncMutex {
public:
    AsyncMutex() : token_(io(), 1) { token_.try_send(boost::system::error_code{}); }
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
        waiting_.fetch_add(1);
        auto [ec] = co_await token_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
        waiting_.fetch_sub(1);
        if (ec) throw boost::system::system_error(ec);
        Guard guard(this);
        co_await throw_if_aborted();   // aborted as the lock arrived: the guard hands it on
        co_return guard;
    }

    // Tasks currently waiting in lock() (for tests and diagnostics).
    std::size_t waiting() const { return waiting_.load(); }

    std::optional<Guard> try_lock() {
        bool got = token_.try_receive([](boost::system::error_code) {});
        if (!got) return std::nullopt;
        return Guard(this);
    }

private:
    // Hands the token to the longest waiter, or leaves it in the slot when nobody waits.
    void unlock() { token_.try_send(boost::system::error_code{}); }

    detail::Signal token_;
    std::atomic<std::size_t> waiting_{0};
};

// Unbounded queue: `send` never blocks and is safe from any thread; one task receives.
// After `close`, sends are refused but what was already queued is still delivered; then
// `receive` returns nullopt.
template <typename T>
class Queue {
public:
    Queue() : wake_(io(), 1) {}
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // False when the queue is closed (the item is dropped).
    bool send(T item) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            items_.push_back(std::move(item));
        }
        wake_.try_send(boost::system::error_code{});
        return true;
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        wake_.try_send(boost::system::error_code{});
    }

    bool is_closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    std::optional<T> try_receive() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    // The next item, or nullopt once the queue is closed and drained. A cancellation point.
    Task<std::optional<T>> receive() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (!items_.empty()) {
                    T item = std::move(items_.front());
                    items_.pop_front();
                    co_return std::optional<T>(std::move(item));
                }
                if (closed_) co_return std::nullopt;
            }
            auto [ec] = co_await wake_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
            if (ec) throw boost::system::system_error(ec);
            co_await throw_if_aborted();
        }
    }

private:
    mutable std::mutex mutex_;
    std::deque<T> items_;
    bool closed_ = false;
    // Holds at most one pending wake-up, so a send between the check and the wait is not lost.
    detail::Signal wake_;
};

}  // namespace norvane::rt
