/*
 * Runs a loopback WebSocket server on its own thread for tests, speaking a cable-style JSON
 * protocol of welcome, ping, subscribe confirmation and disconnect frames. The constructor binds
 * an ephemeral port, optionally sets up TLS with a certificate from a fresh TestCa, and starts
 * accept_loop on the io_context. accept_loop hands each socket to serve, which upgrades it, greets
 * the client and reads frames until the socket fails. Test-thread methods reach server-only state
 * such as connections through Impl::run, which posts a job and blocks on its result. Data shared
 * with the test thread sits under Impl::mutex. Each connection drains its outgoing frames through
 * one write_loop, so at most one WebSocket write is outstanding.
 */
#include "support/fake_cable_server.hpp"
#include "support/test_ca.hpp"

#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace norvane::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;

namespace {

// Used as a JSON string value, not an object: it is the identifier in pushed messages and the
// fallback when a subscribe frame has none.
const char* const kChannel = R"({"channel":"NotificationsChannel"})";

// Type-erased view of one connection, used from the server thread only.
struct ConnectionBase {
    // Lets the plain and TLS connection types share one vector. Only the server thread may call
    // these.
    virtual ~ConnectionBase() = default;
    virtual void send(std::string text) = 0;
    virtual void send_close(std::optional<std::uint16_t> code, std::string reason) = 0;
    virtual void drop() = 0;
    virtual bool is_open() const = 0;
};

}  // namespace

// Shared by the owning server, the io thread lambda and each coroutine, which keep it alive
// through shared_from_this.
struct FakeCableServer::Impl : std::enable_shared_from_this<FakeCableServer::Impl> {
    FakeCableOptions options;
    asio::io_context io;
    // Keeps io.run() going while no work is pending. The destructor resets it before stopping.
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    tcp::acceptor acceptor{io};
    // Engaged only when options.tls is set. It then holds the certificate and key issued by `ca`.
    std::optional<asio::ssl::context> tls;
    std::unique_ptr<TestCa> ca;
    std::thread thread;

    // Guards frames, targets, handlers, subscribe_mode and ws_count, which the test thread reads
    // or writes.
    mutable std::mutex mutex;
    std::vector<ReceivedFrame> frames;
    std::vector<std::string> targets;
    std::map<std::string, std::function<void(const json&)>, std::less<>> handlers;
    FakeCableOptions::Subscribe subscribe_mode;
    // Atomic because the server thread reads it without taking the mutex.
    std::atomic<bool> silent{false};
    // Counts every accepted TCP socket, including mute ones and those whose handshake later fails.
    std::atomic<int> tcp_count{0};
    // Incremented only after a successful WebSocket upgrade. It numbers connections from 1 and is
    // never decremented.
    int ws_count = 0;

    // Server thread only.
    std::vector<std::shared_ptr<ConnectionBase>> connections;
    // Held open so the client's connect succeeds but its handshake never gets an answer. They are
    // closed only in the destructor.
    std::vector<std::shared_ptr<tcp::socket>> mute_sockets;

    // Searches from the newest connection backwards and skips any that are closed or dropped.
    std::shared_ptr<ConnectionBase> latest_open() {
        for (auto it = connections.rbegin(); it != connections.rend(); ++it)
            if ((*it)->is_open()) return *it;
        return nullptr;
    }

    // Runs `fn` on the server thread and waits for it.
    template <typename F>
    auto run(F fn) {
        // Must be called from a thread other than the server thread: there, the posted job could
        // never run while fut.get() blocks. Capturing by reference is fine because the caller
        // waits for the job to finish.
        std::promise<decltype(fn())> done;
        auto fut = done.get_future();
        asio::post(io, [&] {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                done.set_value();
            } else {
                done.set_value(fn());
            }
        });
        return fut.get();
    }

    // Every text frame is stored first. Only a "message" command whose "data" string parses to an
    // object with a string "action" reaches a handler. For example, data "{\"action\":\"ack\"}"
    // calls the "ack" handler with {"action":"ack"}.
    void record(int conn, const std::string& text) {
        std::function<void(const json&)> handler;
        json data;
        {
            std::lock_guard lock(mutex);
            frames.push_back({conn, text});
        }
        // Parsing without exceptions yields a discarded value for bad JSON, which fails is_object
        // and ends processing.
        json frame = json::parse(text, nullptr, false);
        if (!frame.is_object()) return;
        if (frame.value("command", "") != "message" || !frame.contains("data") || !frame["data"].is_string()) return;
        data = json::parse(frame["data"].get<std::string>(), nullptr, false);
        if (!data.is_object() || !data.contains("action") || !data["action"].is_string()) return;
        {
            std::lock_guard lock(mutex);
            auto it = handlers.find(data["action"].get<std::string>());
            if (it != handlers.end()) handler = it->second;
        }
        // The handler is copied under the lock and called outside it, so it may call on_action
        // itself.
        if (handler) handler(data);
    }

    template <typename Stream>
    struct Connection;

    asio::awaitable<void> accept_loop();
    template <typename Stream>
    asio::awaitable<void> serve(std::shared_ptr<Connection<Stream>> conn);
};

