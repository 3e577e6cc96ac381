// The only Beast unit of the connection code (slow to compile: keep it small).
#include "connection/ws_transport.hpp"

#include <atomic>
#include <type_traits>

#include <openssl/ssl.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include "connection/name_lookup.hpp"

namespace norvane::connection {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Awaited operations hand back their error code in a tuple instead of throwing, so each step words
// its own failure.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// A server that took the connection and then sent nothing within the handshake limit.
const std::string kNoAnswerInTime = "the server did not answer in time";

// The two errors this transport provokes itself, an expired deadline and a message over
// kMaxMessageBytes, get their own wording; any other code keeps the library's message.
std::string error_text(const beast::error_code& ec) {
    if (ec == beast::error::timeout) return "Connection timed out";
    if (ec == websocket::error::message_too_big) return "message from the server larger than 1 MiB";
    return ec.message();
}

template <typename Stream>
class BeastConnection final : public WsConnection, public std::enable_shared_from_this<BeastConnection<Stream>> {
public:
    template <typename... Args>
    BeastConnection(asio::any_io_executor ex, Args&&... args) : ex_(ex), ws_(std::forward<Args>(args)...) {
        // A larger message fails async_read with message_too_big, which do_read turns into an
        // Error event.
        ws_.read_message_max(kMaxMessageBytes);
    }

    websocket::stream<Stream>& ws() { return ws_; }
    void set_status(unsigned status) { status_ = status; }

    // Set only after the opening handshake. Beast calls it for ping, pong and close frames met
    // while reading, and the counter is atomic so reading it needs no strand.
    void watch_control_frames() {
        ws_.control_callback([this](websocket::frame_type, beast::string_view) { ++control_frames_; });
    }

    unsigned handshake_status() const override { return status_; }
    std::uint64_t control_frames_seen() const override { return control_frames_.load(); }

    rt::Task<WsEvent> read() override { return do_read(); }

    rt::Task<Result<void>> send_text(std::string text) override { return do_send(std::move(text)); }

    void close() override {
        // dispatch moves the shutdown onto the connection's executor, so the socket is not touched
        // beside a read or write running there; self keeps the object alive until then.
        asio::dispatch(ex_, [self = this->shared_from_this()] {
            beast::error_code ec;
            auto& socket = beast::get_lowest_layer(self->ws_).socket();
            socket.shutdown(tcp::socket::shutdown_both, ec);
            socket.close(ec);
        });
    }

private:
    rt::Task<WsEvent> do_read() {
        // self keeps the object alive across the suspension even if the caller drops its pointer.
        auto self = this->shared_from_this();
        beast::flat_buffer buffer;
        auto [ec, n] = co_await ws_.async_read(buffer, use_tuple);
        (void)n;
        WsEvent event;
        if (!ec) {
            event.kind = ws_.got_text() ? WsEvent::Kind::Text : WsEvent::Kind::Binary;
            event.payload = beast::buffers_to_string(buffer.data());
        } else if (ec == websocket::error::closed) {
            event.kind = WsEvent::Kind::Close;
            const auto& reason = ws_.reason();
            // A Close frame with no status leaves both fields empty; one with 1000 and "bye" sets
            // close_code 1000 and close_reason "bye".
            if (reason.code != websocket::close_code::none) {
                event.close_code = static_cast<std::uint16_t>(reason.code);
                event.close_reason = std::string(reason.reason.data(), reason.reason.size());
            }
        } else if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
            // eof, or a TLS stream cut off without the peer's TLS close, is the stream ending, not
            // a read error.
            event.kind = WsEvent::Kind::End;
        } else {
            co_await rt::throw_if_aborted();  // called off: not the server's doing
            event.kind = WsEvent::Kind::Error;
            event.payload = error_text(ec);
        }
        co_return event;
    }

    rt::Task<Result<void>> do_send(std::string text) {
        auto self = this->shared_from_this();
        // The text flag applies to the messages written after it is set, so each send goes out as
        // a text frame.
        ws_.text(true);
        auto [ec, n] = co_await ws_.async_write(asio::buffer(text), use_tuple);
        (void)n;
        if (ec) co_return fail(error_text(ec));
        co_return Result<void>{};
    }

    asio::any_io_executor ex_;
    websocket::stream<Stream> ws_;
    unsigned status_ = 0;
    std::atomic<std::uint64_t> control_frames_{0};
};

// host serves lookup and the TLS checks; host_header adds IPv6 brackets and an explicit port for
// the Host header; resource is the upgrade request's target.
struct Target {
    bool tls = false;
    std::string host;  // without brackets
    std::string port;
    std::string host_header;
    std::string resource;  // path and query
    bool host_is_ip = false;
};

Result<Target> parse_target(const std::string& url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return fail("Invalid WebSocket address");
    const auto& u = *parsed;
    Target t;
    std::string scheme = u.scheme();
    if (scheme == "wss")
        t.tls = true;
    else if (scheme != "ws")
        return fail("Unsupported WebSocket scheme: " + scheme);
    t.host = u.host_address();
    if (t.host.empty()) return fail("WebSocket address has no host");
    t.host_is_ip = u.host_type() == boost::urls::host_type::ipv4 || u.host_type() == boost::urls::host_type::ipv6;
    t.port = u.has_port() && !u.port().empty() ? std::string(u.port()) : (t.tls ? "443" : "80");
    std::string host_text = u.host_type() == boost::urls::host_type::ipv6 ? "[" + t.host + "]" : t.host;
    t.host_header = u.has_port() && !u.port().empty() ? host_text + ":" + std::string(u.port()) : host_text;
    t.resource = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
    if (u.has_query()) t.resource += "?" + std::string(u.encoded_query());
    return t;
}

