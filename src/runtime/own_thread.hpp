#pragma once
// Blocking calls (the secret store over D-Bus, which may wait on a keyring prompt) made from a
// task run on a thread of their own, so the run time's few worker threads never wait on them.

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/runtime.hpp"

namespace norvane::rt {

// Runs `fn` on a new thread and resumes the calling task with its result (or its exception).
// An aborted task stops waiting at once; the call still runs to its end and its answer is
// dropped.
template <typename F>
auto on_own_thread(F fn) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    static_assert(!std::is_void_v<R>, "on_own_thread returns the call's result");
    using Done = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    struct Answer {
        std::mutex mutex;
        std::optional<R> value;
        std::exception_ptr error;
    };
    auto done = std::make_shared<Done>(co_await boost::asio::this_coro::executor, 1);
    auto answer = std::make_shared<Answer>();
    std::thread([f = std::move(fn), answer, weak = std::weak_ptr<Done>(done)]() mutable {
        std::optional<R> value;
        std::exception_ptr error;
        try {
            value.emplace(f());
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(answer->mutex);
            answer->value = std::move(value);
            answer->error = error;
        }
        if (auto d = weak.lock()) d->try_send(boost::system::error_code{});
    }).detach();
    co_await done->async_receive(boost::asio::use_awaitable);
    std::lock_guard lock(answer->mutex);
    if (answer->error) std::rethrow_exception(answer->error);
    co_return std::move(*answer->value);
}

}  // namespace norvane::rt