template <typename Stream>
struct FakeCableServer::Impl::Connection : ConnectionBase, std::enable_shared_from_this<Connection<Stream>> {
    using Op = std::variant<std::string, std::optional<std::uint16_t>>;  // text or close
    Impl* server;
    int number = 0;
    websocket::stream<Stream> ws;
    std::deque<std::pair<Op, std::string>> queue;
    // True while a write_loop coroutine owns the queue, so enqueue never starts a second
    // concurrent writer.
    bool writing = false;
    bool open = true;
    asio::steady_timer ping_timer;

    Connection(Impl* s, Stream stream) : server(s), ws(std::move(stream)), ping_timer(s->io) {}

    bool is_open() const override { return open; }

    void send(std::string text) override { enqueue(Op{std::move(text)}, {}); }
    void send_close(std::optional<std::uint16_t> code, std::string reason) override {
        enqueue(Op{code}, std::move(reason));
    }
    void drop() override {
        // Closes the socket abruptly with no close frame. The pending read in serve then fails and
        // ends that coroutine.
        open = false;
        ping_timer.cancel();
        beast::error_code ec;
        beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(ws).socket().close(ec);
    }

    void enqueue(Op op, std::string reason) {
        // Anything queued after the connection closed or was dropped is discarded.
        if (!open) return;
        queue.emplace_back(std::move(op), std::move(reason));
        if (!writing) {
            writing = true;
            asio::co_spawn(server->io, write_loop(this->shared_from_this()), asio::detached);
        }
    }

    // Takes a shared_ptr so the connection outlives its suspensions. It stops once the queue is
    // empty or the connection is closed, so frames queued after a close frame are never sent.
    static asio::awaitable<void> write_loop(std::shared_ptr<Connection> self) {
        while (!self->queue.empty() && self->open) {
            auto [op, reason] = std::move(self->queue.front());
            self->queue.pop_front();
            try {
                if (auto* text = std::get_if<std::string>(&op)) {
                    self->ws.text(true);
                    co_await self->ws.async_write(asio::buffer(*text), asio::use_awaitable);
                } else {
                    auto code = std::get<std::optional<std::uint16_t>>(op);
                    websocket::close_reason cr;
                    if (code) {
                        // With no code, close_reason stays empty and the close frame carries no
                        // code or reason.
                        cr.code = static_cast<websocket::close_code>(*code);
                        cr.reason = reason;
                    }
                    // Stops the ping loop so no ping is queued behind the close.
                    self->ping_timer.cancel();
                    co_await self->ws.async_close(cr, asio::use_awaitable);
                    self->open = false;
                }
            } catch (const std::exception&) {
                self->open = false;
            }
        }
        self->writing = false;
    }

    asio::awaitable<void> ping_loop(std::shared_ptr<Connection> self) {
        auto interval = server->options.ping_interval;
        // A zero or negative interval disables pings entirely.
        if (interval.count() <= 0) co_return;
        while (self->open) {
            ping_timer.expires_after(interval);
            beast::error_code ec;
            co_await ping_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            // Cancelling the timer, as drop and close do, completes the wait with an error and
            // ends the loop.
            if (ec || !self->open) co_return;
            // While silent, the timer keeps running but no ping is sent. The message carries the
            // current Unix time in seconds.
            if (server->silent) continue;
            auto now =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
            send(json{{"type", "ping"}, {"message", now}}.dump());
        }
    }
};

