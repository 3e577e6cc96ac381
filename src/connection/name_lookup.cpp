/*
 * Runs a blocking name lookup on a detached thread and waits on the executor for whichever comes
 * first: the lookup's signal or the deadline timer. The thread stores its result in a shared
 * Answer and signals through a one-slot channel that it holds only weakly. Once the waiting
 * coroutine returns and drops the channel, a late lookup has nothing to signal and just exits.
 */
#include "connection/name_lookup.hpp"

#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace norvane::connection {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Each lookup runs on a thread of its own; a lookup that stalls past the deadline is left
// behind and its late answer goes nowhere.
rt::Task<std::expected<tcp::resolver::results_type, boost::system::error_code>> resolve_until(
    std::string host, std::string port, std::chrono::steady_clock::time_point deadline) {
    using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
    struct Answer {
        std::mutex mutex;
        boost::system::error_code ec;
        tcp::resolver::results_type results;
    };
    auto executor = co_await asio::this_coro::executor;
    // Capacity 1 lets try_send succeed even before the receive is waiting.
    auto done = std::make_shared<Done>(executor, 1);
    auto answer = std::make_shared<Answer>();
    std::thread([host, port, answer, weak = std::weak_ptr<Done>(done)] {
        asio::io_context local;
        tcp::resolver resolver(local);
        boost::system::error_code ec;
        auto results = resolver.resolve(host, port, ec);
        {
            std::lock_guard lock(answer->mutex);
            answer->ec = ec;
            answer->results = std::move(results);
        }
        // try_send never blocks, so the thread always finishes.
        if (auto d = weak.lock()) d->try_send(boost::system::error_code{});
    }).detach();

    asio::steady_timer timer(executor);
    timer.expires_at(deadline);
    using namespace asio::experimental::awaitable_operators;
    auto first = co_await (done->async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
    // On time-out the receive is cancelled; the Answer lives on through the thread's copy until
    // the lookup finishes.
    if (first.index() == 1) co_return std::unexpected(boost::system::error_code(asio::error::timed_out));
    // The signal is sent only after the thread's locked write, so the result is complete here.
    std::lock_guard lock(answer->mutex);
    if (answer->ec) co_return std::unexpected(answer->ec);
    co_return answer->results;
}

}  // namespace norvane::connection