// Connects, then opens TLS when the stream has it, then the WebSocket: each step bounded
// and its error reported where it happens.
template <typename Stream>
rt::Task<Result<void>> open_connection(BeastConnection<Stream>& conn, const Target& t, const WsConnectLimits& limits) {
    using Clock = std::chrono::steady_clock;
    constexpr bool tls = !std::is_same_v<Stream, beast::tcp_stream>;
    auto& lowest = beast::get_lowest_layer(conn.ws());

    // Name lookup and TCP connect share one limit.
    const auto connect_deadline = Clock::now() + limits.connect;
    // The deadline is fixed once, so lookup time comes out of connect time: with a 10 s limit and
    // a 4 s lookup, connect has at most 6 s.
    auto endpoints = co_await resolve_until(t.host, t.port, connect_deadline);
    if (!endpoints) co_return fail("Failed to resolve " + t.host + ": " + error_text(endpoints.error()));
    // tcp_stream applies this expiry to its following operations; passing it fails async_connect
    // with timeout, reported as "Connection timed out".
    lowest.expires_at(connect_deadline);
    auto [cec, ep] = co_await lowest.async_connect(*endpoints, use_tuple);
    (void)ep;
    if (cec) co_return fail("Failed to connect to " + t.host_header + ": " + error_text(cec));

    // The TLS and WebSocket opening handshakes share the handshake limit.
    const auto handshake_deadline = Clock::now() + limits.handshake;
    if constexpr (tls) {
        SSL* ssl = conn.ws().next_layer().native_handle();
        // SNI carries names only; the certificate must name the host (or its address).
        if (!t.host_is_ip && !SSL_set_tlsext_host_name(ssl, t.host.c_str()))
            co_return fail("Failed to set the TLS server name");
        if (!SSL_set1_host(ssl, t.host.c_str())) co_return fail("Failed to set the TLS host name check");
        // The same instant is set again before the WebSocket upgrade, so the upgrade gets only
        // what TLS left: a 10 s limit and 3 s of TLS leave 7 s.
        lowest.expires_at(handshake_deadline);
        auto [hec] = co_await conn.ws().next_layer().async_handshake(asio::ssl::stream_base::client, use_tuple);
        if (hec) {
            // The verification result is read first, so a rejected certificate is named by
            // OpenSSL's reason rather than by the transport error it caused.
            long verify = SSL_get_verify_result(ssl);
            if (verify != X509_V_OK)
                co_return fail(std::string("TLS handshake failed: ") + X509_verify_cert_error_string(verify));
            if (hec == beast::error::timeout) co_return fail("TLS handshake failed: " + kNoAnswerInTime);
            co_return fail("TLS handshake failed: " + error_text(hec));
        }
    }
    lowest.expires_at(handshake_deadline);
    websocket::response_type response;
    auto [wec] = co_await conn.ws().async_handshake(response, t.host_header, t.resource, use_tuple);
    // Recorded even on failure: after a declined upgrade it is the server's status, e.g. 401 gives
    // "WebSocket handshake failed: HTTP 401".
    conn.set_status(response.result_int());
    if (wec) {
        // The response holds a status the server sent only when it declined the upgrade; before
        // any reply it holds the library's placeholder (500).
        if (wec == websocket::error::upgrade_declined)
            co_return fail("WebSocket handshake failed: HTTP " + std::to_string(response.result_int()));
        if (wec == beast::error::timeout) co_return fail("WebSocket handshake failed: " + kNoAnswerInTime);
        co_return fail("WebSocket handshake failed: " + error_text(wec));
    }
    // From here the session watches for silence itself.
    lowest.expires_never();
    conn.watch_control_frames();
    co_return Result<void>{};
}

}  // namespace

rt::Task<Result<std::shared_ptr<WsConnection>>> ws_connect(std::string url, WsConnectLimits limits) {
    // The calling coroutine's executor, passed twice below: once kept for close's dispatch and
    // once forwarded to build the tcp_stream.
    asio::any_io_executor ex = co_await asio::this_coro::executor;
    auto target = parse_target(url);
    if (!target) co_return fail(target.error());

    if (!target->tls) {
        auto conn = std::make_shared<BeastConnection<beast::tcp_stream>>(ex, ex);
        if (auto ok = co_await open_connection(*conn, *target, limits); !ok) co_return fail(ok.error());
        co_return std::shared_ptr<WsConnection>(conn);
    }

    // One context per connection: the peer verified against the system store, read when made.
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    // verify_peer makes a failed certificate check end the handshake; the default verify paths are
    // OpenSSL's, which SSL_CERT_FILE can override.
    ctx.set_verify_mode(asio::ssl::verify_peer);
    boost::system::error_code ec;
    ctx.set_default_verify_paths(ec);
    if (ec) co_return fail("Failed to load the system certificate store: " + ec.message());
    auto conn = std::make_shared<BeastConnection<beast::ssl_stream<beast::tcp_stream>>>(ex, ex, ctx);
    if (auto ok = co_await open_connection(*conn, *target, limits); !ok) co_return fail(ok.error());
    co_return std::shared_ptr<WsConnection>(conn);
}

}  // namespace norvane::connection