asio::awaitable<void> FakeCableServer::Impl::accept_loop() {
    auto self = shared_from_this();
    for (;;) {
        tcp::socket socket(io);
        beast::error_code ec;
        // Closing the acceptor in the destructor makes this accept fail, which ends the loop.
        co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        ++tcp_count;
        // With answer_handshake off, sockets are kept but never read, so clients stall in their
        // handshake.
        if (!options.answer_handshake) {
            mute_sockets.push_back(std::make_shared<tcp::socket>(std::move(socket)));
            continue;
        }
        if (tls) {
            using S = beast::ssl_stream<beast::tcp_stream>;
            // For TLS, the TCP socket is wrapped in an SSL stream that uses the context built in
            // the constructor.
            auto conn = std::make_shared<Connection<S>>(this, S(beast::tcp_stream(std::move(socket)), *tls));
            asio::co_spawn(io, serve(conn), asio::detached);
        } else {
            using S = beast::tcp_stream;
            auto conn = std::make_shared<Connection<S>>(this, S(std::move(socket)));
            asio::co_spawn(io, serve(conn), asio::detached);
        }
    }
}

template <typename Stream>
asio::awaitable<void> FakeCableServer::Impl::serve(std::shared_ptr<Connection<Stream>> conn) {
    // Holds Impl alive for as long as this connection is served.
    auto self = shared_from_this();
    try {
        if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
            co_await conn->ws.next_layer().async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        }
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        co_await http::async_read(conn->ws.next_layer(), buffer, request, asio::use_awaitable);
        // A plain HTTP request gets no reply. Returning releases the connection, which closes the
        // socket without counting or numbering it.
        if (!websocket::is_upgrade(request)) co_return;
        co_await conn->ws.async_accept(request, asio::use_awaitable);
        {
            std::lock_guard lock(mutex);
            targets.emplace_back(request.target());
            // The upgrade succeeded, so the connection gets the next number and its request target
            // is recorded.
            conn->number = ++ws_count;
        }
        connections.push_back(conn);
        // Both frames go through the queue in order, so the client sees the disconnect before the
        // close with code 1000.
        if (options.refuse) {
            conn->send(json{
                {"type", "disconnect"}, {"reason", options.refuse->reason}, {"reconnect", options.refuse->reconnect}}
                           .dump());
            conn->send_close(1000, "");
        } else if (options.send_welcome) {
            conn->send(R"({"type":"welcome"})");
        }
        asio::co_spawn(io, conn->ping_loop(conn), asio::detached);

        for (;;) {
            beast::flat_buffer frame;
            co_await conn->ws.async_read(frame, asio::use_awaitable);
            // Binary frames are neither recorded nor answered.
            if (!conn->ws.got_text()) continue;
            std::string text = beast::buffers_to_string(frame.data());
            record(conn->number, text);
            // While silent, frames are still recorded and handlers still run, but subscribe
            // commands get no reply.
            if (silent) continue;
            json parsed = json::parse(text, nullptr, false);
            if (parsed.is_object() && parsed.value("command", "") == "subscribe") {
                FakeCableOptions::Subscribe mode;
                {
                    std::lock_guard lock(mutex);
                    mode = subscribe_mode;
                }
                // Echoes the client's identifier. Without one, kChannel is used as a string.
                json identifier = parsed.contains("identifier") ? parsed["identifier"] : json(kChannel);
                // Any mode other than Confirm or Reject sends nothing back.
                if (mode == FakeCableOptions::Subscribe::Confirm)
                    conn->send(json{{"identifier", identifier}, {"type", "confirm_subscription"}}.dump());
                else if (mode == FakeCableOptions::Subscribe::Reject)
                    conn->send(json{{"identifier", identifier}, {"type", "reject_subscription"}}.dump());
            }
        }
    } catch (const std::exception&) {
    }
    // Reached after a read error, a close or a failed handshake. Marking the connection closed
    // makes latest_open skip it.
    conn->open = false;
    conn->ping_timer.cancel();
}

// Options are copied. subscribe_mode starts from them but can change later through set_subscribe.
FakeCableServer::FakeCableServer(FakeCableOptions options) : impl_(std::make_shared<Impl>()) {
    impl_->options = options;
    impl_->subscribe_mode = options.subscribe;
    if (options.tls) {
        impl_->ca = std::make_unique<TestCa>();
        // The certificate names localhost and 127.0.0.1. certificate_file() exposes the CA file so
        // clients can trust it.
        ServerCertificate pair = impl_->ca->issue({"localhost"}, {"127.0.0.1"});
        impl_->tls.emplace(asio::ssl::context::tls_server);
        impl_->tls->use_certificate_chain(asio::buffer(pair.cert_pem));
        impl_->tls->use_private_key(asio::buffer(pair.key_pem), asio::ssl::context::pem);
    }
    // Port 0 lets the system choose a free port, which port() reads back from the acceptor.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    // The thread holds its own shared_ptr to Impl, so Impl stays valid until io.run() returns.
    impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

FakeCableServer::~FakeCableServer() {
    // Closing happens on the server thread first, so its coroutines see errors and unwind. The
    // guard is reset and the loop stopped only after that.
    impl_->run([&] {
        beast::error_code ec;
        impl_->acceptor.close(ec);
        for (auto& c : impl_->connections) c->drop();
        for (auto& s : impl_->mute_sockets) s->close(ec);
    });
    impl_->guard.reset();
    impl_->io.stop();
    impl_->thread.join();
    // Connections are released after the join, when no server-thread code can still touch them.
    impl_->connections.clear();
}

std::uint16_t FakeCableServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeCableServer::url(std::string_view path) const {
    return std::string(impl_->options.tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) +
           std::string(path);
}

std::filesystem::path FakeCableServer::certificate_file() const {
    // Empty when TLS is off.
    return impl_->ca ? impl_->ca->ca_file() : std::filesystem::path{};
}

std::vector<ReceivedFrame> FakeCableServer::frames() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->frames;
}

