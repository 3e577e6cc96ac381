// The only Beast unit of the connection code (slow to compile: keep it small).
#include "connection/ws_transport.hpp"

#include <atomic>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <openssl/ssl.h>

namespace norvane::connection {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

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
        ws_.read_message_max(kMaxMessageBytes);
    }

    websocket::stream<Stream>& ws() { return ws_; }
    void set_status(unsigned status) { status_ = status; }

    void watch_control_frames() {
        ws_.control_callback([this](websocket::frame_type, beast::string_view) { ++control_frames_; });
    }

    unsigned handshake_status() const override { return status_; }
    std::uint64_t control_frames_seen() const override { return control_frames_.load(); }

    rt::Task<WsEvent> read() override { return do_read(); }

    rt::Task<Result<void>> send_text(std::string text) override { return do_send(std::move(text)); }

    void close() override {
        asio::dispatch(ex_, [self = this->shared_from_this()] {
            beast::error_code ec;
            auto& socket = beast::get_lowest_layer(self->ws_).socket();
            socket.shutdown(tcp::socket::shutdown_both, ec);
            socket.close(ec);
        });
    }

private:
    rt::Task<WsEvent> do_read() {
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
            if (reason.code != websocket::close_code::none) {
                event.close_code = static_cast<std::uint16_t>(reason.code);
                event.close_reason = std::string(reason.reason.data(), reason.reason.size());
            }
        } else if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
            event.kind = WsEvent::Kind::End;
        } else {
            event.kind = WsEvent::Kind::Error;
            event.payload = error_text(ec);
        }
        co_return event;
    }

    rt::Task<Result<void>> do_send(std::string text) {
        auto self = this->shared_from_this();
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

struct Target {
    bool tls = false;
    std::string host;   // without brackets
    std::string port;
    std::string host_header;
    std::string resource;   // path and query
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

// Resolves and connects the lowest layer within `limit`.
rt::Task<Result<void>> connect_tcp(beast::tcp_stream& stream, const Target& t, std::chrono::milliseconds limit) {
    tcp::resolver resolver(stream.get_executor());
    stream.expires_after(limit);
    auto [rec, results] = co_await resolver.async_resolve(t.host, t.port, use_tuple);
    if (rec) co_return fail("Failed to resolve " + t.host + ": " + error_text(rec));
    auto [cec, ep] = co_await stream.async_connect(results, use_tuple);
    (void)ep;
    if (cec) co_return fail("Failed to connect to " + t.host_header + ": " + error_text(cec));
    co_return Result<void>{};
}

template <typename Stream>
rt::Task<Result<void>> ws_handshake(BeastConnection<Stream>& conn, const Target& t) {
    websocket::response_type response;
    auto [ec] = co_await conn.ws().async_handshake(response, t.host_header, t.resource, use_tuple);
    conn.set_status(response.result_int());
    if (ec) {
        if (response.result_int() != 0 && response.result_int() != 101)
            co_return fail("WebSocket handshake failed: HTTP " + std::to_string(response.result_int()));
        co_return fail("WebSocket handshake failed: " + error_text(ec));
    }
    co_return Result<void>{};
}

}  // namespace

rt::Task<Result<std::shared_ptr<WsConnection>>> ws_connect(std::string url, WsConnectLimits limits) {
    asio::any_io_executor ex = co_await asio::this_coro::executor;
    auto target = parse_target(url);
    if (!target) co_return fail(target.error());
    const Target& t = *target;

    if (!t.tls) {
        auto conn = std::make_shared<BeastConnection<beast::tcp_stream>>(ex, ex);
        auto& lowest = beast::get_lowest_layer(conn->ws());
        if (auto ok = co_await connect_tcp(lowest, t, limits.connect); !ok) co_return fail(ok.error());
        lowest.expires_after(limits.handshake);
        if (auto ok = co_await ws_handshake(*conn, t); !ok) co_return fail(ok.error());
        lowest.expires_never();
        conn->watch_control_frames();
        co_return std::shared_ptr<WsConnection>(conn);
    }

    // One context per connection: verification against the system store, read when made.
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.set_verify_mode(asio::ssl::verify_peer);
    boost::system::error_code ec;
    ctx.set_default_verify_paths(ec);
    if (ec) co_return fail("Failed to load the system certificate store: " + ec.message());
    using TlsStream = beast::ssl_stream<beast::tcp_stream>;
    auto conn = std::make_shared<BeastConnection<TlsStream>>(ex, ex, ctx);
    SSL* ssl = conn->ws().next_layer().native_handle();
    if (!t.host_is_ip && !SSL_set_tlsext_host_name(ssl, t.host.c_str()))
        co_return fail("Failed to set the TLS server name");
    if (!SSL_set1_host(ssl, t.host.c_str())) co_return fail("Failed to set the TLS host name check");
    auto& lowest = beast::get_lowest_layer(conn->ws());
    if (auto ok = co_await connect_tcp(lowest, t, limits.connect); !ok) co_return fail(ok.error());
    lowest.expires_after(limits.handshake);
    auto [hec] = co_await conn->ws().next_layer().async_handshake(asio::ssl::stream_base::client, use_tuple);
    if (hec) {
        long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK)
            co_return fail(std::string("TLS handshake failed: ") + X509_verify_cert_error_string(verify));
        co_return fail("TLS handshake failed: " + error_text(hec));
    }
    if (auto ok = co_await ws_handshake(*conn, t); !ok) co_return fail(ok.error());
    lowest.expires_never();
    conn->watch_control_frames();
    co_return std::shared_ptr<WsConnection>(conn);
}

}  // namespace norvane::connection
