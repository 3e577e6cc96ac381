#pragma once
// Running work on the GTK main thread (the thread that iterates GLib's default main
// context). Every window, web view, tray and desktop-notification call must happen there.
//
// Called on the main thread, each helper runs the function inline. Elsewhere the function is
// queued to the main loop; it never runs on the calling thread, even while the main loop is
// not running (GTK must not be touched from a worker).

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/runtime.hpp"

namespace norvane::rt {

// Records the calling thread as the main thread. The shell calls it first thing in main(),
// so work asked for during set-up (before the main loop runs) is run inline, not queued.
void mark_main_thread();

// True on the marked main thread, or on whichever thread currently owns the default context.
bool on_main_thread();

namespace detail {
// Runs fn(data) inline on the main thread, otherwise queues it to the default main context.
void invoke_on_main(void (*fn)(void*), void* data);
}  // namespace detail

// Queues `fn` for the main thread and returns at once (inline when already there).
void post_to_main(std::function<void()> fn);

// Runs `fn` on the main thread and waits for its result (exceptions are rethrown here).
// Never call it from a task: use `on_main` there, which does not block a worker thread.
template <typename F>
auto call_on_main(F&& fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (on_main_thread()) return fn();
    std::packaged_task<R()> job(std::forward<F>(fn));
    auto fut = job.get_future();
    auto* heap = new std::packaged_task<R()>(std::move(job));
    detail::invoke_on_main(
        [](void* p) {
            std::unique_ptr<std::packaged_task<R()>> j(static_cast<std::packaged_task<R()>*>(p));
            (*j)();
        },
        heap);
    return fut.get();
}

// Awaitable form: suspends the calling task until `fn` has run on the main thread, then
// resumes it on its own executor with the result (or the exception).
template <typename F>
auto on_main(F fn) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        co_await on_main([f = std::move(fn)]() mutable {
            f();
            return true;
        });
    } else {
        auto result =
            co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::exception_ptr, R)>(
                [](auto handler, F f) {
                    using H = decltype(handler);
                    struct Job {
                        F f;
                        H h;
                    };
                    detail::invoke_on_main(
                        [](void* p) {
                            std::unique_ptr<Job> job(static_cast<Job*>(p));
                            std::exception_ptr error;
                            std::optional<R> value;
                            try {
                                value.emplace(job->f());
                            } catch (...) {
                                error = std::current_exception();
                            }
                            auto ex = boost::asio::get_associated_executor(job->h);
                            boost::asio::post(ex, [h = std::move(job->h), error, v = std::move(value)]() mutable {
                                std::move(h)(error, v ? std::move(*v) : R{});
                            });
                        },
                        new Job{std::move(f), std::move(handler)});
                },
                boost::asio::use_awaitable, std::move(fn));
        co_await throw_if_aborted();  // the work ran on the main thread, the task goes no further
        co_return result;
    }
}

}  // namespace norvane::rt