// Matches any recorded frame whose "data" string holds the action, without checking the command.
// The count is cumulative across all connections.
std::vector<json> FakeCableServer::actions(std::string_view action) const {
    std::vector<json> out;
    for (const auto& f : frames()) {
        json frame = json::parse(f.text, nullptr, false);
        if (!frame.is_object() || !frame.contains("data") || !frame["data"].is_string()) continue;
        json data = json::parse(frame["data"].get<std::string>(), nullptr, false);
        if (data.is_object() && data.value("action", "") == action) out.push_back(data);
    }
    return out;
}

std::vector<std::string> FakeCableServer::request_targets() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->targets;
}

int FakeCableServer::connection_count() const {
    std::lock_guard lock(impl_->mutex);
    // Counts every upgraded connection so far, not just the open ones.
    return impl_->ws_count;
}

int FakeCableServer::open_connections() const {
    // Goes through run because connections may only be touched on the server thread.
    return impl_->run([&] {
        int n = 0;
        for (auto& c : impl_->connections) n += c->is_open() ? 1 : 0;
        return n;
    });
}

int FakeCableServer::tcp_connection_count() const { return impl_->tcp_count; }

bool FakeCableServer::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const {
    auto end = std::chrono::steady_clock::now() + timeout;
    // Checks pred before the deadline, so a predicate that is already true succeeds even with a
    // zero timeout. It polls every 5 ms.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool FakeCableServer::wait_for_action(std::string_view action, std::size_t count,
                                      std::chrono::milliseconds timeout) const {
    // Satisfied once `count` matching frames exist in total, including those sent before the call.
    return wait_until([&] { return actions(action).size() >= count; }, timeout);
}

void FakeCableServer::on_action(std::string action, std::function<void(const json&)> fn) {
    std::lock_guard lock(impl_->mutex);
    // Replaces any earlier handler for the same action. The handler runs on the server thread.
    impl_->handlers[std::move(action)] = std::move(fn);
}

void FakeCableServer::set_subscribe(FakeCableOptions::Subscribe mode) {
    std::lock_guard lock(impl_->mutex);
    // Affects only subscribe frames read after this call.
    impl_->subscribe_mode = mode;
}

// Stops pings and subscribe replies. Frames are still recorded and the push methods still send.
void FakeCableServer::go_silent() { impl_->silent = true; }

bool FakeCableServer::push_text(std::string text) {
    // Only queues the text on the newest open connection and returns before it is written. Returns
    // false when no connection is open.
    return impl_->run([&] {
        auto c = impl_->latest_open();
        if (!c) return false;
        c->send(std::move(text));
        return true;
    });
}

bool FakeCableServer::push_message(const json& message) {
    // Wraps the message with kChannel as its identifier, the shape a subscribed client expects.
    return push_text(json{{"identifier", kChannel}, {"message", message}}.dump());
}

bool FakeCableServer::send_disconnect(std::string reason, bool reconnect) {
    return push_text(json{{"type", "disconnect"}, {"reason", reason}, {"reconnect", reconnect}}.dump());
}

bool FakeCableServer::close(std::optional<std::uint16_t> code, std::string reason) {
    // Sends a close frame on the newest open connection, with no code when `code` is nullopt.
    return impl_->run([&] {
        auto c = impl_->latest_open();
        if (!c) return false;
        c->send_close(code, std::move(reason));
        return true;
    });
}

bool FakeCableServer::drop() {
    // Cuts the newest open connection without a close frame.
    return impl_->run([&] {
        auto c = impl_->latest_open();
        if (!c) return false;
        c->drop();
        return true;
    });
}

}  // namespace norvane::test
