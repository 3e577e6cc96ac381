// Beast and Asio SSL for the fake backend stay in this one unit (slow to compile).
#include "support/fake_http_server.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace norvane::test {

namespace {
// Each char goes through unsigned char because std::tolower is undefined for negative values other
// than EOF.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
}  // namespace

// Header names are stored lower-cased when a request is read, so lower-casing the query makes the
// lookup case-insensitive: header("Content-Type") finds "content-type".
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    auto it = headers.find(lower(name));
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

// The server object and the io thread's lambda both hold this through a shared_ptr.
struct FakeHttpServer::Impl : std::enable_shared_from_this<Impl> {
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::optional<ssl::context> tls;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    std::map<std::pair<std::string, std::string>, FakeReply> routes;
    std::function<FakeReply(const RecordedRequest&)> handler;
    std::vector<RecordedRequest> recorded;

    // The request is recorded before the reply is chosen. A route match on method plus exact
    // target, query included, wins. Otherwise the handler is copied under the lock and called
    // after it is released, so a handler may call route(), requests() or other locking methods
    // without deadlocking.
    FakeReply reply_for(const RecordedRequest& r) {
        std::function<FakeReply(const RecordedRequest&)> h;
        {
            std::lock_guard lock(mutex);
            recorded.push_back(r);
            auto it = routes.find({r.method, r.target});
            if (it != routes.end()) {
                cv.notify_all();
                return it->second;
            }
            h = handler;
        }
        cv.notify_all();
        if (h) return h(r);
        // With neither a matching route nor a handler, the reply is an empty 404.
        return FakeReply{404, "", "text/plain", false};
    }

    template <typename Stream>
    asio::awaitable<void> serve(Stream& stream) {
        beast::flat_buffer buffer;
        http::request<http::string_body> req;
        // On a read error (the client closed early or sent a malformed request), the connection
        // ends without recording anything.
        auto [ec, n] = co_await http::async_read(stream, buffer, req, asio::as_tuple(asio::use_awaitable));
        (void)n;
        if (ec) co_return;
        RecordedRequest r;
        r.method = std::string(req.method_string());
        r.target = std::string(req.target());
        // When a header name repeats, the last value wins.
        for (const auto& field : req) r.headers[lower(field.name_string())] = std::string(field.value());
        r.body = req.body();
        FakeReply reply = reply_for(r);
        if (reply.never_answer) {
            // The timer keeps the coroutine, and with it the open connection, unanswered. Only
            // ioc.stop() in the destructor ends it earlier.
            asio::steady_timer forever(ioc, std::chrono::hours(24));
            co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
            co_return;
        }
        // 11 is the HTTP/1.1 version number in Beast's encoding.
        http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
        if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
        // Each connection serves one request. prepare_payload() then sets Content-Length from the
        // body.
        res.set(http::field::connection, "close");
        res.body() = reply.body;
        res.prepare_payload();
        co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    }

    asio::awaitable<void> connection(tcp::socket socket) {
        if (!tls) {
            beast::tcp_stream stream(std::move(socket));
            co_await serve(stream);
            boost::system::error_code ignored;
            // Shutdown errors are ignored because the client may already have gone.
            stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
            co_return;
        }
        beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
        auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
        // A failed TLS handshake, for example from a client that does not trust the CA, drops the
        // connection before any request is read or recorded.
        if (ec) co_return;
        co_await serve(stream);
        co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            // Any accept error ends the loop, and no later connection is accepted. Each connection
            // runs detached, so the next accept does not wait for it.
            auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            asio::co_spawn(ioc, connection(std::move(socket)), asio::detached);
        }
    }
};

// The certificate chain and key are loaded from PEM strings; Asio's throwing overloads make bad
// PEM fail construction. Port 0 on the loopback address lets the OS pick a free port, and port()
// reads it back.
FakeHttpServer::FakeHttpServer(FakeHttpOptions options) : impl_(std::make_shared<Impl>()) {
    if (options.tls) {
        impl_->tls.emplace(ssl::context::tls_server);
        impl_->tls->use_certificate_chain(asio::buffer(options.tls->cert_pem));
        impl_->tls->use_private_key(asio::buffer(options.tls->key_pem), ssl::context::pem);
    }
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    asio::co_spawn(impl_->ioc, impl_->accept_loop(), asio::detached);
    // The thread captures its own copy of the shared_ptr, so Impl outlives the thread.
    impl_->thread = std::thread([impl = impl_] { impl->ioc.run(); });
}

FakeHttpServer::~FakeHttpServer() {
    // run() would not return while the accept loop is pending, so stop() must come before join().
    // Pending coroutines, including never-answering ones, are abandoned.
    impl_->ioc.stop();
    impl_->thread.join();
}

std::uint16_t FakeHttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

// The host is the caller's choice, for example "localhost", to match a name in the server
// certificate.
std::string FakeHttpServer::base_url(std::string_view host) const {
    return std::string(impl_->tls ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port());
}

void FakeHttpServer::route(std::string method, std::string target, FakeReply reply) {
    std::lock_guard lock(impl_->mutex);
    // A second route for the same method and target replaces the first.
    impl_->routes.insert_or_assign({std::move(method), std::move(target)}, std::move(reply));
}

void FakeHttpServer::set_handler(std::function<FakeReply(const RecordedRequest&)> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

bool FakeHttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // reply_for() notifies after each recorded request, and the predicate is checked under the
    // same mutex.
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= n; });
}

}  // namespace norvane::test
